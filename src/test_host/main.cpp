// The helper for tests: the console shell with no credential store, recording volume and
// apps services, and (by default) an input backend that prints every command it carries
// out instead of injecting it.
#include <charconv>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "app/setup.h"
#include "console/console_shell.h"
#include "console/event_output.h"
#include "input/input_executor.h"
#include "platform/fake/fake_apps.h"
#include "platform/fake/fake_input_injector.h"
#include "platform/fake/fake_volume.h"
#include "platform/input_injector.h"
#include "platform/secret_store.h"
#include "startup/crash_log.h"
#include "startup/program.h"
#include "state/app_state.h"

namespace mirovane {
namespace {

struct Options {
    std::uint16_t port = kHelperPort;
    std::optional<std::string> data_dir;
    bool x11_input = false;
    bool announce = true;
};

std::optional<Options> parse_options(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        auto next = [&]() -> std::optional<std::string_view> {
            if (i + 1 >= argc) return std::nullopt;
            return std::string_view(argv[++i]);
        };
        if (arg == "--port") {
            auto v = next();
            unsigned port = 0;
            if (!v || std::from_chars(v->data(), v->data() + v->size(), port).ec != std::errc{} || port > 65535)
                return std::nullopt;
            o.port = static_cast<std::uint16_t>(port);
        } else if (arg == "--data-dir") {
            auto v = next();
            if (!v) return std::nullopt;
            o.data_dir = std::string(*v);
        } else if (arg == "--input") {
            auto v = next();
            if (!v || (*v != "fake" && *v != "x11")) return std::nullopt;
            o.x11_input = *v == "x11";
        } else if (arg == "--no-mdns") {
            o.announce = false;
        } else {
            return std::nullopt;
        }
    }
    return o;
}

// No credential store: the identity key lives in the data folder's file.
class NoSecretStore : public SecretStore {
public:
    SecretLookup read(std::string_view, std::string_view) override {
        return {SecretLookup::Status::Unavailable, {}, "no credential store in the test host"};
    }
    Result<void> write(std::string_view, std::string_view, std::string_view, std::span<const std::uint8_t>) override {
        return err("no credential store in the test host");
    }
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

int run(const Options& options) {
    SetupOptions setup_options;
    if (options.data_dir) setup_options.data_dir = std::filesystem::path(*options.data_dir);
    setup_options.port = options.port;
    setup_options.announce = options.announce;
    setup_options.secrets = std::make_shared<NoSecretStore>();
    setup_options.volume = std::make_shared<FakeVolume>();
    setup_options.apps = std::make_shared<FakeApps>();
    setup_options.check_crash_log = [] { return check_crash_log(); };
    if (options.x11_input) {
        setup_options.make_injector = [] { return make_x11_input_injector(); };
    } else {
        setup_options.input_thread = fake_input_thread;
    }
    return run_console(std::move(setup_options), EndOfInput::Exit);
}

}  // namespace
}  // namespace mirovane

int main(int argc, char** argv) {
    auto options = mirovane::parse_options(argc, argv);
    if (!options) {
        std::fprintf(stderr, "usage: mirovane-test-host [--port N] [--data-dir DIR] [--input fake|x11] [--no-mdns]\n");
        return 2;
    }
    mirovane::exit_with([&] { return mirovane::run(*options); });
}
