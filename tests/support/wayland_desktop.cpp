/*
 * Brings up a headless Wayland session for tests: a private session bus; a compositor (mutter with
 * PipeWire and WirePlumber for GNOME, a copied kwin_wayland for KDE); the desktop's portal
 * backend; and xdg-desktop-portal. Each process is started through `spawn` with the shared
 * environment and a log of its own in the temporary folder. `start` waits on each step in turn
 * (the compositor's socket, the backend's bus name, the portal's RemoteDesktop version) and, for
 * most failures, names the failed step in `why`. `click` drives Mutter's remote desktop,
 * `set_layout` asks KDE for a layout, `dialogs_shown` reads the backend's protocol log, and
 * `Observer` polls a Python client's JSON-lines log.
 */
#include "support/wayland_desktop.h"

#include <gio/gio.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "support/dbus_client.h"
#include "support/poll.h"
#include "support/read_file.h"
#include "support/spawn_reading_fd.h"

namespace mirovane::test {

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kSocket = "wl-test";
constexpr const char* kKdePortal = "/usr/lib/x86_64-linux-gnu/libexec/xdg-desktop-portal-kde";

// A call on the desktop's bus; null on any failure.
GVariant* call(GDBusConnection* c, const char* dest, const char* path, const char* iface, const char* method,
               GVariant* args) {
    // Each call waits at most 5000 ms; no error object is asked for, so every failure just gives
    // null.
    return g_dbus_connection_call_sync(c, dest, path, iface, method, args, nullptr, G_DBUS_CALL_FLAGS_NONE, 5000,
                                       nullptr, nullptr);
}

// Owns one connection to the bus address and unrefs it on destruction; `c` is checked before each
// use, so a failed connection makes every call fail.
struct Connection {
    explicit Connection(const std::string& address) : c(connect_to_bus(address)) {}
    ~Connection() {
        if (c) g_object_unref(c);
    }
    // True when `method` answers without error.
    bool answers(const char* dest, const char* path, const char* iface, const char* method, GVariant* args) {
        GVariant* r = c ? call(c, dest, path, iface, method, args) : nullptr;
        if (r) g_variant_unref(r);
        return r != nullptr;
    }
    GDBusConnection* c;
};

}  // namespace

// The environment is env_ as it stands at this call plus `extra_env`. Each started pid is kept so
// that the destructor ends it, and each process logs to dir_/name.log.
bool WaylandDesktop::spawn(const std::string& name, std::vector<std::string> argv, std::vector<std::string> extra_env) {
    std::vector<std::string> env = env_;
    env.insert(env.end(), extra_env.begin(), extra_env.end());
    pid_t pid = spawn_daemon(argv, env, (dir_ / (name + ".log")).string());
    if (pid > 0) pids_.push_back(pid);
    return pid > 0;
}

