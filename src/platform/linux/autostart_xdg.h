#pragma once
// Start at login as an XDG autostart entry: a desktop entry file that the session starts
// at login. The pure pieces are exposed for tests.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/autostart.h"

namespace mirovane {

inline constexpr std::string_view kAutostartFileName = "mirovane-helper.desktop";

// The autostart folder: $XDG_CONFIG_HOME/autostart when it is an absolute path, else
// $HOME/.config/autostart; an error with neither.
Result<std::filesystem::path> xdg_autostart_dir(const char* xdg_config_home, const char* home);

// One argument of an Exec key: quoted, with '"', '`', '$' and '\' escaped, '%' doubled,
// then escaped as a string value (so a backslash is written four times).
std::string desktop_exec_argument(std::string_view argument);

// The whole entry that starts `executable` under the name `name`.
std::string autostart_entry(std::string_view name, std::string_view executable);

// Whether entry text starts the program: false when it is hidden or switched off.
bool autostart_entry_enabled(std::string_view text);

// The program the entry's Exec key starts (its first argument, unquoted); none without one.
std::optional<std::string> autostart_entry_program(std::string_view text);

// Points an entry that starts another copy of the helper (one run from a build folder made
// it) at `executable`; true when it was rewritten. An entry that is switched off or starts
// something else, or no entry, stays as it is.
Result<bool> repoint_autostart_entry(const std::filesystem::path& entry, std::string_view executable);

// `entry` is the file to keep; `executable` the program it starts. An error in either is
// what every call answers.
std::unique_ptr<Autostart> make_xdg_autostart(Result<std::filesystem::path> entry, Result<std::string> executable);

// An XDG autostart entry for the running executable in $XDG_CONFIG_HOME/autostart (else
// ~/.config/autostart); defined by mirovane_autostart_xdg. The folder and the executable's
// path are read when it is made; without either, every call fails with the reason.
std::unique_ptr<Autostart> make_xdg_autostart();

}  // namespace mirovane
