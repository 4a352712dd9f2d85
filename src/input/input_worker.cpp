#include "input/input_worker.h"

#include <cstdio>
#include <optional>
#include <thread>

#include "core/panic.h"
#include "core/stderr_line.h"

namespace mirovane {

std::string input_error_line(const InjectionError& e) { return "input error: " + e.describe(); }

void report_input_error(const InjectionError& e) { stderr_line(input_error_line(e)); }

void input_worker(InputReceiver rx, InputWorkerDeps deps) {
    if (!deps.sleep) deps.sleep = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
    if (!deps.report) {
        deps.report = [](const std::string& line) { stderr_line(line); };
    }
    // Linux timers already have fine resolution; nothing to raise before the loop.
    std::unique_ptr<InputInjector> injector;
    std::optional<InputExecutor> executor;
    run_guarded([&] {
        while (auto cmd = rx.recv()) {
            if (!executor) {
                if (!deps.make_injector) panic("the input worker has no injector factory");
                injector = deps.make_injector();
                if (!injector) panic("the input injector factory returned nothing");
                executor.emplace(*injector, deps.sleep);
            }
            if (auto e = executor->run(*cmd)) deps.report(input_error_line(*e));
        }
        if (executor) executor->release_held_keys();
    });
}

}  // namespace mirovane