std::unique_ptr<WaylandDesktop> WaylandDesktop::start(Kind kind, std::string& why, const std::string& layouts) {
    const bool gnome = kind == Kind::Gnome;
    const char* compositor = gnome ? "/usr/bin/mutter" : "/usr/bin/kwin_wayland";
    const char* backend = gnome ? "/usr/libexec/xdg-desktop-portal-gnome" : kKdePortal;
    // All four programs are checked before anything is made, so a missing one leaves nothing to
    // clean up and `why` names it.
    for (const char* need : {compositor, backend, "/usr/libexec/xdg-desktop-portal", "/usr/bin/pipewire"}) {
        if (::access(need, X_OK) != 0) {
            why = std::string(need) + " is not installed";
            return nullptr;
        }
    }
    // Made before the folder and the processes, so each early return below hands a partial desktop
    // to the destructor, which ends what was spawned and removes the folder once dir_ is set.
    std::unique_ptr<WaylandDesktop> d(new WaylandDesktop());
    d->kind_ = kind;
    char tmpl[] = "/tmp/mirovane-desktop-XXXXXX";
    if (!::mkdtemp(tmpl)) return nullptr;
    d->dir_ = tmpl;
    for (const char* sub : {"rt", "config", "data", "cache", "state", "bin"}) fs::create_directories(d->dir_ / sub);
    // The XDG base directory rules ask for a runtime folder that only its owner can use.
    fs::permissions(d->dir_ / "rt", fs::perms::owner_all, fs::perm_options::replace);
    d->bus_ = DbusBus::start(DbusBus::Kind::SessionWithoutServices);
    if (!d->bus_) {
        why = "the session bus did not start";
        return nullptr;
    }
    const char* path = std::getenv("PATH");
    const char* home = std::getenv("HOME");
    // HOME stays the caller's when set, and falls back to the temporary folder otherwise; only the
    // XDG folders are always private.
    d->env_ = {"PATH=" + std::string(path ? path : "/usr/bin:/bin"),
               "HOME=" + std::string(home ? home : d->dir_.string()),
               "LANG=C.UTF-8",
               "XDG_RUNTIME_DIR=" + (d->dir_ / "rt").string(),
               "XDG_CONFIG_HOME=" + (d->dir_ / "config").string(),
               "XDG_DATA_HOME=" + (d->dir_ / "data").string(),
               "XDG_CACHE_HOME=" + (d->dir_ / "cache").string(),
               "XDG_STATE_HOME=" + (d->dir_ / "state").string(),
               "DBUS_SESSION_BUS_ADDRESS=" + d->bus_->address(),
               "XDG_CURRENT_DESKTOP=" + std::string(gnome ? "GNOME" : "KDE"),
               "XDG_SESSION_TYPE=wayland",
               "NO_AT_BRIDGE=1"};

    bool ok = true;
    if (gnome) {
        // Mutter's screen casts (the test's own clicks) go through PipeWire.
        ok = d->spawn("pipewire", {"/usr/bin/pipewire"}) && d->spawn("wireplumber", {"/usr/bin/wireplumber"}) &&
             d->spawn("mutter", {compositor, "--headless", "--wayland", "--no-x11", "--virtual-monitor",
                                 std::to_string(kWidth) + "x" + std::to_string(kHeight), "--wayland-display", kSocket});
    } else {
        // kwin_wayland carries file capabilities a container cannot grant; a plain copy runs,
        // and it must keep its name.
        if (!layouts.empty()) {
            // Written only when layouts are given, and before kwin starts, into the folder that
            // XDG_CONFIG_HOME names.
            std::ofstream(d->dir_ / "config" / "kxkbrc") << "[Layout]\nLayoutList=" << layouts << "\nUse=true\n";
        }
        const fs::path kwin = d->dir_ / "bin" / "kwin_wayland";
        std::error_code ec;
        // A failed copy leaves `ec` set, so kwin is not spawned and `ok` is false.
        fs::copy_file(compositor, kwin, ec);
        ok = !ec && d->spawn("kwin", {kwin.string(), "--virtual", "--width", std::to_string(kWidth), "--height",
                                       std::to_string(kHeight), "--socket", kSocket, "--no-lockscreen",
                                       "--no-global-shortcuts"});
    }
    const fs::path socket = d->dir_ / "rt" / kSocket;
    // A successful spawn does not mean the compositor is listening; its socket appears in the
    // runtime folder once it is.
    if (!ok || !poll_until([&] { return fs::exists(socket); }, 20s)) {
        why = "the compositor did not start";
        return nullptr;
    }
    // Added only now, so only the processes spawned after the compositor is up inherit it.
    d->env_.push_back(std::string("WAYLAND_DISPLAY=") + kSocket);

    Connection bus(d->bus_->address());
    const char* backend_name =
        gnome ? "org.freedesktop.impl.portal.desktop.gnome" : "org.freedesktop.impl.portal.desktop.kde";
    // Asks the bus daemon whether `name` has an owner; a missing connection or a failed call
    // counts as not owned.
    auto owned = [&](const char* name) {
        GVariant* r = bus.c ? call(bus.c, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                   "NameHasOwner", g_variant_new("(s)", name))
                            : nullptr;
        gboolean has = FALSE;
        if (r) g_variant_get(r, "(b)", &has), g_variant_unref(r);
        return has == TRUE;
    };
    // The portal's dialogs show up in its protocol log.
    std::vector<std::string> backend_env = {"WAYLAND_DEBUG=client"};
    // For KDE the list is replaced, not extended, so that backend runs without WAYLAND_DEBUG.
    if (!gnome) backend_env = {"QT_QPA_PLATFORM=wayland"};
    // The backend must own its bus name before xdg-desktop-portal is started.
    if (!d->spawn("portal-backend", {backend}, backend_env) || !poll_until([&] { return owned(backend_name); }, 20s)) {
        why = std::string(backend) + " did not start";
        return nullptr;
    }
    if (!d->spawn("portal", {"/usr/libexec/xdg-desktop-portal"}) ||
        !poll_until(
            [&] {
                // Reading RemoteDesktop's version property succeeds only once the portal serves
                // that interface. This check runs every 100 ms.
                return bus.answers("org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop",
                                   "org.freedesktop.DBus.Properties", "Get",
                                   g_variant_new("(ss)", "org.freedesktop.portal.RemoteDesktop", "version"));
            },
            20s, 100ms)) {
        why = "the desktop portal did not offer remote desktop";
        return nullptr;
    }
    return d;
}

