#pragma once
// A client of the desktop portal's remote-desktop interface (org.freedesktop.portal.RemoteDesktop,
// version 1): one session with a keyboard and a pointer, opened when input first needs it and
// kept for the client's life on one private D-Bus connection (the portal ends a session with
// the connection that made it).
//
// Opening may show a consent dialog (GNOME does on every start). The rules:
// - never more than one opening, so never more than one dialog, at a time;
// - `ready` waits for an opening up to `open_wait` (a desktop without a dialog answers well
//   within it); past that, callers fail at once with kWaitingForConsent until it ends, so a
//   dialog the user leaves open stalls nobody;
// - a refused or dismissed dialog (or one that did not grant both the keyboard and the
//   pointer) is said once through `say`; for `retry_after` every `ready` fails with
//   kConsentRefused, then the next `ready` opens again;
// - a session bus that takes the connection and never answers costs `call_limit` once: the
//   opening then fails with the reason, which `ready` gives for `retry_after`, and nothing
//   waits on that bus any longer (closing the client neither);
// - a session the desktop closed (its Closed signal, the portal leaving the bus, the bus
//   connection lost) is opened again at the next `ready`.
//
// The D-Bus work runs on a thread of this client's own; `ready` and the notify calls are
// made on the caller's thread (the input worker), which queues each notify call to that
// thread, in order, and waits for its answer up to `call_limit`. After a call ran out of time, presses (and moves and
// wheel steps) fail at once until `call_limit` has passed again, so a portal that stopped
// answering never keeps the worker behind its input. Releases always go: in order behind
// the call that is stuck, without waiting inside that time, so a key or button pressed
// before (or whose press ran out of time, and may yet arrive) is never left down. A press
// still queued when its caller stops waiting never goes out.
// Events sent right after a session starts can be lost (a seat without real devices gets
// its virtual ones then, and windows notice them a little later), so a new session first
// sends a few harmless events and settles for `settle` before `ready` reports it.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace mirovane {

inline constexpr const char* kWaitingForConsent = "waiting for the desktop to allow remote control";
inline constexpr const char* kConsentRefused = "the desktop refused remote control";
// A call that ran out of time (it may still arrive), or one refused at once after that.
inline constexpr const char* kNoAnswerInTime = "the desktop did not answer in time";

struct PortalOptions {
    // A D-Bus address; empty: the session bus.
    std::string bus_address;
    std::chrono::milliseconds call_limit{2000};
    std::chrono::milliseconds open_wait{3000};
    std::chrono::milliseconds consent_limit{std::chrono::minutes(3)};
    std::chrono::milliseconds retry_after{std::chrono::seconds(30)};
    std::chrono::milliseconds settle{500};
    // The clock of the retry rule; steady_clock when empty.
    std::function<std::chrono::steady_clock::time_point()> now;
    // One line for standard error; stderr_line when empty.
    std::function<void(std::string_view)> say;
};

// nullopt: done; otherwise why not, in a short sentence.
using PortalOutcome = std::optional<std::string>;

class PortalRemoteDesktop {
public:
    explicit PortalRemoteDesktop(PortalOptions options);
    ~PortalRemoteDesktop();
    PortalRemoteDesktop(const PortalRemoteDesktop&) = delete;
    PortalRemoteDesktop& operator=(const PortalRemoteDesktop&) = delete;

    // A running session, opened first if need be (see the rules above).
    PortalOutcome ready();

    // Each needs a running session (call `ready` first) and waits for the portal's answer;
    // a release (`pressed` false) may be queued without waiting (see above).
    PortalOutcome pointer_motion(double dx, double dy);
    PortalOutcome pointer_button(std::int32_t evdev_button, bool pressed);
    // axis 0 vertical (positive steps scroll down), 1 horizontal (positive: right).
    PortalOutcome pointer_axis_discrete(std::uint32_t axis, std::int32_t steps);
    PortalOutcome keyboard_keycode(std::int32_t evdev_key, bool pressed);
    PortalOutcome keyboard_keysym(std::int32_t keysym, bool pressed);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// True when the desktop portal on the bus (empty: the session bus) offers remote desktop,
// asked on a connection of its own that is closed again.
bool portal_offers_remote_desktop(const std::string& bus_address = {},
                                  std::chrono::milliseconds limit = std::chrono::seconds(5));

}  // namespace mirovane
