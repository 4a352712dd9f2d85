/*
 * Assembles what the page displays from the registered app services. build_status copies one state
 * snapshot, plus host, network, firewall and update details, into a Status. qr_svg encodes a
 * pairing address as an SVG. Both only read App, and each falls back to a fixed value when an
 * optional service or callback is absent.
 */
#include "commands/status_builder.h"

#include "commands/qr_code.h"
#include "updates/update_check.h"
#include "state/app_state.h"
#include "state/host_info.h"

namespace mirovane {

Result<Status> build_status(const App& app) {
    auto host = app.managed.host;
    auto state = app.managed.state;
    // The code, host name and port all need both handles, so nothing partial is built until both
    // are registered.
    if (!host || !state) return err("starting");

    // A single snapshot supplies every state field, so the code, the countdown and the device
    // lists agree with one another. Its members are moved out because snap is discarded
    // afterwards.
    StateSnapshot snap = state->snapshot();
    Status s;
    s.code = std::move(snap.code);
    s.secs_left = snap.secs_left;
    s.code_ttl = snap.code_ttl;
    s.enabled = snap.enabled;
    s.wifi_enabled = snap.wifi_enabled;
    s.ble_enabled = snap.ble_enabled;
    s.apps_enabled = snap.apps_enabled;
    s.ble_status = std::move(snap.ble_status);
    s.devices = std::move(snap.devices);
    s.pending = std::move(snap.pending);
    s.name = host->name;
    // Without a lan_ip callback the address falls back to loopback; qr_svg uses the same fallback.
    s.ip = app.lan_ip ? app.lan_ip() : "127.0.0.1";
    s.port = host->port;
    s.os = app.os;
    s.net_status = app.services.net ? net_status(app.services.net->ipv4_interfaces()) : "off";
    s.version = app.version;
    // This stays "idle" when no update service is registered.
    s.update_check = "idle";
    if (auto updates = app.managed.updates) {
        // Each update field is copied under its own mutex, and that lock is released before the
        // next one is taken, so the two mutexes are never held at once.
        std::optional<UpdateRelease> found;
        {
            std::lock_guard lock(updates->update_mutex);
            found = updates->update;
        }
        if (found) s.update = UpdateInfo{found->version, found->notes, updates->installing.load()};
        std::pair<UpdateCheck, std::optional<WallTime>> manual;
        {
            std::lock_guard lock(updates->manual_mutex);
            manual = updates->manual_check;
        }
        s.update_check = update_check_text(manual.first, manual.second, std::chrono::system_clock::now());
    }
    s.input_allowed = true;
    // An absent firewall check reports OK rather than a problem.
    s.firewall_ok = app.firewall_ok ? app.firewall_ok() : true;
    return s;
}

Result<std::string> qr_svg(const App& app) {
    std::string data;
    auto host = app.managed.host;
    auto state = app.managed.state;
    if (host && state) {
        PairingPayload payload;
        payload.code = state->current_code();
        payload.ip = app.lan_ip ? app.lan_ip() : "127.0.0.1";
        payload.name = host->name;
        payload.port = host->port;
        data = pairing_address(app.site_base.get(), payload);
    }
    // When either handle is missing, data stays empty and that empty text is still encoded.
    auto matrix = encode_qr(data);
    if (!matrix) return err(matrix.error());
    return render_qr_svg(*matrix);
}

}  // namespace mirovane
