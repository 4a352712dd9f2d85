#pragma once
// The tray icon as a StatusNotifierItem of our own on the session bus, with its menu
// exported through libdbusmenu-glib. The item registers with the desktop's
// StatusNotifierWatcher, and again whenever a watcher appears later (a panel that starts
// after the helper, or restarts). Its Activate(x, y) is the left click; the host shows the
// exported menu itself.
//
// Build and withdraw on the event-loop thread (the GLib default main context): the bus
// delivers the icon's calls there.
#include <memory>

#include "platform/tray.h"

namespace mirovane {

std::shared_ptr<Tray> make_sni_tray();

}  // namespace mirovane
