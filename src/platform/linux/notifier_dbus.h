#pragma once
// Desktop notifications: one Notify call to the session bus's notification server
// (org.freedesktop.Notifications) as app "Mirovane". `show` blocks until the server answers
// or the call's short time limit passes, so a server that hangs holds no caller for long:
// call it off the event loop.
#include <chrono>
#include <memory>

#include "platform/notifier.h"

namespace mirovane {

inline constexpr std::chrono::milliseconds kNotifyCallLimit{5000};

std::shared_ptr<Notifier> make_dbus_notifier();

}  // namespace mirovane
