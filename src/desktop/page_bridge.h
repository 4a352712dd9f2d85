#pragma once
// The framework's side of page calls. The program's own commands from the local page go
// straight to the command handler; every other call (a framework command, or an own
// command from a page that is not the program's) must find its key in the access list,
// and a granted framework command runs its registered handler.
#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "config/access_list.h"
#include "desktop/desktop.h"

namespace mirovane {

class PageBridge {
public:
    // True when the name is one of the program's commands (the handler then answers).
    using Dispatch = std::function<bool(PageCall&)>;
    // Answers the call exactly once.
    using Handler = std::function<void(PageCall&)>;

    PageBridge(const AccessAuthority& authority, Dispatch dispatch);

    void add_command(std::string key, Handler handler);
    // Answers every call exactly once (a call without a responder is still carried out).
    // Thread: wherever the handlers want to run, normally the event loop.
    void handle(PageCall call);

private:
    PageAccessList list_;
    bool own_restricted_;
    Dispatch dispatch_;
    std::map<std::string, Handler, std::less<>> commands_;
};

std::string command_not_found_text(std::string_view name);
std::string command_not_allowed_text(std::string_view name);
std::string command_not_implemented_text(std::string_view name);

}  // namespace mirovane
