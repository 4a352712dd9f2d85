#pragma once
// Runs a tool a test needs (openssl, minisign, the release helper) from its argument list,
// without a shell, so paths and texts need no quoting.
#include <stdexcept>
#include <string>
#include <vector>

#include "support/run_tool.h"

namespace mirovane::test {

// Throws when the tool cannot start or fails; its output is dropped.
inline void run_checked(std::vector<std::string> argv) {
    const std::string name = argv.front();
    const auto run = run_tool(std::move(argv));
    if (!run || run->exit_code != 0) throw std::runtime_error(name + " failed");
}

}  // namespace mirovane::test
