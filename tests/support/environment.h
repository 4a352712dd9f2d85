#pragma once
// Tests that need something from their machine (an X server, root, a compositor, a keyring)
// skip without it on a developer's machine. Under CI the same reason is a failure: a skip
// reads as passed, and CI must not pass without running what matters.
#include <cstdlib>

#include <gtest/gtest.h>

namespace mirovane::test {

inline bool on_ci() {
    const char* ci = std::getenv("CI");
    return ci && *ci;
}

}  // namespace mirovane::test

// Ends the current test (or its SetUp) as skipped, or as failed under CI, with `why`.
#define SKIP_OR_FAIL_ON_CI(why)                                   \
    do {                                                            \
        if (::mirovane::test::on_ci()) {                            \
            GTEST_FAIL() << (why) << " (CI must run this test)";    \
        } else {                                                    \
            GTEST_SKIP() << (why);                                  \
        }                                                           \
    } while (0)
