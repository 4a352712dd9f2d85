#pragma once
// A headless desktop framework: no windows, an event loop of posted tasks. It records
// what the builder was given, in order, so tests can check the entry's sequence; it can be
// told to fail at start. Also the framework of the console shell, where there is no display.
// Page calls go through the same bridge and access list as in the real shell.
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "bridge/framework_commands.h"
#include "bridge/page_bridge.h"
#include "core/panic.h"
#include "platform/autostart.h"
#include "platform/desktop.h"
#include "platform/state_registry.h"

namespace mirovane {

class HeadlessDesktop final : public DesktopBuilder, public DesktopApp {
public:
    struct Step {
        enum class Kind { Service, State, SetupHandler, WindowEventHandler, CommandHandler };
        Kind kind;
        std::optional<DesktopService> service;
        std::optional<std::type_index> state;
        bool operator==(const Step&) const = default;
    };

    // Test controls.
    std::optional<std::string> fail_start;  // `run` returns this error without building
    std::vector<Step> steps;
    std::vector<std::string> hidden;        // labels passed to hide_window
    std::shared_ptr<Autostart> autostart;   // the start-at-login service, when it is added
    std::shared_ptr<PopoverWindow> main_window;  // what window("main") finds
    int setup_calls = 0;
    int run_calls = 0;

    // Builder.
    void add_service(DesktopService service) override {
        steps.push_back({Step::Kind::Service, service, std::nullopt});
        services_.push_back(service);
    }
    void add_state(std::type_index type, std::shared_ptr<void> value) override {
        steps.push_back({Step::Kind::State, std::nullopt, type});
        register_state(type, std::move(value));
    }
    using DesktopBuilder::add_state;
    void on_setup(SetupHandler handler) override {
        steps.push_back({Step::Kind::SetupHandler, std::nullopt, std::nullopt});
        setup_ = std::move(handler);
    }
    void on_window_event(WindowEventHandler handler) override {
        steps.push_back({Step::Kind::WindowEventHandler, std::nullopt, std::nullopt});
        window_event_ = std::move(handler);
    }
    void on_command(CommandHandler handler) override {
        steps.push_back({Step::Kind::CommandHandler, std::nullopt, std::nullopt});
        command_ = std::move(handler);
    }

    Result<int> run(AppConfig config) override {
        ++run_calls;
        if (fail_start) return err(*fail_start);
        config_ = std::move(config);
        make_bridge();
        if (setup_) {
            ++setup_calls;
            Result<void> ready = setup_(*this);
            if (!ready) panic("Failed to setup app: " + ready.error());
        }
        for (;;) {
            std::function<void()> task;
            {
                std::unique_lock lock(mutex_);
                wake_.wait(lock, [&] { return exit_code_ || !tasks_.empty(); });
                if (tasks_.empty()) return *exit_code_;
                task = std::move(tasks_.front());
                tasks_.pop_front();
            }
            task();
        }
    }

    // Application.
    using DesktopApp::manage;
    bool manage(std::type_index type, std::shared_ptr<void> value) override {
        return register_state(type, std::move(value));
    }
    std::shared_ptr<void> managed(std::type_index type) const override { return state_.get(type); }
    void post(std::function<void()> task) override {
        std::lock_guard lock(mutex_);
        if (exit_code_) return;
        tasks_.push_back(std::move(task));
        wake_.notify_one();
    }
    void exit(int code) override {
        std::lock_guard lock(mutex_);
        if (!exit_code_) exit_code_ = code;
        wake_.notify_one();
    }
    Result<void> hide_window(std::string_view label) override {
        if (label != config_.window.label) return err("no window " + std::string(label));
        hidden.emplace_back(label);
        return {};
    }
    std::shared_ptr<PopoverWindow> window(std::string_view label) override {
        return label == config_.window.label ? main_window : nullptr;
    }
    const AppConfig& config() const override { return config_; }

    // Drive the handlers as the framework would (event-loop thread).
    void send_window_event(const WindowEvent& event) {
        if (window_event_) window_event_(*this, event);
    }
    // A page call, through the bridge as the framework does it (event-loop thread).
    void call_command(PageCall call) {
        if (!bridge_) {
            if (call.respond) call.respond(err(command_not_found_text(call.name)));
            return;
        }
        bridge_->handle(std::move(call));
    }

private:
    bool register_state(std::type_index type, std::shared_ptr<void> value) { return state_.add(type, std::move(value)); }

    void make_bridge() {
        bridge_ = make_desktop_bridge(*this, config_.access, command_, services_, autostart, [this](std::string_view label) {
            send_window_event({std::string(label), WindowEvent::Kind::CloseRequested});
        });
    }

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> tasks_;
    std::optional<int> exit_code_;
    StateRegistry state_;
    std::vector<DesktopService> services_;
    std::unique_ptr<PageBridge> bridge_;
    SetupHandler setup_;
    WindowEventHandler window_event_;
    CommandHandler command_;
    AppConfig config_;
};

}  // namespace mirovane
