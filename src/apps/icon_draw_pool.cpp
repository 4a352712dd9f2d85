/*
 * Runs icon draws on a small pool of threads and lets callers wait for them up to a time limit.
 * Callers asking for the same app id and size share one job through the running map. A job that
 * every waiter gave up on is still finished, and its result waits in the late map for the next
 * caller with that key, once. Threads start on demand up to a limit and leave after an idle spell.
 * All state lives in a shared State that drawing threads hold, so it outlives the pool object.
 */
#include "apps/icon_draw_pool.h"

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>

#include "core/thread.h"

namespace mirovane::apps {

namespace {

using Clock = std::chrono::steady_clock;
using Drawn = Result<std::optional<IconBitmap>>;

// Late results kept for the next request, at most.
constexpr std::size_t kLateResults = 16;

// waiters counts callers blocked on the job right now. started is set when a thread takes it,
// which tells an abandoned job still in the queue from one being drawn.
struct Job {
    std::string key;
    std::string app_id;
    int size = 0;
    int waiters = 0;
    std::optional<Clock::time_point> started;
    std::optional<Drawn> result;
};

}  // namespace

struct IconDrawPool::State : std::enable_shared_from_this<State> {
    ThreadBody body;
    Limits limits;
    mutable std::mutex mutex;
    std::condition_variable work;  // drawing threads: a job or the end
    std::condition_variable done;  // callers: a result; the destructor: idle threads gone
    std::deque<std::shared_ptr<Job>> queue;
    std::map<std::string, std::shared_ptr<Job>> running;  // queued or drawing, by key
    std::map<std::string, Drawn> late;
    int threads = 0;
    int idle = 0;
    bool stopping = false;

    void keep_late(const std::string& key, Drawn result) {
        // When the map is full, the entry with the smallest key goes, by map order rather than
        // age; replacing a key already there removes nothing.
        if (!late.contains(key) && late.size() >= kLateResults) late.erase(late.begin());
        late.insert_or_assign(key, std::move(result));
    }

    // One drawing thread's life: jobs until idle too long or the pool ends.
    static void serve(const std::shared_ptr<State>& self, const Draw& draw) {
        std::unique_lock lock(self->mutex);
        for (;;) {
            ++self->idle;
            // wait_for returns false only on a timeout with no work and no stop, so an idle thread
            // leaves after limits.idle.
            const bool has_work = self->work.wait_for(lock, self->limits.idle,
                                                      [&] { return self->stopping || !self->queue.empty(); });
            --self->idle;
            if (!has_work || self->stopping) break;
            auto job = std::move(self->queue.front());
            self->queue.pop_front();
            job->started = Clock::now();
            // The draw runs without the lock, so other callers can queue and wait in the meantime.
            lock.unlock();
            std::optional<Drawn> result;
            try {
                result.emplace(draw(job->app_id, job->size));
            } catch (...) {
                result.emplace(err("the icon could not be drawn"));
            }
            lock.lock();
            self->running.erase(job->key);
            // The result is stored for later only when nobody is waiting at this moment; waiting
            // callers read it from the job itself.
            if (job->waiters == 0) self->keep_late(job->key, *result);
            job->result = std::move(result);
            self->done.notify_all();
        }
        --self->threads;
        self->done.notify_all();
    }

    void start_thread_if_needed() {
        // A thread starts only when queued jobs outnumber idle threads and the limit allows it:
        // with 2 idle threads and 2 queued jobs, none starts.
        if (static_cast<std::size_t>(idle) >= queue.size() || threads >= limits.threads) return;
        ++threads;
        spawn_thread([self = shared_from_this()] {
            // The thread holds State through self, so a pool destroyed mid-draw leaves State alive
            // until the thread ends. body hands serve the Draw to use.
            self->body([&](const Draw& draw) { serve(self, draw); });
        });
    }
};

IconDrawPool::IconDrawPool(ThreadBody body) : IconDrawPool(std::move(body), Limits{}) {}

IconDrawPool::IconDrawPool(ThreadBody body, Limits limits) : state_(std::make_shared<State>()) {
    state_->body = std::move(body);
    state_->limits = limits;
}

IconDrawPool::~IconDrawPool() {
    std::unique_lock lock(state_->mutex);
    state_->stopping = true;
    state_->work.notify_all();
    // Threads still drawing end on their own; the idle ones go now.
    state_->done.wait(lock, [&] { return state_->idle == 0; });
}

int IconDrawPool::threads() const {
    std::lock_guard lock(state_->mutex);
    return state_->threads;
}

Result<std::optional<IconBitmap>> IconDrawPool::draw(const std::string& app_id, int size) {
    const auto self = state_;
    State& s = *self;
    // Size is part of the key, so each size of one app gets its own job and its own late result.
    const std::string key = app_id + '\n' + std::to_string(size);
    const auto now = Clock::now();
    std::unique_lock lock(s.mutex);
    // A late result goes to one caller only and is removed.
    if (auto late = s.late.find(key); late != s.late.end()) {
        Drawn result = std::move(late->second);
        s.late.erase(late);
        return result;
    }
    std::shared_ptr<Job> job;
    if (auto it = s.running.find(key); it != s.running.end()) {
        job = it->second;
        // A shared job that has been drawing longer than the wait limit is refused at once. With a
        // 2 s limit, for example, a draw started 3 s earlier is not waited on again.
        if (job->started && now - *job->started > s.limits.wait)
            return err("an earlier draw of this icon has not finished");
    } else {
        job = std::make_shared<Job>(Job{key, app_id, size});
        s.queue.push_back(job);
        s.running.emplace(key, job);
        s.start_thread_if_needed();
        s.work.notify_one();
    }
    ++job->waiters;
    // The deadline counts from the time taken on entry, before the lock was acquired.
    s.done.wait_until(lock, now + s.limits.wait, [&] { return job->result.has_value(); });
    --job->waiters;
    if (job->result) return *job->result;
    // Only the last waiter withdraws a job that no thread has taken. A job already started runs
    // on, and its result goes to late.
    if (job->waiters == 0 && !job->started) {
        // Nobody wants it any more: never drawn.
        std::erase(s.queue, job);
        s.running.erase(key);
    }
    return err("the icon was not drawn in time");
}

}  // namespace mirovane::apps
