#include "imaging/icon_draw_pool.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>

#include "core/thread.h"

namespace mirovane::imaging {

namespace {

using Clock = std::chrono::steady_clock;
using Drawn = Result<std::optional<IconBitmap>>;

// Late results kept for the next request, at most.
constexpr std::size_t kLateResults = 16;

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
    int starting = 0;  // made, not yet waiting for work
    int idle = 0;
    bool stopping = false;

    bool held(const Job& job, Clock::time_point now) const {
        return job.started && now - *job.started >= limits.budget;
    }

    int held_threads(Clock::time_point now) const {
        return static_cast<int>(std::count_if(running.begin(), running.end(),
                                              [&](const auto& entry) { return held(*entry.second, now); }));
    }

    // When the next draw under way becomes held, if any is under way.
    std::optional<Clock::time_point> next_hold(Clock::time_point now) const {
        std::optional<Clock::time_point> next;
        for (const auto& [key, job] : running) {
            if (!job->started || held(*job, now)) continue;
            const auto at = *job->started + limits.budget;
            if (!next || at < *next) next = at;
        }
        return next;
    }

    void keep_late(const std::string& key, Drawn result) {
        if (!late.contains(key) && late.size() >= kLateResults) late.erase(late.begin());
        late.insert_or_assign(key, std::move(result));
    }

    // One drawing thread's life: jobs until idle too long or the pool ends.
    static void serve(const std::shared_ptr<State>& self, const Draw& draw) {
        std::unique_lock lock(self->mutex);
        --self->starting;
        for (;;) {
            ++self->idle;
            const bool has_work = self->work.wait_for(lock, self->limits.idle,
                                                      [&] { return self->stopping || !self->queue.empty(); });
            --self->idle;
            if (!has_work || self->stopping) break;
            auto job = std::move(self->queue.front());
            self->queue.pop_front();
            job->started = Clock::now();
            lock.unlock();
            std::optional<Drawn> result;
            try {
                result.emplace(draw(job->app_id, job->size, self->limits.budget));
            } catch (...) {
                result.emplace(err("the icon could not be drawn"));
            }
            lock.lock();
            self->running.erase(job->key);
            // Only an answer is worth keeping: a draw that failed is simply made again.
            if (job->waiters == 0 && result->ok()) self->keep_late(job->key, *result);
            job->result = std::move(result);
            self->done.notify_all();
        }
        --self->threads;
        self->done.notify_all();
    }

    // Threads for the queued jobs that no idle thread will take, while fewer than
    // `threads` draw unheld and fewer than `most_threads` live.
    void start_threads(Clock::time_point now) {
        while (static_cast<std::size_t>(idle + starting) < queue.size() && threads < limits.most_threads &&
               threads - held_threads(now) < limits.threads) {
            ++threads;
            ++starting;
            spawn_thread([self = shared_from_this()] {
                self->body([&](const Draw& draw) { serve(self, draw); });
            });
        }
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
    // Threads still drawing end on their own; the idle ones (and those about to be) go now.
    state_->done.wait(lock, [&] { return state_->idle == 0 && state_->starting == 0; });
}

int IconDrawPool::threads() const {
    std::lock_guard lock(state_->mutex);
    return state_->threads;
}

Result<std::optional<IconBitmap>> IconDrawPool::draw(const std::string& app_id, int size) {
    const auto self = state_;
    State& s = *self;
    const std::string key = app_id + '\n' + std::to_string(size);
    const auto arrived = Clock::now();
    const auto deadline = arrived + s.limits.budget;
    std::unique_lock lock(s.mutex);
    if (auto late = s.late.find(key); late != s.late.end()) {
        Drawn result = std::move(late->second);
        s.late.erase(late);
        return result;
    }
    std::shared_ptr<Job> job;
    if (auto it = s.running.find(key); it != s.running.end()) {
        job = it->second;
        if (s.held(*job, arrived)) return err("an earlier draw of this icon has not finished");
    } else {
        job = std::make_shared<Job>(Job{key, app_id, size});
        s.queue.push_back(job);
        s.running.emplace(key, job);
        s.work.notify_one();
    }
    ++job->waiters;
    for (;;) {
        // A draw that becomes held frees its place for a new thread: look again then.
        const auto now = Clock::now();
        s.start_threads(now);
        const auto hold = s.next_hold(now);
        const auto until = hold ? std::min(*hold, deadline) : deadline;
        if (s.done.wait_until(lock, until, [&] { return job->result.has_value(); })) break;
        if (Clock::now() >= deadline) break;
    }
    --job->waiters;
    if (job->result) return *job->result;
    if (job->waiters == 0 && !job->started) {
        // Nobody wants it any more: never drawn.
        std::erase(s.queue, job);
        s.running.erase(key);
    }
    return err("the icon was not drawn in time");
}

}  // namespace mirovane::imaging
