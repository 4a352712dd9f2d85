// Sealed commands from a greeted phone: open the envelope, check the phone is still
// paired, read the command and carry it out. Input goes to the input worker; "ping",
// "apps", "open", "url" and "icon" get sealed replies.
#include "core/base64.h"
#include "input/translate.h"
#include "core/blocking_job.h"
#include "session/session.h"

namespace mirovane::session {
namespace {

// The first envelope of a greeting that opens proves the phone holds the device key:
// only now does the phone show as connected.
void mark_live_once(Session& s) {
    if (s.key_proven) return;
    s.key_proven = true;
    auto& state = *s.ctx->state;
    state.set_live(*s.device, s.via, s.live_token);
    s.live_device = s.device;
    state.touch_device(*s.device);
}

bool send_input(Session& s, Command cmd) {
    if (auto action = to_input_command(std::move(cmd), s.via == "bluetooth"))
        s.ctx->input.send(std::move(*action));  // a gone worker drops it silently
    return true;
}

awaitable<bool> on_apps(Session& s) {
    bool enabled = s.ctx->state->is_apps_enabled();
    std::vector<AppEntry> apps;
    if (enabled) {
        auto job = [a = s.ctx->apps] { return a->list_apps(); };
        auto listed = co_await run_blocking(s.ctx->blocking, std::move(job));
        if (listed) apps = std::move(*listed);
    }
    out::Apps reply{.enabled = enabled};
    reply.list.reserve(apps.size());
    for (auto& a : apps) reply.list.push_back({std::move(a.id), std::move(a.name)});
    HelperMessage msg = std::move(reply);
    co_return co_await send_sealed(s, msg);
}

// "open" and "url" share one clock per session; refusals leave it alone.
template <class Launch>
awaitable<bool> on_launch(Session& s, Launch launch) {
    std::optional<std::string> why;
    const auto now = s.now();
    if (!s.ctx->state->is_apps_enabled()) {
        why = "disabled";
    } else if (s.last_open && now - *s.last_open < s.ctx->timings.open_interval) {
        why = "busy";
    } else {
        s.last_open = now;
        auto result = co_await run_blocking(s.ctx->blocking, std::move(launch));
        if (!result)
            why = "failed";
        else if (!result->ok())
            why = result->error();
    }
    HelperMessage msg = out::Opened{.ok = !why, .why = std::move(why)};
    co_return co_await send_sealed(s, msg);
}

awaitable<bool> on_icon(Session& s, std::string id) {
    // Icons are large: only over the local network, and only while apps may be opened.
    if (!s.is_wifi() || !s.ctx->state->is_apps_enabled()) co_return true;
    auto job = [a = s.ctx->apps, id] { return a->app_icon(id); };
    auto png = co_await run_blocking(s.ctx->blocking, std::move(job));
    out::Icon reply{.id = std::move(id)};
    if (png) reply.png = std::move(*png);
    HelperMessage msg = std::move(reply);
    co_return co_await send_sealed(s, msg);
}

awaitable<bool> carry_out(Session& s, Command cmd) {
    const auto& ctx = *s.ctx;
    if (auto* key = std::get_if<cmd::Key>(&cmd); key && is_media_key(key->k)) ctx.media_kick->raise();
    if (auto* vol = std::get_if<cmd::Volume>(&cmd)) {
        start_blocking(ctx.volume_jobs, [v = ctx.volume, percent = vol->v] { v->set_volume(percent); });
        ctx.media_kick->raise();
        co_return true;
    }
    if (std::holds_alternative<cmd::Ping>(cmd)) {
        HelperMessage pong = out::Pong{};
        co_return co_await send_sealed(s, pong);
    }
    if (std::holds_alternative<cmd::Forget>(cmd)) {
        // Removes the live entry too and wakes every other session of this phone. When the
        // list cannot be saved the phone stays paired; only this session ends.
        if (auto forgotten = ctx.state->forget_device(*s.device); !forgotten) {
            log_line(ctx, "forgetting a phone failed: " + forgotten.error());
            clear_own_live(s);
        }
        s.device.reset();
        s.live_device.reset();
        co_return false;
    }
    if (std::holds_alternative<cmd::Apps>(cmd)) co_return co_await on_apps(s);
    if (auto* open = std::get_if<cmd::Open>(&cmd)) {
        auto launch = [a = ctx.apps, id = open->id] { return a->open_app(id); };
        co_return co_await on_launch(s, std::move(launch));
    }
    if (auto* url = std::get_if<cmd::Url>(&cmd)) {
        auto launch = [a = ctx.apps, u = url->u] { return a->open_url(u); };
        co_return co_await on_launch(s, std::move(launch));
    }
    if (auto* icon = std::get_if<cmd::Icon>(&cmd)) {
        std::string id = icon->id;
        co_return co_await on_icon(s, std::move(id));
    }
    co_return send_input(s, std::move(cmd));
}

}  // namespace

awaitable<bool> handle_sealed(Session& s, const plain::X& m) {
    if (!s.device || !s.keys) co_return false;
    // Text that is not base64 is an envelope that does not open.
    auto envelope = b64_decode(m.c).value_or(std::vector<std::uint8_t>{});
    auto opened = open_frame(envelope, *s.keys);
    if (!opened) co_return false;
    if (!s.ctx->state->is_paired(*s.device)) {
        co_await send_error(s, Refusal::Removed);
        co_return false;
    }
    mark_live_once(s);
    auto cmd = parse_command(opened->vec());
    if (!cmd) co_return true;  // an invalid command is ignored; its counter is used up
    co_return co_await carry_out(s, std::move(*cmd));
}

}  // namespace mirovane::session
