/*
 * Runs a private headless sway, optionally with XWayland, in a fresh runtime folder under /tmp,
 * and an observer window on it whose JSON lines land in window.log in that folder. start writes
 * the config, creates the log, copies the observer script, and hands all of these to `nobody` when
 * running as root. It then spawns sway and polls for its Wayland socket and, with XWayland, for
 * the X display that sway's config writes out. open_window spawns the observer and waits for its
 * first full-size line. next_where and skip_seen share the read_ cursor over lines(), which
 * re-reads the whole log on every call.
 */
#include "support/headless_sway.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "support/poll.h"
#include "support/spawn_reading_fd.h"

namespace mirovane::test {
namespace {

namespace fs = std::filesystem;

constexpr const char* kSway = "/usr/bin/sway";
// Becomes the user and runs the program itself, with no supervising process in between
// (which would take two seconds to pass an ending signal on).
constexpr const char* kSetpriv = "/usr/bin/setpriv";
constexpr const char* kEnv = "/usr/bin/env";
constexpr const char* kPython = "/usr/bin/python3";
// The account sway and the window run as when the test runs as root.
constexpr const char* kUnprivileged = "nobody";
constexpr const char* kObserver = "wayland_observer.py";

constexpr const char* kXwayland = "/usr/bin/Xwayland";
// No borders: the window's coordinates are the output's.
constexpr const char* kConfig =
    "output HEADLESS-1 resolution 1280x800 position 0,0\n"
    "default_border none\n";

}  // namespace

bool sway_installed() { return ::access(kSway, X_OK) == 0; }
bool xwayland_installed() { return ::access(kXwayland, X_OK) == 0; }

// Leaves argv unchanged unless the effective uid is 0 and `nobody` exists; otherwise prefixes
// setpriv so the program runs with that user's uid and gid, no supplementary groups, and no
// process left in between.
std::vector<std::string> HeadlessSway::as_user(std::vector<std::string> argv) const {
    const passwd* user = ::geteuid() == 0 ? ::getpwnam(kUnprivileged) : nullptr;
    if (!user) return argv;
    argv.insert(argv.begin(), {kSetpriv, "--reuid=" + std::to_string(user->pw_uid),
                               "--regid=" + std::to_string(user->pw_gid), "--clear-groups", "--"});
    return argv;
}

// Every failure returns nullptr. The partly built object is then destroyed, so its destructor
// removes the folder and ends whatever was started.
std::unique_ptr<HeadlessSway> HeadlessSway::start(bool xwayland) {
    if (!sway_installed() || (xwayland && !xwayland_installed())) return nullptr;
    // mkdtemp rewrites the XXXXXX in place, so `pattern` then names the folder it created.
    char pattern[] = "/tmp/mirovane-sway-XXXXXX";
    if (!::mkdtemp(pattern)) return nullptr;
    std::unique_ptr<HeadlessSway> sway(new HeadlessSway(pattern));
    const fs::path& dir = sway->dir_;
    // The runtime folder belongs to whoever runs sway, as it demands.
    ::chmod(dir.c_str(), 0700);
    if (::geteuid() == 0) {
        const passwd* user = ::getpwnam(kUnprivileged);
        // A root-owned runtime folder would be refused by sway running as `nobody`, so a failed
        // chown aborts the start.
        if (!user || ::chown(dir.c_str(), user->pw_uid, user->pw_gid) != 0) return nullptr;
    }
    // XWayland starts with sway; sway tells its programs the display, and one of them tells us.
    std::ofstream(dir / "sway.conf") << kConfig
                                     << (xwayland ? "xwayland force\nexec printf %s \"$DISPLAY\" > " +
                                                        (dir / "x-display").string() + "\n"
                                                  : std::string("xwayland disable\n"));
    // Created here so that root can chown it, and lines() can read it before the window has
    // written anything.
    std::ofstream(dir / "window.log");
    // The window's user may not enter the checkout (a clone in a private folder): it gets a
    // copy of the script in the runtime folder.
    std::error_code ec;
    // The error_code overload turns a failed copy into a nullptr result instead of an exception.
    fs::copy_file(fs::path(MIROVANE_TEST_SUPPORT_DIR) / kObserver, dir / kObserver, ec);
    if (ec) return nullptr;
    if (::geteuid() == 0) {
        const passwd* user = ::getpwnam(kUnprivileged);
        for (const char* name : {"sway.conf", "window.log", kObserver}) {
            if (::chown((dir / name).c_str(), user->pw_uid, user->pw_gid) != 0) return nullptr;
        }
    }
    // Sway's variables go through env inside the argv, after any setpriv prefix, so they reach
    // sway itself. Its stderr goes to sway.err in the folder.
    sway->sway_ = spawn_daemon(
        sway->as_user({kEnv, "XDG_RUNTIME_DIR=" + dir.string(), "HOME=" + dir.string(), "WLR_BACKENDS=headless",
                       "WLR_LIBINPUT_NO_DEVICES=1", "WLR_RENDERER=pixman", "PATH=/usr/bin:/bin", kSway, "-c",
                       (dir / "sway.conf").string()}),
        {"PATH=/usr/bin:/bin"}, (dir / "sway.err").string());
    if (sway->sway_ < 0) return nullptr;
    std::string socket;
    // Waits up to 10 s for any socket whose name begins with "wayland-". If several exist, the
    // last one the iteration visits wins.
    poll_until(
        [&] {
            for (const auto& entry : fs::directory_iterator(dir)) {
                const std::string name = entry.path().filename().string();
                if (name.rfind("wayland-", 0) == 0 && entry.is_socket()) socket = entry.path().string();
            }
            return !socket.empty();
        },
        std::chrono::seconds(10));
    if (socket.empty()) return nullptr;
    sway->display_ = socket;
    if (xwayland) {
        // The x-display file appears only once sway runs the config's exec line. Until then the
        // read leaves x_display_ empty and the poll keeps trying.
        poll_until(
            [&] {
                std::ifstream in(dir / "x-display");
                std::getline(in, sway->x_display_);
                return !sway->x_display_.empty();
            },
            std::chrono::seconds(10));
        if (sway->x_display_.empty()) return nullptr;
    }
    return sway;
}

// The window, a client of sway, is ended before sway. The folder is removed last, and removal
// errors are ignored.
HeadlessSway::~HeadlessSway() {
    end_daemon(window_);
    end_daemon(sway_);
    std::error_code ec;
    fs::remove_all(dir_, ec);
}

// Both entries are needed: a client looks for WAYLAND_DISPLAY inside XDG_RUNTIME_DIR.
std::vector<std::string> HeadlessSway::client_env() const {
    return {"WAYLAND_DISPLAY=" + display_, "XDG_RUNTIME_DIR=" + dir_.string()};
}

bool HeadlessSway::open_window(bool x11) {
    // An X11 window needs start(true) to have found an X display.
    if (x11 && x_display_.empty()) return false;
    const std::string script = (dir_ / kObserver).string();
    std::vector<std::string> argv = {kEnv, "XDG_RUNTIME_DIR=" + dir_.string(), "HOME=" + dir_.string(),
                                     "NO_AT_BRIDGE=1", "GSETTINGS_BACKEND=memory"};
    if (x11) {
        argv.insert(argv.end(), {"DISPLAY=" + x_display_, "GDK_BACKEND=x11"});
    } else {
        argv.insert(argv.end(), {"WAYLAND_DISPLAY=" + display_, "GDK_BACKEND=wayland"});
    }
    argv.insert(argv.end(), {kPython, script, (dir_ / "window.log").string()});
    window_ = spawn_daemon(as_user(argv), {"PATH=/usr/bin:/bin"}, (dir_ / "window.err").string());
    if (window_ < 0) return false;
    // Waits up to 20 s for a line whose "size" is [1280, 800], meaning the window covers the
    // output. value() yields null for lines without "size", so they never match, and every line
    // before the match is passed by read_.
    return next_where([](const nlohmann::json& j) { return j.value("size", nlohmann::json()) == nlohmann::json{1280, 800}; },
                      std::chrono::seconds(20))
        .has_value();
}

// Lines that fail to parse are dropped, so indexes count parsed lines only.
std::vector<nlohmann::json> HeadlessSway::lines() const {
    std::vector<nlohmann::json> out;
    std::ifstream in(dir_ / "window.log");
    for (std::string line; std::getline(in, line);) {
        auto j = nlohmann::json::parse(line, nullptr, false);
        if (!j.is_discarded()) out.push_back(std::move(j));
    }
    return out;
}

void HeadlessSway::skip_seen() { read_ = lines().size(); }

// read_ moves past every line checked, and past the match too, so the next call starts after it.
// On timeout it stays at the end of what was read, and nullopt is returned.
std::optional<nlohmann::json> HeadlessSway::next_where(const std::function<bool(const nlohmann::json&)>& match,
                                                       std::chrono::milliseconds limit) {
    std::optional<nlohmann::json> found;
    poll_until(
        [&] {
            auto all = lines();
            for (; read_ < all.size(); ++read_) {
                if (match(all[read_])) {
                    found = all[read_++];
                    return true;
                }
            }
            return false;
        },
        limit);
    return found;
}

}  // namespace mirovane::test
