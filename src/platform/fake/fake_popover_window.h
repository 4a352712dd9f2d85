#pragma once
#include <atomic>
#include <mutex>
#include <vector>

#include "platform/popover_window.h"

namespace mirovane {

class FakePopoverWindow : public PopoverWindow {
public:
    std::atomic<int> shows{0};
    std::mutex mutex;
    std::vector<double> fits;

    void show_near_tray() override { ++shows; }
    void fit_height(double css_height) override {
        std::lock_guard lock(mutex);
        fits.push_back(css_height);
    }
};

}  // namespace mirovane
