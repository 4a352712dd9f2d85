#pragma once
// Waiting on something another thread or process changes, where no event tells of it:
// look again every `every` until it holds or `limit` passes.
#include <chrono>
#include <thread>

namespace mirovane::test {

// Long enough for a loaded two-core machine to start a display, a bus or a program; a wait
// that should end sooner names its own limit.
inline constexpr std::chrono::milliseconds kPollLimit{20'000};

template <class Done>
bool poll_until(Done&& done, std::chrono::milliseconds limit = kPollLimit,
                std::chrono::milliseconds every = std::chrono::milliseconds(20)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(every);
    }
    return true;
}

}  // namespace mirovane::test
