#pragma once
// PowerShell texts for the firewall check, its repair and the elevated restart. They are
// pure functions of the executable path so they can be tested anywhere; only a desktop
// whose firewall PowerShell manages ever runs them.
#include <string>
#include <string_view>
#include <vector>

namespace mirovane {

// For use between single quotes: doubles every quote character PowerShell accepts as a
// single quote (' and U+2018 to U+201B); adds no surrounding quotes.
std::string ps_quote(std::string_view text);

// The pipeline selecting the inbound firewall rules whose application filter is `exe`.
std::string firewall_filter_for(std::string_view exe);

// firewall_filter_for the running executable (empty path when it cannot be read).
std::string firewall_filter();

// Prints "blocked" or "ok" for the rules the filter selects.
std::string firewall_check_script(std::string_view filter);

// Removes the executable's inbound rules and adds one allow rule on every profile.
std::string firewall_repair_script(std::string_view filter, std::string_view exe);

// The script's UTF-16LE bytes in standard base64, as -EncodedCommand expects.
std::string encode_powershell_command(std::string_view script);

// Starts a hidden, elevated PowerShell that runs the encoded script.
std::string elevated_launch_command(std::string_view encoded);

struct ChildCommand {
    std::string program;
    std::vector<std::string> args;
    bool hide_window = false;
};

// The hidden, non-interactive PowerShell child for a script (prepared, not started).
ChildCommand run_powershell(std::string_view script);

// Restarts the executable with administrator rights (a visible, interactive PowerShell).
ChildCommand restart_as_admin_command(std::string_view exe);

// The executable path as valid UTF-8 (bad bytes become U+FFFD); empty when unknown.
std::string current_executable_path();

}  // namespace mirovane
