// The helper for tests: the console shell with no credential store, recording volume and
// apps services, and (by default) an input backend that prints every command it carries out
// instead of injecting it; --input names a real one. With --desktop linux the real sound
// server, media players, desktop entries and icons serve instead, and with --key-store
// system the Secret Service: that is mirovane-test-host-desktop, the same program built with
// those backends, which this one becomes (exec, same process) when asked for them, so that
// the plain host does not load and keep resident what it never uses. Like the helper, it
// runs once per data folder; with --instance-bus a later start asks it over that bus to
// show its window.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <limits>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "app/data_dir.h"
#include "app/setup.h"
#include "app/single_instance.h"
#include "ble_peripheral/peripheral.h"
#include "apps/app_service.h"
#include "console/console_shell.h"
#include "console/event_output.h"
#include "core/own_executable.h"
#include "core/stderr_line.h"
#include "input/input_executor.h"
#include "input/input_worker.h"
#include "media/endpoint_volume.h"
#include "platform/app_icons.h"
#include "platform/audio_output.h"
#include "platform/desktop_apps.h"
#include "platform/fake/fake_apps.h"
#include "platform/fake/fake_input_injector.h"
#include "platform/fake/fake_volume.h"
#include "platform/helper_activation.h"
#include "platform/input_injector.h"
#include "platform/linux/apps_gio.h"
#include "platform/linux/helper_activation_dbus.h"
#include "platform/linux/icons/app_icons_gtk.h"
#include "platform/linux/input_choice.h"
#include "platform/linux/media_mpris.h"
#include "platform/linux/secret_store_libsecret.h"
#include "platform/linux/volume_pulse.h"
#include "platform/linux/x11/input_x11.h"
#include "platform/media_players.h"
#include "platform/secret_store.h"
#include "startup/crash_log.h"
#include "core/open_files.h"
#include "startup/program.h"
#include "core/shutdown.h"
#include "state/app_state.h"
#include "updates/endpoint.h"
#include "updates/update_trial.h"

namespace mirovane {
namespace {

// "auto" chooses as the helper does; the others name a backend.
enum class HostInput { Fake, Auto, X11, Portal, Wlr };

struct InputName {
    std::string_view name;
    HostInput choice;
};
constexpr InputName kInputNames[] = {
    {"fake", HostInput::Fake}, {"auto", HostInput::Auto}, {"x11", HostInput::X11},
    {"portal", HostInput::Portal}, {"wlr", HostInput::Wlr},
};

struct Options {
    std::uint16_t port = kHelperPort;
    std::optional<std::string> data_dir;
    HostInput input = HostInput::Fake;
    // The pause after a refused consent dialog, in place of 30 s.
    std::optional<long> portal_retry_s;
    bool linux_desktop = false;
    bool announce = true;
    std::optional<std::string> type_at_start;
    // The update service's site, key and trust, in place of the built-in ones.
    std::optional<std::string> update_site;
    std::optional<std::string> update_pubkey;
    std::optional<std::string> update_ca;
    std::vector<std::string> update_resolve;
    std::optional<long> update_trial_limit_ms;
    // The key store waits while this file exists, as one waits on its unlock prompt.
    std::optional<std::string> key_store_wait;
    // The Secret Service of the session bus in place of no store at all, and how long a store
    // that cannot be reached is waited for while phones are paired.
    bool system_key_store = false;
    std::optional<long> key_store_patience_ms;
    // Where a later start reaches this one; none: it cannot, and only says so.
    std::optional<std::string> instance_bus;
    // The bus of a stand-in Bluetooth daemon; without it the test host has no Bluetooth,
    // so it never touches the machine's own adapter.
    std::optional<std::string> bluetooth_bus;
};

std::optional<Options> parse_options(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        auto next = [&]() -> std::optional<std::string_view> {
            if (i + 1 >= argc) return std::nullopt;
            return std::string_view(argv[++i]);
        };
        // The next argument as a whole non-negative number, at most `max`.
        auto next_number = [&](long max) -> std::optional<long> {
            auto v = next();
            long n = 0;
            if (!v) return std::nullopt;
            const auto [end, ec] = std::from_chars(v->data(), v->data() + v->size(), n);
            if (ec != std::errc{} || end != v->data() + v->size() || n < 0 || n > max) return std::nullopt;
            return n;
        };
        if (arg == "--port") {
            const auto port = next_number(65535);
            if (!port) return std::nullopt;
            o.port = static_cast<std::uint16_t>(*port);
        } else if (arg == "--data-dir") {
            auto v = next();
            if (!v) return std::nullopt;
            o.data_dir = std::string(*v);
        } else if (arg == "--input") {
            auto v = next();
            const auto* known = std::find_if(std::begin(kInputNames), std::end(kInputNames),
                                             [&](const InputName& n) { return v && n.name == *v; });
            if (known == std::end(kInputNames)) return std::nullopt;
            o.input = known->choice;
        } else if (arg == "--portal-retry") {
            o.portal_retry_s = next_number(std::numeric_limits<long>::max());
            if (!o.portal_retry_s) return std::nullopt;
        } else if (arg == "--desktop") {
            auto v = next();
            if (!v || (*v != "fake" && *v != "linux")) return std::nullopt;
            o.linux_desktop = *v == "linux";
        } else if (arg == "--type") {
            auto v = next();
            if (!v) return std::nullopt;
            o.type_at_start = std::string(*v);
        } else if (arg == "--bluetooth-bus") {
            auto v = next();
            if (!v) return std::nullopt;
            o.bluetooth_bus = std::string(*v);
        } else if (arg == "--no-mdns") {
            o.announce = false;
        } else if (arg == "--key-store-wait") {
            auto v = next();
            if (!v) return std::nullopt;
            o.key_store_wait = std::string(*v);
        } else if (arg == "--key-store") {
            auto v = next();
            if (!v || (*v != "none" && *v != "system")) return std::nullopt;
            o.system_key_store = *v == "system";
        } else if (arg == "--key-store-patience") {
            o.key_store_patience_ms = next_number(std::numeric_limits<long>::max());
            if (!o.key_store_patience_ms) return std::nullopt;
        } else if (arg == "--instance-bus") {
            auto v = next();
            if (!v) return std::nullopt;
            o.instance_bus = std::string(*v);
        } else if (arg == "--update-trial-limit") {
            o.update_trial_limit_ms = next_number(std::numeric_limits<long>::max());
            if (!o.update_trial_limit_ms) return std::nullopt;
        } else if (arg == "--update-site" || arg == "--update-pubkey" || arg == "--update-ca" ||
                   arg == "--update-resolve") {
            auto v = next();
            if (!v) return std::nullopt;
            if (arg == "--update-site") o.update_site = std::string(*v);
            if (arg == "--update-pubkey") o.update_pubkey = std::string(*v);
            if (arg == "--update-ca") o.update_ca = std::string(*v);
            if (arg == "--update-resolve") o.update_resolve.emplace_back(*v);
        } else {
            return std::nullopt;
        }
    }
    return o;
}

// No credential store: the identity key lives in the data folder's file. With `wait_while`,
// a read first waits while that file exists (as a key store waits on the user's answer to
// its unlock prompt) and says so with {"event":"key store waits"}.
class NoSecretStore : public SecretStore {
public:
    explicit NoSecretStore(std::optional<std::filesystem::path> wait_while) : wait_while_(std::move(wait_while)) {}

