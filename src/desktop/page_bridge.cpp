/*
 * Routes each page call. A name starting with "plugin:" is a framework key; any other name is one
 * of the program's own commands. The access list is checked for framework keys, for own commands
 * from a page that is not local, and for every own command when own commands are restricted. A
 * refusal answers "not allowed by ACL".
 */
#include "desktop/page_bridge.h"

namespace mirovane {
namespace {

constexpr std::string_view kFrameworkPrefix = "plugin:";

void answer(PageCall& call, Result<std::string> outcome) {
    if (call.respond) call.respond(std::move(outcome));
}

}  // namespace

PageBridge::PageBridge(const AccessAuthority& authority, Dispatch dispatch)
    : list_(authority.list), own_restricted_(authority.own_commands_restricted), dispatch_(std::move(dispatch)) {}

void PageBridge::add_command(std::string key, Handler handler) { commands_[std::move(key)] = std::move(handler); }

void PageBridge::handle(PageCall call) {
    const bool own = !call.name.starts_with(kFrameworkPrefix);
    const bool looked_up = !own || !call.local || own_restricted_;
    if (looked_up && !list_.permits(call.name, CallerInfo{call.window, call.webview, call.local, call.url}))
        return answer(call, err(command_not_allowed_text(call.name)));
    if (own) {
        // Own commands go to dispatch; a missing dispatch, or one that returns false, answers "not
        // found".
        if (!dispatch_ || !dispatch_(call)) answer(call, err(command_not_found_text(call.name)));
        return;
    }
    auto handler = commands_.find(call.name);
    // A granted framework key with no registered handler answers "is not available".
    if (handler == commands_.end()) return answer(call, err(command_not_implemented_text(call.name)));
    handler->second(call);
}

std::string command_not_found_text(std::string_view name) { return "Command " + std::string(name) + " not found"; }

std::string command_not_allowed_text(std::string_view name) {
    return "Command " + std::string(name) + " not allowed by ACL";
}

std::string command_not_implemented_text(std::string_view name) {
    return "Command " + std::string(name) + " is not available";
}

}  // namespace mirovane
