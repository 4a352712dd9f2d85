#pragma once
// The desktop framework on GTK 3 and WebKitGTK (X11 backend): builds the window "main"
// from the configuration, answers page calls through the bridge and its access list, runs
// setup once and then the GLib main loop on the calling thread.
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "desktop/page_bridge.h"
#include "platform/autostart.h"
#include "desktop/desktop.h"

typedef struct _GMainLoop GMainLoop;
typedef struct _WebKitWebContext WebKitWebContext;

namespace mirovane {

class GtkPopoverWindow;

// Opens the X display for GTK once; false when there is none. The first call must come
// from the thread that will run the desktop.
bool gtk_desktop_available();

class GtkDesktop final : public DesktopBuilder, public DesktopApp {
public:
    // `autostart` backs the start-at-login service when it is added.
    explicit GtkDesktop(std::shared_ptr<Autostart> autostart);
    ~GtkDesktop() override;

    // Builder.
    void add_service(DesktopService service) override;
    void on_setup(SetupHandler handler) override;
    void on_window_event(WindowEventHandler handler) override;
    void on_command(CommandHandler handler) override;
    // An error when there is no display. Panics "Failed to setup app: ..." when setup fails.
    Result<int> run(AppConfig config) override;

    // Application.
    void post(std::function<void()> task) override;
    void exit(int code) override;
    bool run_until(const std::function<bool()>& finished) override;
    Result<void> hide_window(std::string_view label) override;
    std::shared_ptr<PopoverWindow> window(std::string_view label) override;
    const AppConfig& config() const override { return config_; }

    // The window as GTK knows it, for tests (event-loop thread; null before run).
    std::shared_ptr<GtkPopoverWindow> main_window() const { return main_; }

private:
    void window_event(WindowEvent::Kind kind);

    std::shared_ptr<Autostart> autostart_;
    std::vector<DesktopService> services_;
    SetupHandler setup_;
    WindowEventHandler window_event_;
    CommandHandler command_;
    AppConfig config_;
    std::unique_ptr<PageBridge> bridge_;
    WebKitWebContext* context_ = nullptr;
    std::shared_ptr<GtkPopoverWindow> main_;
    GMainLoop* loop_;

    std::mutex mutex_;
    bool ended_ = false;
    std::optional<int> exit_code_;
};

}  // namespace mirovane
