#include "platform/linux/input_choice.h"

#include <cstdlib>
#include <utility>

#include "core/stderr_line.h"
#include "platform/linux/portal/portal_remote_desktop.h"
#include "platform/linux/wlr/input_wlr.h"
#include "platform/linux/x11/input_x11.h"

namespace mirovane {

InputBackendChoice choose_input_backend(std::string_view wayland_display, std::string_view session_type,
                                 const InputProbes& probes) {
    if (wayland_display.empty() && session_type != "wayland")
        return {InputBackend::X11, "input goes through the X11 test extension"};
    if (probes.wlr_managers && probes.wlr_managers())
        return {InputBackend::Wlr, "input goes through the compositor's virtual pointer and keyboard"};
    if (probes.portal_remote_desktop && probes.portal_remote_desktop())
        return {InputBackend::Portal,
                "input goes through the desktop portal's remote desktop; the desktop may ask to allow it"};
    return {InputBackend::X11, "input reaches only X11 windows on this Wayland desktop"};
}

InputBackendChoice choose_input_backend_here() {
    auto env = [](const char* name) {
        const char* v = std::getenv(name);
        return std::string_view(v ? v : "");
    };
    InputProbes probes;
    probes.wlr_managers = [] { return wlr_input_offered(); };
    probes.portal_remote_desktop = [] { return portal_offers_remote_desktop(); };
    InputBackendChoice choice = choose_input_backend(env("WAYLAND_DISPLAY"), env("XDG_SESSION_TYPE"), probes);
    stderr_line(choice.line);
    return choice;
}

std::unique_ptr<InputInjector> make_input_injector(InputBackend backend, PortalInputOptions portal) {
    switch (backend) {
        case InputBackend::Portal: {
            const char* desktop = std::getenv("XDG_CURRENT_DESKTOP");
            portal.wheel_scale = portal_wheel_scale(desktop ? desktop : "");
            return make_portal_input_injector(std::move(portal));
        }
        case InputBackend::Wlr: return make_wlr_input_injector();
        case InputBackend::X11: break;
    }
    return make_x11_input_injector();
}

}  // namespace mirovane
