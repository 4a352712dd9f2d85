// The helper with a headless desktop, driven through standard input and output: page
// commands in, answers and desktop effects out, one JSON object per line. The real setup
// and services run behind it; only the desktop and (by default) the input backend are
// stand-ins that print what they would have done.
#include <atomic>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "app/runtime.h"
#include "app/setup.h"
#include "commands/dispatch.h"
#include "commands/updates.h"
#include "config/asset_table.h"
#include "input/input_executor.h"
#include "platform/fake/fake_apps.h"
#include "platform/fake/fake_desktop.h"
#include "platform/fake/fake_input_injector.h"
#include "platform/fake/fake_volume.h"
#include "platform/input_injector.h"
#include "platform/pair_prompt.h"
#include "platform/popover_window.h"
#include "platform/secret_store.h"
#include "startup/crash_log.h"
#include "startup/program.h"
#include "state/app_state.h"
#include "test_host/event_output.h"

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

class PrintedPopover : public PopoverWindow, public PairPrompt {
public:
    void show_near_tray() override { emit_event({{"event", "show_popover"}}); }
    void fit_height(double) override {}
    void notify_pair_request(const std::string& name) override {
        emit_event({{"event", "notify"},
                    {"title", name + " wants to pair"},
                    {"body", "Open Mirovane in the system tray to allow or deny."}});
    }
};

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

void answer_line(const nlohmann::json& tag, const CommandAnswer& answer) {
    std::string line = "{\"tag\":" + tag.dump() + ",";
    if (answer) {
        line += "\"ok\":" + answer.value() + "}";
    } else {
        line += "\"err\":" + nlohmann::json(answer.error()).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "}";
    }
    emit_line(line);
}

// Reads page calls from standard input and hands them to the event loop.
void read_commands(HeadlessDesktop& desktop) {
    std::string line;
    while (std::getline(std::cin, line)) {
        if (line.empty()) continue;
        if (line == "quit") break;
        nlohmann::json request = nlohmann::json::parse(line, nullptr, false);
        if (request.is_discarded() || !request.is_object() || !request.contains("cmd") || !request["cmd"].is_string()) {
            emit_event({{"event", "bad_request"}, {"line", line}});
            continue;
        }
        nlohmann::json tag = request.value("tag", nlohmann::json());
        PageCall call;
        call.name = request["cmd"].get<std::string>();
        call.args = request.value("args", nlohmann::json::object());
        call.window = "main";
        call.respond = [tag](Result<std::string> answer) { answer_line(tag, answer); };
        desktop.post([&desktop, call = std::move(call)]() mutable { desktop.call_command(std::move(call)); });
    }
    desktop.exit(0);
}

int run(const Options& options) {
    HeadlessDesktop desktop;
    auto runtime = std::make_shared<SharedRuntime>();
    auto app = std::make_shared<App>();
    auto window = std::make_shared<PrintedPopover>();
    app->services.popover = window;

    SetupOptions setup_options;
    if (options.data_dir) setup_options.data_dir = std::filesystem::path(*options.data_dir);
    setup_options.port = options.port;
    setup_options.announce = options.announce;
    setup_options.secrets = std::make_shared<NoSecretStore>();
    setup_options.pair_prompt = window;
    setup_options.volume = std::make_shared<FakeVolume>();
    setup_options.apps = std::make_shared<FakeApps>();
    setup_options.check_crash_log = [] { return check_crash_log(); };
    if (options.x11_input) {
        setup_options.make_injector = [] { return make_x11_input_injector(); };
    } else {
        setup_options.input_thread = fake_input_thread;
    }
    auto port = std::make_shared<std::uint16_t>(options.port);
    setup_options.on_listening = [port](std::uint16_t p) { *port = p; };

    ProgramParts parts{
        .updates = ManagedValue::of(std::make_shared<Updates>()),
        .setup =
            [&, setup_options](DesktopApp& d) mutable -> Result<void> {
                auto ready = setup(d, app, *runtime, std::move(setup_options));
                if (!ready) return ready;
                emit_event({{"event", "ready"}, {"port", *port}});
                std::thread([&desktop] { run_guarded([&] { read_commands(desktop); }); }).detach();
                return {};
            },
        .on_window_event = [](DesktopApp&, const WindowEvent&) {},
        .dispatch_command =
            [app](DesktopApp&, PageCall& call) {
                return dispatch_command(app, CommandCall{call.name, call.args, call.window == "main"}, call.respond);
            },
    };
    return run_program(desktop, std::move(parts), embedded_assets());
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
