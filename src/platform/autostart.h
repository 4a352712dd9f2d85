#pragma once
// Start at login for the helper's own executable. Callable from any thread; each call
// reads or writes the stored entry at once.
#include <memory>

#include "core/result.h"

namespace mirovane {

class Autostart {
public:
    virtual ~Autostart() = default;
    virtual Result<bool> is_enabled() = 0;
    virtual Result<void> enable() = 0;
    virtual Result<void> disable() = 0;
};

}  // namespace mirovane
