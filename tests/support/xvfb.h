#pragma once
// An Xvfb of the test's own. -displayfd lets the server pick a free display number, so
// parallel test processes never collide. RandR is on, as on a real desktop.
#include <sys/types.h>

#include <memory>
#include <string>

namespace mirovane::test {

class Xvfb {
public:
    // Nothing when Xvfb is not installed or does not come up.
    static std::unique_ptr<Xvfb> start(int width = 1280, int height = 1024);
    ~Xvfb();
    Xvfb(const Xvfb&) = delete;
    Xvfb& operator=(const Xvfb&) = delete;

    const std::string& display() const { return display_; }  // ":N"

private:
    Xvfb(pid_t pid, std::string display) : pid_(pid), display_(std::move(display)) {}
    pid_t pid_;
    std::string display_;
};

bool xvfb_installed();

}  // namespace mirovane::test
