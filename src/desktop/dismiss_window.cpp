/*
 * Picks a dismissal by the window's mode: a Normal window is minimised, and any other window, or a
 * label with no window, is passed to hide_window.
 */
#include "desktop/dismiss_window.h"

#include <string>

namespace mirovane {

Result<void> dismiss_window(DesktopApp& desktop, std::string_view label) {
    auto window = desktop.window(label);
    if (window && window->mode() == WindowMode::Normal) {
        if (!window->minimize()) return err("The window " + std::string(label) + " could not be minimised.");
        return {};
    }
    return desktop.hide_window(label);
}

}  // namespace mirovane
