// The XTest backend against a private Xvfb: the pointer lands where expected, clicks, the
// wheel and a chord reach a recording window, and typed text (also characters that no key
// of the layout produces) arrives exactly.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "input/input_executor.h"
#include "platform/input_injector.h"

// Last: Xlib defines macros such as None and Status.
#include <X11/Xlib.h>
#include <X11/XKBlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <xkbcommon/xkbcommon.h>

extern char** environ;

namespace mirovane {
namespace {

constexpr int kWidth = 1280, kHeight = 1024;

std::optional<std::string> find_xvfb() {
    for (const char* dir : {"/usr/bin", "/usr/local/bin", "/bin"}) {
        std::string path = std::string(dir) + "/Xvfb";
        if (access(path.c_str(), X_OK) == 0) return path;
    }
    return std::nullopt;
}

// An Xvfb of our own. -displayfd lets the server pick a free display number and tells us
// once it accepts connections, so parallel test processes never collide.
class Xvfb {
public:
    static std::unique_ptr<Xvfb> start(const std::string& path) {
        int fds[2];
        if (pipe(fds) != 0) return nullptr;
        std::string fd = std::to_string(fds[1]);
        std::string screen = std::to_string(kWidth) + "x" + std::to_string(kHeight) + "x24";
        const char* argv[] = {path.c_str(), "-displayfd", fd.c_str(), "-screen", "0", screen.c_str(),
                              "-nolisten", "tcp", "-noreset", nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        pid_t pid;
        int rc = posix_spawn(&pid, path.c_str(), &actions, nullptr, const_cast<char**>(argv), environ);
        posix_spawn_file_actions_destroy(&actions);
        close(fds[1]);
        if (rc != 0) {
            close(fds[0]);
            return nullptr;
        }
        auto x = std::unique_ptr<Xvfb>(new Xvfb(pid));
        std::string number;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (number.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
            pollfd p{fds[0], POLLIN, 0};
            if (poll(&p, 1, 100) <= 0) continue;
            char buf[16];
            ssize_t n = read(fds[0], buf, sizeof buf);
            if (n <= 0) break;
            number.append(buf, static_cast<std::size_t>(n));
        }
        close(fds[0]);
        if (number.find('\n') == std::string::npos) return nullptr;
        x->name = ":" + number.substr(0, number.find('\n'));
        return x;
    }

    ~Xvfb() {
        kill(pid_, SIGTERM);
        int status;
        waitpid(pid_, &status, 0);
    }

    std::string name;

private:
    explicit Xvfb(pid_t pid) : pid_(pid) {}
    pid_t pid_;
};

struct Seen {
    int type;  // KeyPress, KeyRelease, ButtonPress, ButtonRelease
    unsigned int detail;  // keysym for keys, button number for buttons
    unsigned int state;
    bool operator==(const Seen&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Seen& s) {
    return os << "{type " << s.type << ", detail 0x" << std::hex << s.detail << ", state 0x" << s.state
              << std::dec << "}";
}

// A full-screen window that holds the focus and records what reaches it. It resolves
// keycodes with its own copy of the keyboard map, reloaded whenever the map changes, as
// clients that follow mapping changes do.
class Recorder {
public:
    explicit Recorder(const std::string& name) : dpy_(XOpenDisplay(name.c_str())) {
        if (!dpy_) return;
        XSetWindowAttributes attrs{};
        attrs.override_redirect = True;
        attrs.event_mask = KeyPressMask | KeyReleaseMask | ButtonPressMask | ButtonReleaseMask | StructureNotifyMask;
        win_ = XCreateWindow(dpy_, DefaultRootWindow(dpy_), 0, 0, kWidth, kHeight, 0, CopyFromParent, InputOutput,
                             CopyFromParent, CWOverrideRedirect | CWEventMask, &attrs);
        XMapRaised(dpy_, win_);
        XEvent ev;
        do XNextEvent(dpy_, &ev);
        while (ev.type != MapNotify);
        XSetInputFocus(dpy_, win_, RevertToParent, CurrentTime);
        XSync(dpy_, False);
        load_map();
        // Xlib speaks XKB, so map changes arrive as XKB map notifications, not MappingNotify.
        int opcode, error, major = XkbMajorVersion, minor = XkbMinorVersion;
        if (XkbQueryExtension(dpy_, &opcode, &xkb_event_, &error, &major, &minor)) {
            XkbSelectEvents(dpy_, XkbUseCoreKbd, XkbMapNotifyMask, XkbMapNotifyMask);
        }
        XSync(dpy_, False);
    }
    ~Recorder() {
        if (dpy_) XCloseDisplay(dpy_);
    }
    bool ok() const { return dpy_ != nullptr; }

