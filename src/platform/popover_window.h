#pragma once
// The popover window "main" as the commands and the start-up see it.
namespace mirovane {

class PopoverWindow {
public:
    virtual ~PopoverWindow() = default;
    // Places the window next to the tray icon, shows and focuses it. Any thread; returns
    // at once (the work is posted to the event loop; failures are ignored).
    virtual void show_near_tray() = 0;
    // Fits the window's height to the page content's height in CSS pixels. Event-loop
    // thread only; failures are ignored.
    virtual void fit_height(double css_height) = 0;
};

}  // namespace mirovane
