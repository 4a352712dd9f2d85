#pragma once
// Which layout of the desktop's keyboard map is active. A Wayland compositor tells only the
// window with the focus, so each desktop is asked its own way: KDE (kwin) over D-Bus
// (org.kde.keyboard), GNOME through the input sources its shell keeps in its settings.
// Elsewhere, or when the desktop does not answer, nothing is known.
//
// Used on one thread (the input worker); every question is bounded.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace mirovane {

class ActiveLayout {
public:
    virtual ~ActiveLayout() = default;
    // The index of the active layout (group) in the keymap; nothing when unknown.
    virtual std::optional<std::uint32_t> index() = 0;
};

// For the desktop named by XDG_CURRENT_DESKTOP (`current_desktop`); `bus_address` is the
// session bus (empty: the process's). Never null: elsewhere it always answers nothing.
std::unique_ptr<ActiveLayout> active_layout_for(std::string_view current_desktop, const std::string& bus_address,
                                                std::chrono::milliseconds limit = std::chrono::milliseconds(500));

// GNOME's rule: the shell puts the keyboard layouts of its input sources (`sources`, as
// (type, id) pairs) into the keymap in order, each id once, and keeps the current source
// first in `mru`. Nothing when a source is not a plain layout (an input method's layout is
// not told) or the current one is not among them.
using InputSources = std::vector<std::pair<std::string, std::string>>;
std::optional<std::uint32_t> gnome_active_layout(const InputSources& sources, const InputSources& mru);

}  // namespace mirovane
