#include "tray/tray_setup.h"

#include "startup/shutdown.h"
#include "tray/tray_spec.h"

namespace mirovane {

Result<TrayHost> build_tray(const std::shared_ptr<Tray>& tray, TrayActions actions) {
    auto spec = tray_spec();
    if (!spec) return err(spec.error());
    auto host = tray->build(
        *spec, [actions](std::string_view id) { on_menu_event(actions, id); },
        [actions](const TrayEvent& event) { on_tray_icon_event(actions, event); });
    if (host) on_shutdown("tray icon", [tray] { tray->withdraw(); });
    return host;
}

}  // namespace mirovane
