/*
 * Starts a private Xvfb at the given size, reads back the display number the server picked, and
 * ends that server when the object is destroyed.
 */
#include "support/xvfb.h"

#include <unistd.h>

#include "support/spawn_reading_fd.h"

namespace mirovane::test {

namespace {
constexpr const char* kXvfb = "/usr/bin/Xvfb";
}

bool xvfb_installed() { return ::access(kXvfb, X_OK) == 0; }

std::unique_ptr<Xvfb> Xvfb::start(int width, int height) {
    if (!xvfb_installed()) return nullptr;
    std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
    auto daemon = spawn_reading_fd(
        {kXvfb, "-displayfd", "{fd}", "-screen", "0", screen, "-nolisten", "tcp", "-noreset", "+extension", "RANDR"});
    if (!daemon) return nullptr;
    // The daemon's line holds only the number, so a line "3" becomes display ":3".
    return std::unique_ptr<Xvfb>(new Xvfb(daemon->pid, ":" + daemon->line));
}

Xvfb::~Xvfb() { end_daemon(pid_); }

}  // namespace mirovane::test
