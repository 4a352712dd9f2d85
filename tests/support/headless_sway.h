#pragma once
// A headless sway of the test's own, with a GTK window on it that writes what it receives
// (pointer motion, buttons, wheel, keys and the text of its entry) as JSON lines to a file.
// Sway refuses to run as root: then it and the window run as `nobody` in a runtime folder
// of theirs, which root (the test and the helper) still reaches, and which holds all they
// read (the checkout may sit in a folder they cannot enter).
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace mirovane::test {

class HeadlessSway {
public:
    // One 1280 x 800 output at (0, 0), no borders, so the window's coordinates are the
    // output's; with `xwayland`, XWayland runs for X11 windows. Nothing when sway is not
    // installed or does not come up.
    static std::unique_ptr<HeadlessSway> start(bool xwayland = false);
    ~HeadlessSway();
    HeadlessSway(const HeadlessSway&) = delete;
    HeadlessSway& operator=(const HeadlessSway&) = delete;

    // What a client needs in its environment to reach this sway.
    std::vector<std::string> client_env() const;
    const std::string& display() const { return display_; }  // a full socket path

    // Opens the observing window, its entry focused, and waits until it covers the output;
    // false when it does not come up. It gets the keyboard (a {"focus": true} line) once the
    // seat has one: with no real devices, once a client makes a virtual keyboard. With `x11`
    // it is an X11 window on XWayland (start(true) first).
    bool open_window(bool x11 = false);
    // XWayland's display (":N"); empty without it.
    const std::string& x_display() const { return x_display_; }
    // The window's next line (in order) that satisfies `match`, skipping others.
    std::optional<nlohmann::json> next_where(const std::function<bool(const nlohmann::json&)>& match,
                                             std::chrono::milliseconds limit = std::chrono::seconds(10));
    // Passes over every line written so far.
    void skip_seen();
    // Every line the window wrote so far.
    std::vector<nlohmann::json> lines() const;

private:
    explicit HeadlessSway(std::filesystem::path dir) : dir_(std::move(dir)) {}
    std::vector<std::string> as_user(std::vector<std::string> argv) const;

    std::filesystem::path dir_;
    std::string display_;
    std::string x_display_;
    pid_t sway_ = -1;
    pid_t window_ = -1;
    std::size_t read_ = 0;  // lines next_where has passed
};

bool sway_installed();
bool xwayland_installed();

}  // namespace mirovane::test
