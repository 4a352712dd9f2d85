/*
 * Builds the bridge a desktop gives its page and registers the framework keys on it.
 * make_desktop_bridge sets the program's command handler as the bridge's dispatch, then
 * add_framework_commands adds window hide and close, plus the three autostart keys only when an
 * Autostart object is given. Each handler answers through answer, which skips a call that has no
 * responder.
 */
#include "desktop/framework_commands.h"

#include <algorithm>

#include "desktop/dismiss_window.h"

namespace mirovane {
namespace {

// A void outcome answers with its error text, or with the JSON literal null on success.
Result<std::string> null_or_error(const Result<void>& outcome) {
    if (!outcome) return err(outcome.error());
    return std::string("null");
}

void answer(PageCall& call, Result<std::string> outcome) {
    if (call.respond) call.respond(std::move(outcome));
}

}  // namespace

void add_framework_commands(PageBridge& bridge, FrameworkHooks hooks) {
    bridge.add_command("plugin:window|hide", [hide = hooks.hide_window](PageCall& call) {
        answer(call, null_or_error(hide(call.window)));
    });
    // Close only hands the label to request_close; the page gets null straight away, whatever the
    // window-event handler then does.
    bridge.add_command("plugin:window|close", [close = hooks.request_close](PageCall& call) {
        close(call.window);
        answer(call, std::string("null"));
    });
    if (auto autostart = hooks.autostart) {
        bridge.add_command("plugin:autostart|is_enabled", [autostart](PageCall& call) {
            auto enabled = autostart->is_enabled();
            // The boolean answers as the JSON text true or false.
            answer(call, enabled ? Result<std::string>(*enabled ? "true" : "false") : err(enabled.error()));
        });
        bridge.add_command("plugin:autostart|enable",
                           [autostart](PageCall& call) { answer(call, null_or_error(autostart->enable())); });
        bridge.add_command("plugin:autostart|disable",
                           [autostart](PageCall& call) { answer(call, null_or_error(autostart->disable())); });
    }
}

std::unique_ptr<PageBridge> make_desktop_bridge(DesktopApp& desktop, const AccessAuthority& access,
                                                const CommandHandler& command,
                                                const std::vector<DesktopService>& services,
                                                std::shared_ptr<Autostart> autostart,
                                                std::function<void(std::string_view window)> request_close) {
    // command is captured by reference and read at each call, so desktop and command must outlive
    // the bridge; an empty handler makes dispatch false, which the bridge answers with "not
    // found".
    auto bridge = std::make_unique<PageBridge>(
        access, [&desktop, &command](PageCall& call) { return command && command(desktop, call); });
    const bool has_autostart = std::find(services.begin(), services.end(), DesktopService::Autostart) != services.end();
    add_framework_commands(*bridge, FrameworkHooks{
        .hide_window = [&desktop](std::string_view label) { return dismiss_window(desktop, label); },
        .request_close = std::move(request_close),
        .autostart = has_autostart ? std::move(autostart) : nullptr,
    });
    return bridge;
}

}  // namespace mirovane
