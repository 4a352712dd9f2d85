#pragma once
// The tray icon as a StatusNotifierItem of our own on the session bus, with its menu
// exported through libdbusmenu-glib. The item registers with the desktop's
// StatusNotifierWatcher, and again whenever a watcher appears later (a panel that starts
// after the helper, or restarts). A watcher that refuses the item, or does not answer
// within the time limit, counts as no tray host; that is said once on `log` (standard
// error when empty) and the item waits for the next watcher. A watcher that took the item
// shows it while a host (the panel that draws the items) is registered with it, which is
// followed as hosts come and go. Its Activate(x, y) is the
// left click (at (0, 0) without a position); the host shows the exported menu itself, or
// asks with ContextMenu(x, y) for the same menu to pop up there.
//
// Build and withdraw on the event-loop thread (the GLib default main context): the bus
// delivers the icon's calls there.
#include <functional>
#include <memory>
#include <string_view>

#include "platform/tray.h"

namespace mirovane {

std::shared_ptr<Tray> make_sni_tray(std::function<void(std::string_view)> log = {});

}  // namespace mirovane
