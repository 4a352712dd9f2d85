#include "startup/program.h"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <optional>

#include "startup/crash_log.h"
#include "startup/restart.h"
#include "core/shutdown.h"

namespace mirovane {
namespace {

struct ThreadJob {
    std::function<void()> body;
    bool finished = false;
};

void* thread_main(void* arg) {
    auto* job = static_cast<ThreadJob*>(arg);
    // A library exception escaping the thread is reported like a panic.
    job->finished = run_guarded([&] { job->body(); });
    return nullptr;
}

}  // namespace

Result<bool> run_on_thread_with_stack(std::size_t stack_bytes, std::function<void()> body) {
    ThreadJob job{std::move(body)};
    pthread_attr_t attr;
    if (int rc = pthread_attr_init(&attr); rc != 0) return err(std::strerror(rc));
    int rc = pthread_attr_setstacksize(&attr, stack_bytes);
    pthread_t thread;
    if (rc == 0) rc = pthread_create(&thread, &attr, thread_main, &job);
    pthread_attr_destroy(&attr);
    if (rc != 0) return err(std::strerror(rc));
    pthread_join(thread, nullptr);
    return job.finished;
}

int run_program(DesktopBuilder& desktop, ProgramParts parts, AssetTable assets) {
    install_panic_hook();

    desktop.add_service(DesktopService::Positioner);
    desktop.add_service(DesktopService::Notification);
    desktop.add_service(DesktopService::Updater);
    desktop.add_service(DesktopService::Autostart);
    desktop.on_setup(std::move(parts.setup));
    desktop.on_window_event(std::move(parts.on_window_event));
    desktop.on_command(std::move(parts.dispatch_command));

    std::optional<AppConfig> config;
    auto built = run_on_thread_with_stack(parts.config_stack_bytes, [&] {
        config.emplace(parts.build_config(std::move(assets)));
    });
    if (!built) panic("unable to create thread with 8MiB stack: " + built.error());
    if (!*built) {
        std::fputs("building the generated configuration panicked\n", stderr);
        std::fflush(stderr);
        return 101;
    }

    // The exit request that setup registers refers to this desktop: it ends with the run,
    // also when setup panics, while the desktop is still there.
    struct EndsWithTheRun {
        ~EndsWithTheRun() { clear_exit_request(); }
    } exit_request_scope;
    auto ran = desktop.run(std::move(*config));
    if (!ran) panic("failed to start Mirovane helper: " + ran.error());
    return *ran;
}

void exit_with(const std::function<int()>& body) {
    int code = kPanicExitCode;
    run_guarded([&] { code = body(); });
    clear_exit_request();
    // Ended by choice, not by a panic: an update on trial stays.
    if (code != kPanicExitCode) run_chosen_exit_step();
    run_shutdown_steps();
    restart_if_requested();
    flush_output();
    std::_Exit(code);
}

}  // namespace mirovane
