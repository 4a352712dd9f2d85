#pragma once
// The popover window "main" of a desktop as commands, sessions and the start-up use it.
#include <memory>

#include "desktop/desktop.h"

namespace mirovane {

class DesktopPopover : public Popover {
public:
    // The desktop owns the services that hold this popover: it is not kept alive from here.
    explicit DesktopPopover(std::weak_ptr<DesktopApp> desktop) : desktop_(std::move(desktop)) {}
    // Posts the placement to the event loop (dropped once the loop or the desktop has ended).
    void show_near_tray() override;
    void fit_height(double css_height) override;

private:
    std::weak_ptr<DesktopApp> desktop_;
};

}  // namespace mirovane
