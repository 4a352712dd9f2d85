#pragma once
// Desktop entries through GIO.
#include <memory>

#include "platform/desktop_apps.h"

namespace mirovane {

// Desktop entries through GIO; defined by mirovane_apps_gio.
std::unique_ptr<DesktopApps> make_gio_desktop_apps();

}  // namespace mirovane
