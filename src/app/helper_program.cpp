#include "app/helper_program.h"

#include "commands/dispatch.h"
#include "updates/update_check.h"
#include "core/own_executable.h"
#include "popover/window_events.h"
#include "updates/update_trial.h"

namespace mirovane {

ProgramParts helper_program(const AppHandle& app, std::shared_ptr<SharedRuntime> runtime, SetupOptions options,
                            std::function<void(DesktopApp&)> after_setup) {
    // The update record exists for the whole run, before setup and the first page call.
    if (!app->managed.updates) app->managed.updates = std::make_shared<Updates>();
    return ProgramParts{
        .setup =
            [app, runtime, options = std::move(options), after_setup = std::move(after_setup)](
                DesktopApp& desktop) mutable -> Result<void> {
                auto ready = setup(desktop, app, *runtime, std::move(options));
                if (!ready) return err(ready.error());
                if (*ready != SetupEnd::Started) return {};
                // Reaching here is how an updated program proves that it starts.
                confirm_update(own_executable());
                if (after_setup) after_setup(desktop);
                return {};
            },
        .on_window_event =
            [app](DesktopApp& desktop, const WindowEvent& event) {
                on_window_event(desktop, event, app->managed.focus_loss.get());
            },
        .dispatch_command =
            [app](DesktopApp&, PageCall& call) {
                // A web view that is not its window's own cannot fit the window.
                const bool from_window = call.webview.empty() || call.webview == call.window;
                return dispatch_command(app, CommandCall{call.name, call.args, from_window}, call.respond);
            },
    };
}

}  // namespace mirovane
