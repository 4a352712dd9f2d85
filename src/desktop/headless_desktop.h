#pragma once
// The desktop framework without a display: no windows, an event loop of posted tasks. The
// console shell runs the helper on it; page calls go through the same bridge and access
// list as in the GTK shell.
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "desktop/page_bridge.h"
#include "platform/autostart.h"
#include "desktop/desktop.h"

namespace mirovane {

class HeadlessDesktop : public DesktopBuilder, public DesktopApp {
public:
    std::shared_ptr<Autostart> autostart;   // the start-at-login service, when it is added
    std::shared_ptr<PopoverWindow> main_window;  // what window("main") finds

    // Builder.
    void add_service(DesktopService service) override;
    void on_setup(SetupHandler handler) override;
    void on_window_event(WindowEventHandler handler) override;
    void on_command(CommandHandler handler) override;
    // Calls setup, then runs posted tasks on the calling thread until `exit`.
    Result<int> run(AppConfig config) override;

    // Application.
    void post(std::function<void()> task) override;
    void exit(int code) override;
    bool run_until(const std::function<bool()>& finished) override;
    Result<void> hide_window(std::string_view label) override;
    std::shared_ptr<PopoverWindow> window(std::string_view label) override;
    const AppConfig& config() const override { return config_; }

    // Drive the handlers as a windowed framework would (event-loop thread).
    void send_window_event(const WindowEvent& event);
    // A page call, through the bridge (event-loop thread).
    void call_command(PageCall call);

private:
    // The next posted task; none once an exit is asked for and no task is left.
    std::function<void()> next_task();

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> tasks_;
    std::optional<int> exit_code_;
    std::vector<DesktopService> services_;
    std::unique_ptr<PageBridge> bridge_;
    SetupHandler setup_;
    WindowEventHandler window_event_;
    CommandHandler command_;
    AppConfig config_;
};

}  // namespace mirovane