    SecretLookup read(std::string_view, std::string_view) override {
        std::error_code ec;
        if (wait_while_ && std::filesystem::exists(*wait_while_, ec)) {
            emit_event({{"event", "key store waits"}});
            while (std::filesystem::exists(*wait_while_, ec)) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return {SecretLookup::Status::Unavailable, {}, "no credential store in the test host"};
    }
    Result<void> write(std::string_view, std::string_view, std::string_view, std::span<const std::uint8_t>) override {
        return err("no credential store in the test host");
    }

private:
    std::optional<std::filesystem::path> wait_while_;
};

// Every command the worker carries out is printed, then applied to a recording injector.
void fake_input_thread(InputReceiver rx) {
    FakeInputInjector injector;
    InputExecutor executor(injector, [](std::chrono::milliseconds) {});
    while (auto command = rx.recv()) {
        emit_event(input_event(*command));
        auto outcome = executor.run(*command);
        (void)outcome;
    }
}

// The real backend chosen, made on the worker thread.
std::function<std::unique_ptr<InputInjector>()> real_injector(const Options& options) {
    InputBackend backend = InputBackend::X11;
    switch (options.input) {
        case HostInput::Fake: return nullptr;
        case HostInput::Auto: backend = choose_input_backend_here().backend; break;
        case HostInput::X11: backend = InputBackend::X11; break;
        case HostInput::Portal: backend = InputBackend::Portal; break;
        case HostInput::Wlr: backend = InputBackend::Wlr; break;
    }
    if (backend == InputBackend::X11) reclaim_x11_keycodes();
    PortalInputOptions portal;
    portal.skipped = report_input_error;
    if (options.portal_retry_s) portal.portal.retry_after = std::chrono::seconds(*options.portal_retry_s);
    return [backend, portal] { return make_input_injector(backend, portal); };
}

// A real backend's worker, which first types `text` and says so with {"event":"typed"}.
void input_thread_typing(const std::function<std::unique_ptr<InputInjector>()>& make, const std::string& text,
                         InputReceiver rx) {
    std::unique_ptr<InputInjector> injector = make();
    {
        InputExecutor executor(*injector, [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); });
        InjectOutcome failed = executor.run(input::Text{text});
        emit_event({{"event", "typed"}, {"error", failed ? nlohmann::json(failed->describe()) : nlohmann::json()}});
    }
    InputWorkerDeps deps;
    deps.make_injector = [&injector] { return std::move(injector); };
    input_worker(std::move(rx), std::move(deps));
}

int run(const Options& options) {
    SetupOptions setup_options;
    if (options.data_dir) setup_options.data_dir = std::filesystem::path(*options.data_dir);
    if (options.instance_bus) setup_options.activation = make_dbus_helper_activation(*options.instance_bus);
    const auto data_dir = setup_options.data_dir ? Result<std::filesystem::path>(*setup_options.data_dir)
                                                 : resolve_data_dir();
    if (data_dir) {
        if (auto ended = claim_helper_instance(*data_dir, setup_options.activation, stderr_line)) return *ended;
    }
    setup_options.port = options.port;
    setup_options.announce = options.announce;
    setup_options.secrets = std::make_shared<NoSecretStore>(options.key_store_wait);
#ifdef MIROVANE_TEST_HOST_DESKTOP
    if (options.system_key_store) setup_options.secrets = make_system_secret_store();
#endif
    if (options.key_store_patience_ms)
        setup_options.key_store_patience = std::chrono::milliseconds(*options.key_store_patience_ms);
    if (options.linux_desktop) {
#ifdef MIROVANE_TEST_HOST_DESKTOP
        setup_options.audio = make_pulse_audio_output();
        setup_options.players = make_mpris_players();
        setup_options.volume = std::make_shared<EndpointVolume>(setup_options.audio);
        setup_options.apps = std::make_shared<apps::AppService>(make_gio_desktop_apps(), make_gtk_app_icons());
#endif
    } else {
        setup_options.volume = std::make_shared<FakeVolume>();
        setup_options.apps = std::make_shared<FakeApps>();
    }
    setup_options.check_crash_log = [] { return check_crash_log(); };
    if (options.bluetooth_bus) {
        setup_options.bluetooth_bus = options.bluetooth_bus;
    } else {
        setup_options.ble_opener = [](ble_peripheral::EventSender) -> boost::asio::awaitable<
                                        ble_peripheral::PResult<std::unique_ptr<ble_peripheral::Peripheral>>> {
            co_return ble_peripheral::layer_error("the test host has no Bluetooth without --bluetooth-bus");
        };
    }
    setup_options.test_updater_settings = [options](SiteUpdaterSettings& s) {
        // Tests never reach the real site: without a site of their own, checks fail at once.
        s.endpoint = update_endpoint(options.update_site.value_or("https://127.0.0.1:9/mirovane"));
        if (options.update_pubkey) s.pubkey = *options.update_pubkey;
        if (options.update_ca) s.test_route.ca_file = *options.update_ca;
        s.test_route.resolve = options.update_resolve;
        if (options.update_trial_limit_ms) s.trial.limit = std::chrono::milliseconds(*options.update_trial_limit_ms);
    };
    if (auto make = real_injector(options)) {
        setup_options.make_injector = make;
        if (options.type_at_start) {
            setup_options.input_thread = [make, text = *options.type_at_start](InputReceiver rx) {
                input_thread_typing(make, text, std::move(rx));
            };
        }
    } else {
        setup_options.input_thread = fake_input_thread;
    }
    return run_console(std::move(setup_options), EndOfInput::Exit);
}

}  // namespace
}  // namespace mirovane

