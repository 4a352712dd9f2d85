/*
 * Runs the desktop framework with no display. run stores the config, builds the page bridge, calls
 * setup, then runs posted tasks on the calling thread until an exit is asked for and the queue is
 * empty. post, exit and the waits share one mutex and condition variable: tasks posted after an
 * exit are dropped, while tasks already queued still run. A close request from the page becomes a
 * CloseRequested window event.
 */
#include "desktop/headless_desktop.h"

#include "desktop/framework_commands.h"
#include "core/panic.h"

namespace mirovane {

void HeadlessDesktop::add_service(DesktopService service) {
    services_.push_back(service);
}

void HeadlessDesktop::on_setup(SetupHandler handler) {
    setup_ = std::move(handler);
}

void HeadlessDesktop::on_window_event(WindowEventHandler handler) {
    window_event_ = std::move(handler);
}

void HeadlessDesktop::on_command(CommandHandler handler) {
    command_ = std::move(handler);
}

Result<int> HeadlessDesktop::run(AppConfig config) {
    config_ = std::move(config);
    // The public autostart member is read here, so it must be set before run.
    bridge_ = make_desktop_bridge(*this, config_.access, command_, services_, autostart, [this](std::string_view label) {
        send_window_event({std::string(label), WindowEvent::Kind::CloseRequested});
    });
    if (setup_) {
        Result<void> ready = setup_(*this);
        if (!ready) panic("Failed to setup app: " + ready.error());
    }
    while (auto task = next_task()) task();
    std::lock_guard lock(mutex_);
    // exit_code_ is set here, since next_task returns nothing only after an exit.
    return *exit_code_;
}

std::function<void()> HeadlessDesktop::next_task() {
    std::unique_lock lock(mutex_);
    wake_.wait(lock, [&] { return exit_code_ || !tasks_.empty(); });
    if (tasks_.empty()) return {};
    auto task = std::move(tasks_.front());
    tasks_.pop_front();
    return task;
}

bool HeadlessDesktop::run_until(const std::function<bool()>& finished) {
    for (;;) {
        {
            std::lock_guard lock(mutex_);
            if (exit_code_) return false;
        }
        if (finished()) return true;
        // next_task blocks until a task or an exit arrives; after an exit, the next pass returns
        // false.
        if (auto task = next_task()) task();
    }
}

void HeadlessDesktop::post(std::function<void()> task) {
    std::lock_guard lock(mutex_);
    if (exit_code_) return;
    tasks_.push_back(std::move(task));
    wake_.notify_one();
}

void HeadlessDesktop::exit(int code) {
    std::lock_guard lock(mutex_);
    // Only the first exit code counts; later calls only wake the loop.
    if (!exit_code_) exit_code_ = code;
    wake_.notify_one();
}

Result<void> HeadlessDesktop::hide_window(std::string_view label) {
    // Only the configured window's label exists here, and hiding it has no effect.
    if (label != config_.window.label) return err("no window " + std::string(label));
    return {};
}

std::shared_ptr<PopoverWindow> HeadlessDesktop::window(std::string_view label) {
    return label == config_.window.label ? main_window : nullptr;
}

void HeadlessDesktop::send_window_event(const WindowEvent& event) {
    if (window_event_) window_event_(*this, event);
}

void HeadlessDesktop::call_command(PageCall call) {
    // Before run has built the bridge, every call answers "not found".
    if (!bridge_) {
        if (call.respond) call.respond(err(command_not_found_text(call.name)));
        return;
    }
    bridge_->handle(std::move(call));
}

}  // namespace mirovane
