#pragma once
// Runs a command-line tool to its end (setxkbmap, xrandr, xkbcomp) and collects its
// standard output.
#include <optional>
#include <string>
#include <vector>

namespace mirovane::test {

struct ToolRun {
    int exit_code = -1;
    std::string out;
};

// Nothing when the tool cannot be started. Standard error goes to /dev/null.
std::optional<ToolRun> run_tool(std::vector<std::string> argv);

}  // namespace mirovane::test
