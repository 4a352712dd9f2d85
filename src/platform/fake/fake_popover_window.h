#pragma once
// FakePopoverWindow: a window whose geometry the test sets and whose actions it records;
// each query can be made to fail. FakePopover: records what the commands asked of it.
#include <atomic>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/popover_window.h"

namespace mirovane {

class FakePopoverWindow : public PopoverWindow {
public:
    // Test controls: the current state (nothing = the query fails) and the actions taken.
    std::optional<bool> visible = false;
    std::optional<PhysPos> position = PhysPos{0, 0};
    std::optional<PhysSize> size = PhysSize{360, 620};
    std::optional<double> scale = 1.0;
    PhysSize frame;  // a window manager's frame, within `size`
    Result<std::optional<Monitor>> monitor = std::optional<Monitor>{};
    std::vector<Monitor> monitors;  // for monitor_from_point and primary_monitor (the first)
    bool actions_fail = false;
    WindowMode window_mode = WindowMode::Popover;
    std::vector<std::string> actions;  // "show", "hide", "focus", "move x y", "size w h", "mode normal", "minimize"

    std::optional<bool> is_visible() override { return visible; }
    bool show() override { return act("show", [&] { visible = true; }); }
    bool hide() override { return act("hide", [&] { visible = false; }); }
    bool focus() override { return act("focus", [] {}); }
    std::optional<PhysPos> outer_position() override { return position; }
    std::optional<PhysSize> outer_size() override { return size; }
    PhysSize frame_size() override { return frame; }
    std::optional<double> scale_factor() override { return scale; }
    Result<std::optional<Monitor>> current_monitor() override { return monitor; }
    Result<std::optional<Monitor>> monitor_from_point(double x, double y) override {
        for (const Monitor& m : monitors)
            if (x >= m.bounds.x && y >= m.bounds.y && x < double(m.bounds.x) + m.bounds.width &&
                y < double(m.bounds.y) + m.bounds.height)
                return std::optional<Monitor>(m);
        return std::optional<Monitor>{};
    }
    Result<std::optional<Monitor>> primary_monitor() override {
        if (monitors.empty()) return std::optional<Monitor>{};
        return std::optional<Monitor>(monitors.front());
    }
    bool set_position(PhysPos p) override {
        return act("move " + std::to_string(p.x) + " " + std::to_string(p.y), [&] { position = p; });
    }
    bool set_size(PhysSize s) override {
        return act("size " + std::to_string(s.width) + " " + std::to_string(s.height), [&] { size = s; });
    }
    WindowMode mode() override { return window_mode; }
    bool set_mode(WindowMode m) override {
        return act(m == WindowMode::Normal ? "mode normal" : "mode popover", [&] { window_mode = m; });
    }
    bool minimize() override { return act("minimize", [&] { visible = false; }); }

private:
    template <class F>
    bool act(std::string what, F apply) {
        actions.push_back(std::move(what));
        if (actions_fail) return false;
        apply();
        return true;
    }
};

class FakePopover : public Popover {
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