WaylandDesktop::~WaylandDesktop() {
    // Ended in reverse start order: the portal first, the compositor and PipeWire last.
    for (auto it = pids_.rbegin(); it != pids_.rend(); ++it) end_daemon(*it);
    // The bus goes only after every process that used it has ended.
    bus_.reset();
    if (!dir_.empty()) {
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
}

std::string WaylandDesktop::log(const std::string& name) const { return read_file(dir_ / (name + ".log")); }

// Counts each get_toplevel that is followed by an enter before the next get_toplevel. For example,
// with "A.get_toplevel( B.get_toplevel( C.enter(wl_output@" the first toplevel is not counted,
// because the enter comes after B, and the second is, so n is 1.
int WaylandDesktop::dialogs_shown() const {
    // Each dialog is a new toplevel, on screen once a surface enters the output after it.
    const std::string text = log("portal-backend");
    const std::string made = ".get_toplevel(", mapped = ".enter(wl_output@";
    int n = 0;
    for (auto at = text.find(made); at != std::string::npos;) {
        auto after = text.find(made, at + 1);
        auto enter = text.find(mapped, at);
        if (enter != std::string::npos && (after == std::string::npos || enter < after)) ++n;
        // The loop ends when no later get_toplevel is found.
        at = after;
    }
    return n;
}

// Creates a remote desktop session and gives its id to a new screen cast session. It then records
// the monitor to get a stream for absolute motion, starts the session, and moves, presses and
// releases once per point. False when any of these steps fails.
bool WaylandDesktop::click(const std::vector<std::pair<int, int>>& points) {
    constexpr const char* kRd = "org.gnome.Mutter.RemoteDesktop";
    constexpr const char* kSc = "org.gnome.Mutter.ScreenCast";
    Connection bus(bus_->address());
    if (!bus.c) return false;
    auto object = [&](GVariant* r) {
        std::string out;
        if (r) {
            const gchar* p = nullptr;
            // "&o" borrows the path from `r`, so it is copied into `out` before `r` is unreffed.
            g_variant_get(r, "(&o)", &p);
            out = p;
            g_variant_unref(r);
        }
        return out;
    };
    const std::string rd = object(call(bus.c, kRd, "/org/gnome/Mutter/RemoteDesktop", kRd, "CreateSession", nullptr));
    if (rd.empty()) return false;
    GVariant* id = call(bus.c, kRd, rd.c_str(), "org.freedesktop.DBus.Properties", "Get",
                        g_variant_new("(ss)", "org.gnome.Mutter.RemoteDesktop.Session", "SessionId"));
    if (!id) return false;
    GVariant* inner = nullptr;
    // The session id's value is put under remote-desktop-session-id, which ties the screen cast to
    // this remote desktop session.
    g_variant_get(id, "(v)", &inner);
    GVariantBuilder opts;
    g_variant_builder_init(&opts, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&opts, "{sv}", "remote-desktop-session-id", inner);
    g_variant_unref(id);
    // Absolute positions need a screen cast of the monitor in the same session.
    const std::string sc =
        object(call(bus.c, kSc, "/org/gnome/Mutter/ScreenCast", kSc, "CreateSession", g_variant_new("(a{sv})", &opts)));
    const std::string stream = object(call(bus.c, kSc, sc.c_str(), "org.gnome.Mutter.ScreenCast.Session",
                                           "RecordMonitor", g_variant_new("(sa{sv})", "", nullptr)));
    const std::string session = std::string(kRd) + ".Session";
    // Start is tried only when a stream was made.
    bool ok = !stream.empty() && bus.answers(kRd, rd.c_str(), session.c_str(), "Start", nullptr);
    // The compositor gives no sign when its new virtual pointer is ready to use.
    std::this_thread::sleep_for(300ms);
    for (auto [x, y] : points) {
        // After the first failure the remaining points are skipped, but Stop still runs.
        if (!ok) break;
        ok = bus.answers(kRd, rd.c_str(), session.c_str(), "NotifyPointerMotionAbsolute",
                         g_variant_new("(sdd)", stream.c_str(), double(x), double(y)));
        // The pauses space motion, press and the next point, since no reply tells when the
        // compositor has handled an event.
        std::this_thread::sleep_for(200ms);
        ok = ok && bus.answers(kRd, rd.c_str(), session.c_str(), "NotifyPointerButton", g_variant_new("(ib)", 0x110, TRUE)) &&
             bus.answers(kRd, rd.c_str(), session.c_str(), "NotifyPointerButton", g_variant_new("(ib)", 0x110, FALSE));
        std::this_thread::sleep_for(300ms);
    }
    // Stop's answer is ignored; the result reflects only the steps before it.
    bus.answers(kRd, rd.c_str(), session.c_str(), "Stop", nullptr);
    return ok;
}

// The index is passed unchanged to KDE's setLayout; true only when that call replies true.
bool WaylandDesktop::set_layout(unsigned index) {
    Connection bus(bus_->address());
    GVariant* r = bus.c ? call(bus.c, "org.kde.keyboard", "/Layouts", "org.kde.KeyboardLayouts", "setLayout",
                               g_variant_new("(u)", index))
                        : nullptr;
    gboolean done = FALSE;
    if (r) g_variant_get(r, "(b)", &done), g_variant_unref(r);
    return done == TRUE;
}

// Runs the Python observer with GDK_BACKEND=wayland added to `env`. The script writes events to
// `log`, and its standard error goes to log plus ".err".
std::unique_ptr<Observer> Observer::start(const std::vector<std::string>& env, const fs::path& log) {
    std::vector<std::string> all = env;
    all.push_back("GDK_BACKEND=wayland");
    pid_t pid = spawn_daemon({"/usr/bin/python3", MIROVANE_TEST_SUPPORT_DIR "/wayland_observer.py", log.string()}, all,
                             log.string() + ".err");
    if (pid <= 0) return nullptr;
    std::unique_ptr<Observer> o(new Observer(pid, log));
    // Ready once maximised: a seat without a keyboard yet (GNOME before input starts) gives
    // no focus to wait for.
    auto maximised = [](const nlohmann::json& e) { return e.contains("size") && e["size"][0] > 1200; };
    // Returning null destroys `o`, whose destructor ends the script.
    if (!o->wait_for(maximised, 0, 20s)) return nullptr;
    return o;
}

Observer::~Observer() { end_daemon(pid_); }

// Rereads the whole log on each call; lines that do not parse, such as a half-written last line,
// are skipped because parsing is told not to throw.
std::vector<nlohmann::json> Observer::events() const {
    std::vector<nlohmann::json> out;
    std::istringstream in(read_file(log_));
    for (std::string line; std::getline(in, line);) {
        auto j = nlohmann::json::parse(line, nullptr, false);
        if (!j.is_discarded()) out.push_back(std::move(j));
    }
    return out;
}

// The index of the first matching event at or after `from`, checked every 50 ms; nothing when
// `limit` passes. An index it returns, plus one, can serve as the next `from` to look only at
// later events.
std::optional<std::size_t> Observer::wait_for(const std::function<bool(const nlohmann::json&)>& match,
                                              std::size_t from, std::chrono::milliseconds limit) const {
    std::optional<std::size_t> found;
    poll_until(
        [&] {
            auto all = events();
            for (std::size_t i = from; i < all.size(); ++i) {
                // Stores the index and yields true in one expression, which ends the poll.
                if (match(all[i])) return (found = i).has_value();
            }
            return false;
        },
        limit, std::chrono::milliseconds(50));
    return found;
}

}  // namespace mirovane::test
