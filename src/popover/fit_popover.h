#pragma once
// Fits the popover's height to the page's content height (CSS pixels) without moving the
// edge nearest the tray: a window in the upper half of its monitor keeps its top edge, one
// in the lower half its bottom edge; it stays inside the work area with an 8-pixel margin
// (scaled). The width never changes. Every failure leaves the window as it is.
#include "platform/popover_window.h"

namespace mirovane {

void fit_popover(PopoverWindow& window, double css_height);

}  // namespace mirovane
