/*
 * The constructor starts a thread that makes the new context its thread-default, queues an idle
 * source that fulfils a promise, and runs the loop. The constructor blocks on that promise, so it
 * returns only once the loop is dispatching. invoke and invoke_and_wait pass jobs to the context
 * through invoke_on, and the destructor stops the loop the same way before joining the thread.
 */
#include "platform/linux/glib/glib_loop.h"

#include <future>

#include "core/thread.h"

namespace mirovane {

GlibLoop::GlibLoop() : context_(g_main_context_new()), loop_(g_main_loop_new(context_, FALSE)) {
    // `running` lives in this frame, so the thread touches it only up to set_value; after that the
    // constructor may return and destroy it.
    std::promise<void> running;
    auto started = running.get_future();
    thread_ = start_thread([this, &running] {
        g_main_context_push_thread_default(context_);
        // Signals that the loop owns its context before anyone queues work on it.
        GSource* idle = g_idle_source_new();
        g_source_set_callback(
            idle, [](gpointer p) -> gboolean {
                static_cast<std::promise<void>*>(p)->set_value();
                return G_SOURCE_REMOVE;
            },
            &running, nullptr);
        g_source_attach(idle, context_);
        g_source_unref(idle);
        g_main_loop_run(loop_);
        // Finish what is already queued (cancelled calls report here) before leaving.
        for (int i = 0; i < 100 && g_main_context_iteration(context_, FALSE); ++i) {
        }
        g_main_context_pop_thread_default(context_);
    });
    started.wait();
}

GlibLoop::~GlibLoop() {
    invoke([this] { g_main_loop_quit(loop_); });
    // Joined before the unrefs because the thread still uses loop_ and context_ until it ends.
    thread_.join();
    g_main_loop_unref(loop_);
    g_main_context_unref(context_);
}

void GlibLoop::invoke(std::function<void()> job) { invoke_on(context_, std::move(job)); }

void invoke_on(GMainContext* context, std::function<void()> job) {
    // Lives until GLib calls the destroy notify below, which deletes it after the job has run.
    auto* heap = new std::function<void()>(std::move(job));
    g_main_context_invoke_full(
        context, G_PRIORITY_DEFAULT,
        [](gpointer p) -> gboolean {
            (*static_cast<std::function<void()>*>(p))();
            return G_SOURCE_REMOVE;
        },
        heap, [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
}

void GlibLoop::invoke_and_wait(std::function<void()> job) {
    // Run inline here, because a queued job could only run after this call returns, and waiting
    // for it would never end.
    if (on_loop_thread()) {
        job();
        return;
    }
    std::promise<void> done;
    auto finished = done.get_future();
    // Capturing by reference works only because this frame waits on `finished` until the job is
    // done.
    invoke([&] {
        job();
        done.set_value();
    });
    finished.wait();
}

}  // namespace mirovane
