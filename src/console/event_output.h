#pragma once
// Standard output of the console shell: one JSON object per line, whole lines only, from any
// thread.
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "input/input_command.h"

namespace mirovane {

void emit_line(std::string_view json_line);
void emit_event(const nlohmann::json& event);

// {"event":"input","kind":...} with the command's fields.
nlohmann::json input_event(const InputCommand& command);

}  // namespace mirovane
