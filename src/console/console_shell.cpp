#include "console/console_shell.h"

#include <chrono>
#include <condition_variable>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "app/helper_program.h"
#include "app/runtime.h"
#include "config/asset_table.h"
#include "core/thread.h"
#include "console/event_output.h"
#include "desktop/headless_desktop.h"
#include "platform/pair_prompt.h"
#include "platform/popover_window.h"
#include "startup/program.h"

namespace mirovane {
namespace {

class PrintedPopover : public Popover, public PairPrompt {
public:
    void show_near_tray() override { emit_event({{"event", "show_popover"}}); }
    void fit_height(double) override {}
    void notify_pair_request(const std::string& name) override {
        emit_event({{"event", "notify"},
                    {"title", name + " wants to pair"},
                    {"body", "Open Mirovane in the system tray to allow or deny."}});
    }
};

void answer_line(const nlohmann::json& tag, const Result<std::string>& answer) {
    std::string line = "{\"tag\":" + tag.dump() + ",";
    if (answer) {
        line += "\"ok\":" + answer.value() + "}";
    } else {
        line += "\"err\":" + nlohmann::json(answer.error()).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "}";
    }
    emit_line(line);
}

// Calls handed to the event loop and not answered yet, so that the end of input lets the
// asynchronous answers out before the program ends.
class Outstanding {
public:
    void begin() {
        std::lock_guard lock(mutex_);
        ++count_;
    }
    void end() {
        std::lock_guard lock(mutex_);
        --count_;
        idle_.notify_all();
    }
    void drain(std::chrono::seconds limit) {
        std::unique_lock lock(mutex_);
        idle_.wait_for(lock, limit, [&] { return count_ == 0; });
    }

private:
    std::mutex mutex_;
    std::condition_variable idle_;
    int count_ = 0;
};

constexpr auto kDrainLimit = std::chrono::seconds(10);

// Reads page calls from standard input and hands them to the event loop. Every line gets
// exactly one answer line, a line that is not a command included.
void read_commands(const std::shared_ptr<HeadlessDesktop>& desktop, EndOfInput end_of_input) {
    auto outstanding = std::make_shared<Outstanding>();
    std::string line;
    while (std::getline(std::cin, line)) {
        if (line.empty()) continue;
        if (line == "quit") break;
        nlohmann::json request = nlohmann::json::parse(line, nullptr, false);
        nlohmann::json tag = request.is_object() ? request.value("tag", nlohmann::json()) : nlohmann::json();
        if (!request.is_object() || !request.contains("cmd") || !request["cmd"].is_string()) {
            answer_line(tag, err("invalid command line: expected {\"tag\":T,\"cmd\":\"NAME\",\"args\":{...}}"));
            continue;
        }
        PageCall call;
        call.name = request["cmd"].get<std::string>();
        call.args = request.value("args", nlohmann::json::object());
        call.window = "main";
        call.respond = [tag, outstanding](Result<std::string> answer) {
            answer_line(tag, answer);
            outstanding->end();
        };
        outstanding->begin();
        desktop->post([desktop, call = std::move(call)]() mutable { desktop->call_command(std::move(call)); });
    }
    if (end_of_input == EndOfInput::KeepRunning && std::cin.eof()) return;
    outstanding->drain(kDrainLimit);
    desktop->exit(0);
}

}  // namespace

int run_console(SetupOptions setup_options, EndOfInput end_of_input) {
    // Shared with the input reader, which may still run while the program ends.
    auto desktop = std::make_shared<HeadlessDesktop>();
    desktop->autostart = setup_options.autostart;
    // Its threads start in setup, once the panic hook is in place.
    auto runtime = std::make_shared<SharedRuntime>(0, 4, SharedRuntime::Start::InSetup);
    auto app = std::make_shared<App>();
    auto window = std::make_shared<PrintedPopover>();
    app->services.popover = window;
    setup_options.pair_prompt = window;

    auto port = std::make_shared<std::uint16_t>(setup_options.port);
    auto told = std::move(setup_options.on_listening);
    setup_options.on_listening = [port, told](std::uint16_t p) {
        *port = p;
        if (told) told(p);
    };

    auto parts = helper_program(app, runtime, std::move(setup_options), [desktop, port, end_of_input](DesktopApp&) {
        emit_event({{"event", "ready"}, {"port", *port}});
        spawn_thread([desktop, end_of_input] { read_commands(desktop, end_of_input); });
    });
    return run_program(*desktop, std::move(parts), embedded_assets());
}

}  // namespace mirovane
