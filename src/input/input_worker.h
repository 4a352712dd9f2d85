#pragma once
// The input worker: the one thread that acts on the pointer and keyboard. Setup creates the
// input queue with make_unbounded<InputCommand>(), gives every session a sender and runs
// input_worker on a thread of its own. Commands from all phones run one at a time in
// arrival order; a failure is one "input error: {}" line and the worker goes on.
#include <functional>
#include <memory>
#include <string>

#include "core/unbounded_queue.h"
#include "input/input_command.h"
#include "input/input_executor.h"
#include "platform/input_injector.h"

namespace mirovane {

using InputSender = UnboundedSender<InputCommand>;
using InputReceiver = UnboundedReceiver<InputCommand>;

struct InputWorkerDeps {
    // Called once, on the first command, on the worker thread.
    std::function<std::unique_ptr<InputInjector>()> make_injector;
    // Glide pacing; defaults to std::this_thread::sleep_for.
    SleepFn sleep;
    // Receives each error line without its newline; defaults to one write to stderr.
    std::function<void(const std::string&)> report;
};

// Returns once every sender is gone and the queue is drained, after releasing the keys that
// are still held. A panic inside ends only this thread.
void input_worker(InputReceiver rx, InputWorkerDeps deps);

// The error line for a failed command, without the newline.
std::string input_error_line(const InjectionError& e);
// Writes that line to standard error, as the worker does.
void report_input_error(const InjectionError& e);

}  // namespace mirovane