#ifndef MIROVANE_TEST_HOST_DESKTOP
// Becomes the build of this program with the real desktop backends, beside this one.
[[noreturn]] void become_desktop_host(char** argv) {
    const auto desktop = mirovane::own_executable().parent_path() / "mirovane-test-host-desktop";
    ::execv(desktop.c_str(), argv);
    std::fprintf(stderr, "cannot start %s: %s\n", desktop.c_str(), std::strerror(errno));
    std::exit(2);
}
#endif

int main(int argc, char** argv) {
    auto options = mirovane::parse_options(argc, argv);
#ifndef MIROVANE_TEST_HOST_DESKTOP
    if (options && (options->linux_desktop || options->system_key_store)) become_desktop_host(argv);
#endif
    mirovane::raise_open_files_limit();
    mirovane::watch_exit_signals();
    mirovane::keep_update_on_chosen_exit();
    if (!options) {
        std::fprintf(stderr,
                     "usage: mirovane-test-host [--port N] [--data-dir DIR] [--input fake|auto|x11|portal|wlr [--type TEXT]]\n"
                     "         [--portal-retry SECONDS]\n"
                     "         [--desktop fake|linux] [--no-mdns] [--update-site URL] [--update-pubkey BASE64]\n"
                     "         [--update-ca FILE] [--update-resolve HOST:PORT:ADDRESS] [--update-trial-limit MS]\n"
                     "         [--key-store-wait FILE] [--key-store none|system] [--key-store-patience MS]\n"
                     "         [--instance-bus ADDRESS]\n"
                     "         [--bluetooth-bus ADDRESS]\n");
        return 2;
    }
    mirovane::exit_with([&] { return mirovane::run(*options); });
}
