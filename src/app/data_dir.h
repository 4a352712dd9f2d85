#pragma once
// The application data folder: $XDG_DATA_HOME/com.tolvery.mirovane.helper, else
// $HOME/.local/share/com.tolvery.mirovane.helper. An empty or relative value counts as
// unset. Not created here.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "core/result.h"

namespace mirovane {

using EnvLookup = std::function<std::optional<std::string>(const char*)>;

Result<std::filesystem::path> resolve_data_dir(const EnvLookup& env);
Result<std::filesystem::path> resolve_data_dir();  // the process environment

}  // namespace mirovane