    // Everything the server sent us so far: the injector synced before returning, so our
    // own round trip comes after all of its events.
    std::vector<Seen> take() {
        XSync(dpy_, False);
        std::vector<Seen> out;
        while (XPending(dpy_)) {
            XEvent ev;
            XNextEvent(dpy_, &ev);
            if (ev.type == MappingNotify || (xkb_event_ >= 0 && ev.type == xkb_event_)) {
                load_map();
            } else if (ev.type == KeyPress || ev.type == KeyRelease) {
                out.push_back({ev.type, static_cast<unsigned int>(lookup(ev.xkey)), ev.xkey.state});
            } else if (ev.type == ButtonPress || ev.type == ButtonRelease) {
                out.push_back({ev.type, ev.xbutton.button, 0});
            }
        }
        return out;
    }

    // The text that the key presses spell: Tab and Return as tab and line feed.
    std::u32string typed(const std::vector<Seen>& seen) {
        std::u32string s;
        for (const Seen& e : seen) {
            if (e.type != KeyPress) continue;
            if (e.detail == XK_Return) s += U'\n';
            else if (char32_t c = xkb_keysym_to_utf32(e.detail)) s += c;
        }
        return s;
    }

    CursorPos pointer() {
        Window r, c;
        int rx, ry, wx, wy;
        unsigned int mask;
        XQueryPointer(dpy_, DefaultRootWindow(dpy_), &r, &c, &rx, &ry, &wx, &wy, &mask);
        return {rx, ry};
    }

    std::vector<KeySym> map() const { return map_; }

private:
    void load_map() {
        XDisplayKeycodes(dpy_, &min_, &max_);
        KeySym* syms = XGetKeyboardMapping(dpy_, static_cast<KeyCode>(min_), max_ - min_ + 1, &per_);
        map_.assign(syms, syms + (max_ - min_ + 1) * per_);
        XFree(syms);
    }
    KeySym lookup(const XKeyEvent& key) const {
        auto at = [&](int col) {
            return map_[static_cast<std::size_t>((static_cast<int>(key.keycode) - min_) * per_ + col)];
        };
        KeySym ks = (key.state & ShiftMask) && per_ > 1 ? at(1) : NoSymbol;
        return ks != NoSymbol ? ks : at(0);
    }

    Display* dpy_;
    Window win_ = 0;
    int xkb_event_ = -1;
    int min_ = 8, max_ = 255, per_ = 1;
    std::vector<KeySym> map_;
};

class InputX11Test : public ::testing::Test {
protected:
    void SetUp() override {
        auto path = find_xvfb();
        if (!path) GTEST_SKIP() << "Xvfb is not installed";
        xvfb_ = Xvfb::start(*path);
        ASSERT_TRUE(xvfb_) << "Xvfb did not start";
        recorder_ = std::make_unique<Recorder>(xvfb_->name);
        ASSERT_TRUE(recorder_->ok());
        injector_ = make_x11_input_injector(xvfb_->name.c_str());
        exec_ = std::make_unique<InputExecutor>(*injector_, [](std::chrono::milliseconds d) {
            std::this_thread::sleep_for(d);
        });
    }
    void TearDown() override {
        exec_.reset();
        injector_.reset();
        recorder_.reset();
        xvfb_.reset();
    }

