#pragma once
// The command handler behind the popover page: 19 named commands with JSON arguments.
// Called on the event-loop thread; the synchronous commands answer before it returns, the
// three asynchronous ones (set_bluetooth, install_update, check_for_updates) answer from a
// task on the shared runtime.
#include <functional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "commands/app_handle.h"
#include "core/result.h"

namespace mirovane {

// The JSON text of the answer's value ("null", "true", a string, the status record), or
// the rejection's text.
using CommandAnswer = Result<std::string>;
using Responder = std::function<void(CommandAnswer)>;

struct CommandCall {
    std::string name;
    nlohmann::json args = nlohmann::json::object();
    // False when the call comes from a web view that is not the window's own.
    bool from_window = true;
};

// True when the name is one of the commands (its body then answers exactly once); false
// for any other name, which the page bridge rejects with "Command <name> not found".
bool dispatch_command(const AppHandle& app, CommandCall call, Responder respond);

}  // namespace mirovane
