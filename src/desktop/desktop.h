#pragma once
// The desktop framework as the program entry sees it: a builder that takes the services in
// a fixed order, three handlers, and `run`,
// which builds the application, calls setup once on the calling thread and then runs the
// event loop there until the application exits.
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "config/app_config.h"
#include "core/result.h"
#include "platform/popover_window.h"

namespace mirovane {

enum class DesktopService { Positioner, Notification, Updater, Autostart };

// The running application as handlers see it. Thread rules per member.
class DesktopApp {
public:
    virtual ~DesktopApp() = default;

    // Runs `task` on the event-loop thread. Any thread; a loop that has ended drops it.
    virtual void post(std::function<void()> task) = 0;
    // Ends the event loop; `run` then returns `code`. Any thread.
    virtual void exit(int code) = 0;
    // For a setup step that must wait (on the user, or a slow system service): runs the
    // desktop's events on the calling thread until `finished` is true, which it checks
    // after each one; whoever makes it true posts a task to wake the loop. False, at once,
    // when an exit is asked for meanwhile or was already. Event-loop thread.
    virtual bool run_until(const std::function<bool()>& finished) = 0;
    // Hides a window by label. Event-loop thread.
    virtual Result<void> hide_window(std::string_view label) = 0;
    // The window with that label; nothing when there is none. Event-loop thread.
    virtual std::shared_ptr<PopoverWindow> window(std::string_view label) = 0;
    virtual const AppConfig& config() const = 0;
};

struct WindowEvent {
    enum class Kind { CloseRequested, Focused, FocusLost, Moved, Resized, Other };
    std::string window;  // the window's label
    Kind kind = Kind::Other;
};

// One call from the page: a command of the program's own, or a framework command by its
// full key ("plugin:window|hide"). `respond` answers it exactly once, with the answer's
// JSON text or the rejection's text; any thread.
struct PageCall {
    std::string name;
    nlohmann::json args = nlohmann::json::object();
    std::string window;   // calling window's label
    std::string webview;  // calling webview's label
    bool local = true;    // the page is the program's own, loaded from the embedded assets
    std::string url;      // the calling page's address
    std::function<void(Result<std::string>)> respond;
};

// Setup runs once, on the event-loop thread, before the loop starts; an error ends the start
// with the panic "Failed to setup app: <error>".
using SetupHandler = std::function<Result<void>(DesktopApp&)>;
using WindowEventHandler = std::function<void(DesktopApp&, const WindowEvent&)>;
// True when the name is one of the program's commands (its body then answers the call);
// false makes the framework reject the call with "Command <name> not found".
using CommandHandler = std::function<bool(DesktopApp&, PageCall&)>;

class DesktopBuilder {
public:
    virtual ~DesktopBuilder() = default;
    virtual void add_service(DesktopService service) = 0;
    virtual void on_setup(SetupHandler handler) = 0;
    virtual void on_window_event(WindowEventHandler handler) = 0;
    virtual void on_command(CommandHandler handler) = 0;
    // Builds and runs the application on the calling thread. The value is the exit code the
    // application ended with; an error means it could not be built or started.
    virtual Result<int> run(AppConfig config) = 0;
};

}  // namespace mirovane
