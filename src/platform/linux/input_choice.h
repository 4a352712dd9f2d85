#pragma once
// Which input backend the helper uses, chosen once at start and said in one line on
// standard error. On a Wayland session (WAYLAND_DISPLAY set, or XDG_SESSION_TYPE=wayland):
// the wlroots virtual pointer and keyboard when the compositor offers both, else the
// desktop portal when it offers remote desktop, else the X11 backend, which then reaches
// only X11 windows. On any other session: the X11 backend.
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/input_injector.h"
#include "platform/linux/portal/input_portal.h"

namespace mirovane {

enum class InputBackend { X11, Wlr, Portal };

struct InputBackendChoice {
    InputBackend backend;
    std::string line;  // for standard error
    bool operator==(const InputBackendChoice&) const = default;
};

// Asked only when the rule needs them, in this order.
struct InputProbes {
    std::function<bool()> wlr_managers;
    std::function<bool()> portal_remote_desktop;
};

// The rule; `wayland_display` and `session_type` are the variables' values ("" when unset).
InputBackendChoice choose_input_backend(std::string_view wayland_display, std::string_view session_type,
                                 const InputProbes& probes);

// The rule on this process's environment and desktop; writes the line.
InputBackendChoice choose_input_backend_here();

// The injector of a chosen backend; made on the input worker's thread at its first command.
// `portal` serves the portal backend only.
std::unique_ptr<InputInjector> make_input_injector(InputBackend backend, PortalInputOptions portal);

}  // namespace mirovane
