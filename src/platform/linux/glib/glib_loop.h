#pragma once
// A GLib main loop on a thread of its own, with its own main context: every D-Bus object
// and signal subscription made from a job it runs is dispatched on that thread, apart from
// whatever main loop the rest of the process runs.
#include <glib.h>

#include <functional>
#include <memory>
#include <thread>

namespace mirovane {

// Runs `job` on the thread that runs `context` (at once when called there). Any thread.
void invoke_on(GMainContext* context, std::function<void()> job);

class GlibLoop {
public:
    GlibLoop();
    // Quits the loop and joins the thread. Must not run on the loop's own thread.
    ~GlibLoop();
    GlibLoop(const GlibLoop&) = delete;
    GlibLoop& operator=(const GlibLoop&) = delete;

    // Runs `job` on the loop thread (at once when called there).
    void invoke(std::function<void()> job);
    // Runs `job` on the loop thread and waits for it.
    void invoke_and_wait(std::function<void()> job);
    bool on_loop_thread() const { return std::this_thread::get_id() == thread_.get_id(); }
    // The loop's context, for sources that must run on its thread.
    GMainContext* context() const { return context_; }

private:
    GMainContext* context_;
    GMainLoop* loop_;
    std::thread thread_;
};

}  // namespace mirovane
