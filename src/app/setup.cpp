#include "app/setup.h"

#include <boost/asio/co_spawn.hpp>

#include <cstdio>
#include <exception>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "app/data_dir.h"
#include "ble/ble_task.h"
#include "ble_peripheral/bluez/bluez_peripheral.h"
#include "platform/linux/net_interfaces_linux.h"
#include "updates/update_check.h"
#include "core/kick.h"
#include "core/stderr_line.h"
#include "core/thread.h"
#include "core/unbounded_queue.h"
#include "core/watch.h"
#include "discovery/announce.h"
#include "media/media_watcher.h"
#include "server/firewall.h"
#include "server/lan_ip.h"
#include "server/watched_net.h"
#include "server/ws_server.h"
#include "session/run_session.h"
#include "session/session_context.h"
#include "site/site.h"
#include "startup/restart.h"
#include "core/shutdown.h"
#include "state/app_state.h"
#include "core/atomic_file.h"
#include "state/device_store.h"
#include "state/identity_store.h"
#include "tray/tray_setup.h"
#include "updates/endpoint.h"
#include "updates/update_loop.h"
#include "updates/update_trial.h"

namespace mirovane {

namespace {

// Tasks report an escaping failure once; they never take the runtime down.
auto report_task(std::string what, std::function<void(std::string_view)> log) {
    return [what = std::move(what), log = std::move(log)](std::exception_ptr failure) {
        if (!failure) return;
        try {
            std::rethrow_exception(failure);
        } catch (const Panic&) {
        } catch (const std::exception& e) {
            log(what + " failed: " + e.what());
        } catch (...) {
            log(what + " failed");
        }
    };
}

// Reaches the desktop only through the exit request, which ends with the desktop's run:
// the App handle outlives the desktop, and an update install may finish after "Quit".
class DesktopControl : public AppControl {
public:
    void exit(int code) override { request_exit(code); }
    // The exit path runs the shutdown steps, then starts the replaced executable; once the
    // desktop has ended, the exit under way stands and nothing starts again.
    void restart() override { request_exit(0, restart_after_exit); }
};

// What the identity step's thread hands back, and how it wakes the waiting setup.
struct IdentityJob {
    std::mutex mutex;
    std::optional<Result<Identity>> result;
    bool panicked = false;
    std::vector<std::string> lines;
    std::function<void()> wake;  // cleared once setup stops waiting
    std::stop_source stop;
};

// The key store may wait on the user (its unlock prompt), on a slow bus or on a keyring
// still starting, so it is read on a thread of its own while the desktop goes on running
// its events: the shell stays responsive and a stop signal ends the wait. Nothing when the
// start is to end: an exit was asked for meanwhile, or the key cannot be had without
// cutting off paired phones (then said on standard error, and the desktop asked to exit
// with code 1). An error when making a key panicked.
Result<std::optional<Identity>> load_identity_while_running(DesktopApp& desktop, const std::filesystem::path& data_dir,
                                                            std::shared_ptr<SecretStore> store, IdentityOptions wanted,
                                                            const std::function<void(std::string_view)>& log) {
    auto job = std::make_shared<IdentityJob>();
    job->wake = [&desktop] { desktop.post([] {}); };
    // Waiting on the user or on a keyring still starting is no sign of a broken update: its
    // trial's time stands still.
    UpdateTrialPause waiting_on_user(own_executable());
    spawn_thread([job, data_dir, store = std::move(store), wanted = std::move(wanted)] {
        IdentityOptions options = wanted;
        options.stop = job->stop.get_token();
        options.report = [&job](std::string_view line) {
            std::lock_guard lock(job->mutex);
            job->lines.emplace_back(line.substr(0, line.find('\n')));
        };
        std::optional<Result<Identity>> result;
        const bool finished = run_guarded([&] { result.emplace(load_identity(data_dir, *store, options)); });
        std::lock_guard lock(job->mutex);
        job->result = std::move(result);
        job->panicked = !finished;
        if (job->wake) job->wake();
    });
    const bool finished = desktop.run_until([&job] {
        std::lock_guard lock(job->mutex);
        return job->result.has_value() || job->panicked;
    });
    std::lock_guard lock(job->mutex);
    job->wake = nullptr;
    if (!finished) {
        job->stop.request_stop();
        return std::optional<Identity>();
    }
    if (job->panicked) return err("the helper's identity key could not be made");
    for (const auto& line : job->lines) log(line);
    if (!*job->result) {
        log(job->result->error());
        desktop.exit(1);
        return std::optional<Identity>();
    }
    return std::optional<Identity>(**job->result);
}

}  // namespace

Result<SetupEnd> setup(DesktopApp& desktop, const AppHandle& app, SharedRuntime& runtime, SetupOptions options) {
    runtime.start();
    auto log = options.log ? options.log : std::function<void(std::string_view)>(stderr_line);
    // The page asks for the network state every second; the system is asked again only
    // when it reports a change.
    if (!options.net)
        options.net = std::make_shared<WatchedNetInterfaces>(make_system_net_interfaces(), runtime.executor());

    // SIGINT and SIGTERM leave the way "Quit" does, and "Quit" and an update's restart reach
    // the desktop through the same request, until the desktop's run ends (the program entry
    // then clears it).
    set_exit_request([&desktop](int code) { desktop.exit(code); });
    app->runtime = runtime.executor();
    if (!app->services.control) app->services.control = std::make_shared<DesktopControl>();
    if (!app->services.net) app->services.net = options.net;
    if (!app->lan_ip) {
        auto cache = std::make_shared<LanIp>(*options.net);
        app->lan_ip = [net = options.net, cache] { return cache->get(); };
    }
    if (!app->firewall_ok) app->firewall_ok = [] { return firewall_ok.load(); };
    // The site address is worked out at first use: the first QR code or update check.
    if (!app->site_base) app->site_base = DeferredText([] { return site_url(); });
    const SemVer& version = desktop.config().package.version;
    if (version.major || version.minor || version.patch)
        app->version = std::to_string(version.major) + "." + std::to_string(version.minor) + "." +
                       std::to_string(version.patch) + (version.pre.empty() ? "" : "-" + version.pre);
    // The program entry registers the Updates record before setup; without one, a new one.
    if (!app->managed.updates) app->managed.updates = std::make_shared<Updates>();
    const auto updates = app->managed.updates;
    if (!app->services.updater) {
        SiteUpdaterSettings settings{
            .endpoint = DeferredText([base = app->site_base] { return update_endpoint(base.get()); }),
            .current_version = app->version,
            .pubkey = desktop.config().updater.pubkey,
            .executable = own_executable(),
        };
        if (options.test_updater_settings) options.test_updater_settings(settings);
        app->services.updater = std::make_shared<SiteUpdater>(std::move(settings), runtime.blocking());
    }

    // 1. Firewall watcher, before any other service.
    start_firewall_watcher();

    // 2. Host information, read once.
    HostInfo host = host_info(*options.net);
    host.port = options.port;

    // 3. Data folder.
    std::filesystem::path data_dir;
    if (options.data_dir) {
        data_dir = *options.data_dir;
    } else {
        auto resolved = resolve_data_dir();
        if (!resolved) return err(resolved.error());
        data_dir = *resolved;
    }

    // Before anything is read: temporaries that a save cut short by a crash left behind
    // (a key-file one holds a copy of the secret key).
    const auto devices_path = data_dir / kDevicesFileName;
    remove_interrupted_writes(devices_path);
    remove_interrupted_writes(data_dir / kIdentityFileName);

    // 4. Paired devices; 5. shared state.
    auto state = std::make_shared<AppState>(devices_path, load_devices(devices_path));
    const std::size_t paired_at_start = state->snapshot().devices.size();

    // 6. Crash log: Bluetooth starts off after a crash in its peripheral layer.
    if (options.check_crash_log && options.check_crash_log()) state->set_ble_enabled(false);

    // 7. Managed state, first part.
    app->managed.state = state;
    app->managed.host = std::make_shared<HostInfo>(host);
    auto tray_rect = std::make_shared<TrayRect>();
    app->managed.tray_rect = tray_rect;
    auto focus_loss = std::make_shared<FocusLossHide>();
    app->managed.focus_loss = focus_loss;

    // 8. Service announcement.
    if (options.announce) {
        auto announced = announce_service(host);
        if (announced) {
            auto discovery = std::make_shared<Discovery>(std::move(*announced));
            // Goodbyes on the way out, so phones drop the computer at once.
            on_shutdown("multicast DNS goodbyes", [daemon = discovery->daemon] { daemon->withdraw_all(); });
            app->managed.discovery = discovery;
            app->managed.announcement = std::make_shared<ServiceAnnouncement>(ServiceAnnouncement{
                [discovery] { (void)discovery->renew(); }, [discovery] { (void)discovery->withdraw(); }});
        } else {
            log("network discovery unavailable: " + announced.error());
        }
    }

    // 9. Identity.
    IdentityOptions identity_options;
    identity_options.may_prompt = options.key_store_may_prompt;
    identity_options.paired_phones = paired_at_start;
    identity_options.patience = options.key_store_patience;
    auto loaded = load_identity_while_running(desktop, data_dir, options.secrets, std::move(identity_options), log);
    if (!loaded) return err(loaded.error());
    if (!*loaded) return SetupEnd::Exiting;
    const Identity identity = **loaded;

    // 10. Input queue and the input thread.
    auto [input_tx, input_rx] = make_unbounded<InputCommand>();
    std::function<void(InputReceiver)> input_thread = options.input_thread;
    if (!input_thread) {
        input_thread = [make = options.make_injector](InputReceiver rx) {
            InputWorkerDeps deps;
            deps.make_injector = make;
            input_worker(std::move(rx), std::move(deps));
        };
    }
    spawn_thread([input_thread, rx = std::move(input_rx)]() mutable { input_thread(std::move(rx)); });

    // 11. Media broadcast (every field absent) and its refresh signal.
    auto [media_tx, media_rx] = make_watch<MediaSnapshot>(MediaSnapshot{});
    auto media_kick = Kick::create();
    auto read_media = [audio = options.audio, players = options.players] {
        return read_media_snapshot(audio.get(), players.get());
    };
    boost::asio::co_spawn(runtime.executor(),
                          media_watcher(std::move(media_tx), media_kick, runtime.blocking(), read_media, log),
                          report_task("media watcher", log));

    // 12. Session context and the WebSocket server.
    auto ctx = std::make_shared<SessionContext>(SessionContext{
        .input = std::move(input_tx),
        .host = host,
        .state = state,
        .media = std::move(media_rx),
        .media_kick = media_kick,
        .identity = identity,
        .version = app->version,
        .pair_prompt = options.pair_prompt,
        .volume = options.volume,
        .apps = options.apps,
        .blocking = runtime.blocking(),
        .volume_jobs = runtime.blocking_strand(),
        .log = log,
    });
    std::shared_ptr<const SessionContext> ws_ctx = ctx;
    WsServerOptions ws_options;
    ws_options.port = options.port;
    ws_options.wifi_enabled = [state] { return state->is_wifi_enabled(); };
    ws_options.log = [log](const std::string& line) { log(line); };
    auto server = WsServer::bind(runtime.executor(), ws_options,
                                 [ws_ctx](SessionPipe pipe) { return run_session(ws_ctx, std::move(pipe)); });
    if (server) {
        // The task owns the server for the life of the process.
        boost::asio::co_spawn(
            runtime.executor(),
            [server = *server]() -> boost::asio::awaitable<void> { co_await server->run(); },
            report_task("WebSocket server", log));
        if (options.on_listening) options.on_listening((*server)->port());
    } else {
        log(cannot_listen_line(options.port, server.error()));
    }

    // 13. Bluetooth task, then its control queue as managed state.
    auto [ble_tx, ble_rx] = make_async_queue<bool>(kBleControlCapacity);
    BleDeps ble;
    ble.open_peripheral = options.ble_opener;
    if (!ble.open_peripheral) {
        ble.open_peripheral = ble_peripheral::bluez_opener(
            {options.bluetooth_bus, log, [](std::function<void()> give_back) {
                 on_shutdown("Bluetooth application and advertisement", std::move(give_back));
             }});
    }
    ble.log = log;
    boost::asio::co_spawn(runtime.executor(),
                          ble_task(std::shared_ptr<const SessionContext>(ctx), std::move(ble_rx), std::move(ble)),
                          report_task("bluetooth task", log));
    app->managed.ble = std::make_shared<BleControl>(BleControl{std::move(ble_tx)});
    ctx.reset();

    // 14. Update loop.
    boost::asio::co_spawn(runtime.executor(), update_loop(updates, app->services.updater, log),
                          report_task("update loop", log));

    // 15. Tray icon and menu. Without a tray host the window is a normal one, shown at
    // start, so the helper stays reachable.
    bool show_at_start = paired_at_start == 0;
    if (options.tray) {
        auto host = build_tray(options.tray, TrayActions{
                                                 .desktop = desktop,
                                                 .rect = tray_rect,
                                                 .focus_loss = focus_loss,
                                                 .popover = app->services.popover,
                                                 .check_updates =
                                                     [weak = std::weak_ptr<App>(app)] {
                                                         if (auto held = weak.lock())
                                                             (void)check_updates_on_tray_click(*held);
                                                     },
                                                 .log = log,
                                             });
        if (!host) return err(host.error());
        if (*host == TrayHost::Missing) show_at_start = true;
    }

    // 16. First show when no phone is paired (or there is no tray icon to click).
    if (show_at_start && app->services.popover) {
        spawn_thread([popover = app->services.popover, delay = options.first_show_delay] {
            std::this_thread::sleep_for(delay);
            popover->show_near_tray();
        });
    }

    // A later start shows this helper's window instead of running a second helper.
    if (options.activation && app->services.popover)
        options.activation->on_activate([popover = app->services.popover] { popover->show_near_tray(); });
    return SetupEnd::Started;
}

}  // namespace mirovane
