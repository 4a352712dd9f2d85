#pragma once
// Icons drawn on threads of the pool's own. A draw can block for good (an icon file on a
// stalled mount, a renderer that crawls) and nothing can interrupt it, so a draw holds
// only its own thread and its own callers: every caller waits at most the time budget, a
// job whose callers all gave up before it started is dropped, and a thread whose draw has
// run past the budget is held: it no longer counts among the threads that draw, and
// another thread takes the next icon. Held threads still count towards the total.
// Thread-safe.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/result.h"
#include "platform/app_icons.h"

namespace mirovane::imaging {

class IconDrawPool {
public:
    // Draws one icon within `budget` of processor time; nothing when the app has none, an
    // error when the budget ran out first.
    using Draw = std::function<Result<std::optional<IconBitmap>>(const std::string& app_id, int size,
                                                                 std::chrono::milliseconds budget)>;
    // The body of each drawing thread: sets up what drawing needs on that thread, calls
    // `serve` with the function that draws there, and tears down when `serve` returns.
    using ThreadBody = std::function<void(const std::function<void(const Draw&)>& serve)>;

    struct Limits {
        // The time budget of one draw: what a caller waits at most, after which a draw
        // still running is held; also the processor time a draw may take.
        std::chrono::milliseconds budget{5000};
        int threads = 4;                        // drawing threads at once, held ones not counted
        int most_threads = 16;                  // threads in total, held ones included
        std::chrono::milliseconds idle{60000};  // a thread without work for this long ends
    };

    explicit IconDrawPool(ThreadBody body);
    IconDrawPool(ThreadBody body, Limits limits);
    // Idle threads end; a held one ends when its draw returns.
    ~IconDrawPool();
    IconDrawPool(const IconDrawPool&) = delete;
    IconDrawPool& operator=(const IconDrawPool&) = delete;

    // The drawn icon, or nothing when the app has none. An error when it was not drawn
    // within the budget: that says nothing about the app, so ask again later. A draw that
    // finishes with an icon after its callers gave up is kept for the next request of the
    // same icon. Concurrent requests for one icon share one draw, and a request for an
    // icon whose draw is held fails at once.
    Result<std::optional<IconBitmap>> draw(const std::string& app_id, int size);

    // Threads alive now, held ones included.
    int threads() const;

private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace mirovane::imaging
