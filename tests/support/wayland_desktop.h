#pragma once
// A headless Wayland desktop of the test's own with the desktop portal: GNOME (mutter
// --headless, PipeWire, xdg-desktop-portal-gnome) or KDE (a copy of kwin_wayland --virtual,
// xdg-desktop-portal-kde), each on a private session bus that starts nothing by itself,
// in a private runtime folder; and a native GTK window on it that records what it receives.
// Everything ends with the object.
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/dbus_bus.h"

namespace mirovane::test {

class WaylandDesktop {
public:
    enum class Kind { Gnome, Kde };
    static constexpr int kWidth = 1280, kHeight = 800;

    // Nothing when a part is not installed or does not come up; `why` says which. KDE takes
    // `layouts` ("us,ru") as the user's keyboard layouts, the first active.
    static std::unique_ptr<WaylandDesktop> start(Kind kind, std::string& why, const std::string& layouts = {});
    ~WaylandDesktop();

    // The environment of a program that runs on this desktop (as NAME=value).
    const std::vector<std::string>& env() const { return env_; }
    const std::string& bus_address() const { return bus_->address(); }
    // A daemon's log so far ("mutter", "kwin", "portal", "portal-gnome", ...).
    std::string log(const std::string& name) const;

    // GNOME: consent dialogs the portal has put on screen so far (each once it is mapped).
    int dialogs_shown() const;
    // GNOME: clicks at screen positions, as a user would, through the compositor's own
    // remote-desktop interface.
    bool click(const std::vector<std::pair<int, int>>& points);
    // KDE: makes the layout at `index` the active one, as the user's layout switch does.
    bool set_layout(unsigned index);

private:
    WaylandDesktop() = default;
    bool spawn(const std::string& name, std::vector<std::string> argv, std::vector<std::string> extra_env = {});

    Kind kind_{};
    std::filesystem::path dir_;
    std::unique_ptr<DbusBus> bus_;
    std::vector<std::string> env_;
    std::vector<pid_t> pids_;
};

// The recording GTK window (support/wayland_observer.py) on a desktop.
class Observer {
public:
    static std::unique_ptr<Observer> start(const std::vector<std::string>& env, const std::filesystem::path& log);
    ~Observer();

    // Every event so far, oldest first.
    std::vector<nlohmann::json> events() const;
    // Waits for an event that satisfies `match` among those from `from` on; its index.
    std::optional<std::size_t> wait_for(const std::function<bool(const nlohmann::json&)>& match, std::size_t from = 0,
                                        std::chrono::milliseconds limit = std::chrono::seconds(10)) const;

private:
    Observer(pid_t pid, std::filesystem::path log) : pid_(pid), log_(std::move(log)) {}
    pid_t pid_;
    std::filesystem::path log_;
};

}  // namespace mirovane::test
