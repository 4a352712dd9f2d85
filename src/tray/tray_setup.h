#pragma once
// The start-up's tray step: builds the icon with its menu and handlers, and has the exit
// path take it off the desktop again. Event-loop thread, once.
#include <memory>
#include <string_view>

#include "core/result.h"
#include "platform/tray.h"
#include "tray/tray_events.h"

namespace mirovane {

// Said once on standard error when no tray host shows the icon.
inline constexpr std::string_view kNoTrayHostLine =
    "no system tray on this desktop: the popover opens at start, and the icon appears once a tray does";

// An error when the image cannot be decoded or the icon cannot be offered at all.
Result<TrayHost> build_tray(const std::shared_ptr<Tray>& tray, TrayActions actions);

}  // namespace mirovane
