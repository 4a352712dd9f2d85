#pragma once
// How a later start reaches the helper that already runs, to have it show its window. The
// running helper offers it; the later start asks.
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/result.h"

namespace mirovane {

class HelperActivation {
public:
    virtual ~HelperActivation() = default;
    // The running helper: answers later starts from now on, without waiting for the answer
    // to be ready. Any thread.
    virtual void serve() = 0;
    // What an answered start runs (on a thread of its own); one that came before this was
    // given runs once it is. Any thread.
    virtual void on_activate(std::function<void()> show) = 0;
    // A later start: asks the running helper to show its window. An error says why it could
    // not be asked.
    virtual Result<void> activate_running() = 0;
};

}  // namespace mirovane
