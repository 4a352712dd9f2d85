#include "core/shutdown.h"

#include <pthread.h>
#include <signal.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <exception>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "core/panic.h"
#include "core/thread.h"

namespace mirovane {
namespace {

struct Registry {
    std::mutex mutex;
    std::vector<std::pair<std::string, std::function<void()>>> steps;
    bool ran = false;
    // Held while the exit request is called, so that it is not replaced under the call.
    std::mutex request_mutex;
    std::function<void(int)> exit_request;
    bool desktop_running = false;  // a request is set and the desktop's run has not ended
    std::function<void()> chosen_exit;
    bool chosen_exit_ran = false;
};

Registry& registry() {
    // Never destroyed: steps may still be registered by threads while the process ends.
    static auto* r = new Registry;
    return *r;
}

void report(const std::string& name, const char* what) {
    std::fprintf(stderr, "shutdown step %s failed: %s\n", name.c_str(), what);
    std::fflush(stderr);
}

}  // namespace

void on_shutdown(std::string name, std::function<void()> step) {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    if (!r.ran) r.steps.emplace_back(std::move(name), std::move(step));
}

void run_shutdown_steps() {
    auto& r = registry();
    std::vector<std::pair<std::string, std::function<void()>>> steps;
    {
        std::lock_guard lock(r.mutex);
        if (r.ran) return;
        r.ran = true;
        steps.swap(r.steps);
    }
    for (auto it = steps.rbegin(); it != steps.rend(); ++it) {
        bool finished = run_guarded([&] {
            try {
                it->second();
            } catch (const std::exception& e) {
                report(it->first, e.what());
            } catch (...) {
                report(it->first, "unknown failure");
            }
        });
        if (!finished) report(it->first, "panicked");
    }
}

void flush_output() {
    std::fflush(stdout);
    std::fflush(stderr);
}

void set_exit_request(std::function<void(int)> request) {
    auto& r = registry();
    std::lock_guard lock(r.request_mutex);
    r.desktop_running = static_cast<bool>(request);
    r.exit_request = std::move(request);
}

void clear_exit_request() {
    auto& r = registry();
    std::lock_guard lock(r.request_mutex);
    r.desktop_running = false;
    r.exit_request = [](int) {};
}

bool request_exit(int code, const std::function<void()>& first) {
    auto& r = registry();
    std::lock_guard lock(r.request_mutex);
    if (!r.desktop_running) return false;
    if (first) first();
    r.exit_request(code);
    return true;
}

void on_chosen_exit(std::function<void()> step) {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    r.chosen_exit = std::move(step);
}

void run_chosen_exit_step() {
    auto& r = registry();
    // A second caller (the signal watcher and the exit path at once) waits for the step to
    // have run: the process must not end in its middle.
    static std::mutex running;
    std::lock_guard one_at_a_time(running);
    std::function<void()> step;
    {
        std::lock_guard lock(r.mutex);
        if (r.chosen_exit_ran) return;
        r.chosen_exit_ran = true;
        step = std::move(r.chosen_exit);
    }
    if (!step) return;
    if (!run_guarded([&] {
            try {
                step();
            } catch (const std::exception& e) {
                report("chosen exit", e.what());
            }
        }))
        report("chosen exit", "panicked");
}

namespace {

pthread_t watcher_thread;

// Threads that libraries start before main (the JavaScript engine starts one as it loads)
// do not carry the blocked mask: a signal delivered to one of them is handed on to the
// watcher, which has it blocked and waits for it.
void forward_to_watcher(int signal) { pthread_kill(watcher_thread, signal); }

}  // namespace

void watch_exit_signals(std::chrono::milliseconds grace) {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    std::thread watcher = start_thread([set, grace] {
        int received = 0;
        sigwait(&set, &received);
        bool asked = false;
        {
            auto& r = registry();
            std::lock_guard lock(r.request_mutex);
            if (r.exit_request) {
                r.exit_request(0);
                asked = true;
            }
        }
        if (!asked) {
            run_chosen_exit_step();
            run_shutdown_steps();
            flush_output();
            std::_Exit(0);
        }
        // The exit path is under way. A second signal means the user wants out now; an exit
        // that has not ended by the grace waits on something that may never answer.
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(grace);
        timespec limit{static_cast<time_t>(seconds.count()),
                       static_cast<long>(std::chrono::nanoseconds(grace - seconds).count())};
        int again = -1;
        do {
            again = sigtimedwait(&set, nullptr, &limit);
        } while (again < 0 && errno == EINTR);
        if (again < 0) {
            std::fprintf(stderr, "the helper did not stop within %lld ms; ending it now\n",
                         static_cast<long long>(grace.count()));
        } else {
            received = again;
        }
        // Not the shutdown steps: one may wait on what holds the exit up.
        run_chosen_exit_step();
        flush_output();
        std::_Exit(128 + received);
    });
    watcher_thread = watcher.native_handle();
    watcher.detach();
    struct sigaction forward {};
    forward.sa_handler = forward_to_watcher;
    sigemptyset(&forward.sa_mask);
    forward.sa_flags = SA_RESTART;
    sigaction(SIGINT, &forward, nullptr);
    sigaction(SIGTERM, &forward, nullptr);
}

}  // namespace mirovane