    std::unique_ptr<Xvfb> xvfb_;
    std::unique_ptr<Recorder> recorder_;
    std::unique_ptr<InputInjector> injector_;
    std::unique_ptr<InputExecutor> exec_;
};

TEST_F(InputX11Test, MovesLandWhereExpected) {
    struct Case {
        const char* name;
        InputCommand cmd;
        CursorPos at;
    };
    const Case cases[] = {
        {"to the right edge", input::Move{100000, 0}, {kWidth - 1, 512}},
        {"past the top left", input::Move{-100000, -100000}, {0, 0}},
        {"plain", input::Move{10, 10}, {10, 10}},
        {"glide", input::Glide{25, 3, -2}, {13, 8}},
        {"past 16 bits", input::Move{100100, 100100}, {kWidth - 1, kHeight - 1}},
    };
    ASSERT_EQ(recorder_->pointer(), (CursorPos{kWidth / 2, kHeight / 2}));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(exec_->run(c.cmd), std::nullopt);
        EXPECT_EQ(recorder_->pointer(), c.at);
    }
}

TEST_F(InputX11Test, ClicksWheelAndChordReachTheWindow) {
    ASSERT_EQ(exec_->run(input::Click{MouseButton::Right}), std::nullopt);
    ASSERT_EQ(exec_->run(input::Scroll{2, 1}), std::nullopt);
    EXPECT_EQ(recorder_->take(), (std::vector<Seen>{{ButtonPress, 3, 0},
                                                    {ButtonRelease, 3, 0},
                                                    {ButtonPress, 5, 0},
                                                    {ButtonRelease, 5, 0},
                                                    {ButtonPress, 7, 0},
                                                    {ButtonRelease, 7, 0},
                                                    {ButtonPress, 7, 0},
                                                    {ButtonRelease, 7, 0}}));

    ASSERT_EQ(exec_->run(input::Combo{{InputKey::Control}, InputKey::unicode(U'c')}), std::nullopt);
    EXPECT_EQ(recorder_->take(), (std::vector<Seen>{{KeyPress, XK_Control_L, 0},
                                                    {KeyPress, XK_c, ControlMask},
                                                    {KeyRelease, XK_c, ControlMask},
                                                    {KeyRelease, XK_Control_L, ControlMask}}));

    // Single-character keys go without Shift: '!' presses the key of '1'.
    ASSERT_EQ(exec_->run(input::Key{InputKey::unicode(U'!')}), std::nullopt);
    EXPECT_EQ(recorder_->take(), (std::vector<Seen>{{KeyPress, XK_1, 0}, {KeyRelease, XK_1, 0}}));
    // A character that no key produces cannot be a key.
    EXPECT_EQ(exec_->run(input::Key{InputKey::unicode(U'é')}),
              (InjectionError{InjectionError::Kind::InvalidInput, kNoKeyForChar}));
}

TEST_F(InputX11Test, TypedTextArrivesExactly) {
    const std::vector<KeySym> map_before = recorder_->map();
    const char* text = "Hi é€😀\tx\r\nok!";
    ASSERT_EQ(exec_->run(input::Text{text}), std::nullopt);
    std::vector<Seen> seen = recorder_->take();
    // X11 has one keysym for carriage return and Enter: both arrive as Return.
    EXPECT_EQ(recorder_->typed(seen), U"Hi é€😀\tx\n\nok!");
    // Every press has its release.
    std::size_t presses = 0, releases = 0;
    for (const Seen& e : seen) (e.type == KeyPress ? presses : releases)++;
    EXPECT_EQ(presses, releases);

    // The borrowed keycodes go back to NoSymbol when the injector ends.
    injector_.reset();
    exec_.reset();
    recorder_->take();
    EXPECT_EQ(recorder_->map(), map_before);
}

}  // namespace
}  // namespace mirovane
