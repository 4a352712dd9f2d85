#pragma once
// Desktop notifications through libnotify on the session bus. `show` blocks until the
// notification server answers (or the bus call times out): call it off the event loop.
#include <memory>

#include "platform/notifier.h"

namespace mirovane {

std::shared_ptr<Notifier> make_libnotify_notifier();

}  // namespace mirovane
