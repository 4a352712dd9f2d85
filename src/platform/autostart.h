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

// An XDG autostart entry for the running executable in $XDG_CONFIG_HOME/autostart (else
// ~/.config/autostart); defined by mirovane_autostart_xdg. The folder and the executable's
// path are read when it is made; without either, every call fails with the reason.
std::unique_ptr<Autostart> make_xdg_autostart();

}  // namespace mirovane
