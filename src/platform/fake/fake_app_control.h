/*
 * Records exit and restart requests instead of acting on them; exit_code stays -1 until exit is
 * first called.
 */
#pragma once
#include <atomic>

#include "platform/app_control.h"

namespace mirovane {

class FakeAppControl : public AppControl {
public:
    std::atomic<int> exit_code{-1};
    std::atomic<int> restarts{0};
    void exit(int code) override { exit_code = code; }
    void restart() override { ++restarts; }
};

}  // namespace mirovane
