#pragma once
// The popover window "main" of a desktop as commands, sessions and the start-up use it.
#include <functional>
#include <memory>

#include "desktop/desktop.h"
#include "popover/tray_rect.h"

namespace mirovane {

class DesktopPopover : public Popover {
public:
    // The desktop owns the services that hold this popover: it is not kept alive from here.
    // `tray_rect` finds where the tray icon was last seen (null until the start-up made it).
    DesktopPopover(std::weak_ptr<DesktopApp> desktop, std::function<std::shared_ptr<TrayRect>()> tray_rect)
        : desktop_(std::move(desktop)), tray_rect_(std::move(tray_rect)) {}
    // Posts the placement to the event loop (dropped once the loop or the desktop has ended).
    void show_near_tray() override;
    void fit_height(double css_height) override;

private:
    std::weak_ptr<DesktopApp> desktop_;
    std::function<std::shared_ptr<TrayRect>()> tray_rect_;
};

}  // namespace mirovane
