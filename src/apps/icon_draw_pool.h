#pragma once
// Icons drawn on a few threads of the pool's own. A draw can block for good (an icon file
// on a stalled mount, a decoder that crawls) and nothing can interrupt it, so a draw holds
// only its own thread and its own callers: every caller waits at most its own limit, a job
// whose callers all gave up before it started is dropped, and a thread held past the
// limit no longer counts as one that can take work. Thread-safe.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/result.h"
#include "platform/app_icons.h"

namespace mirovane::apps {

class IconDrawPool {
public:
    // Draws one icon; nothing when the app has none.
    using Draw = std::function<std::optional<IconBitmap>(const std::string& app_id, int size)>;
    // The body of each drawing thread: sets up what drawing needs on that thread, calls
    // `serve` with the function that draws there, and tears down when `serve` returns.
    using ThreadBody = std::function<void(const std::function<void(const Draw&)>& serve)>;

    struct Limits {
        std::chrono::milliseconds wait{10000};  // what one caller waits
        int threads = 4;                        // drawing threads at most, held ones included
        std::chrono::milliseconds idle{60000};  // a thread without work for this long ends
    };

    explicit IconDrawPool(ThreadBody body);
    IconDrawPool(ThreadBody body, Limits limits);
    // Idle threads end; a held one ends when its draw returns.
    ~IconDrawPool();
    IconDrawPool(const IconDrawPool&) = delete;
    IconDrawPool& operator=(const IconDrawPool&) = delete;

    // The drawn icon, or nothing when the app has none. An error when it was not drawn in
    // time: it says nothing about the app, so ask again later. A draw that finishes after
    // its callers gave up is kept for the next request of the same icon. Concurrent
    // requests for one icon share one draw, and a request for an icon whose draw is held
    // past the limit fails at once.
    Result<std::optional<IconBitmap>> draw(const std::string& app_id, int size);

    // Drawing threads alive now.
    int threads() const;

private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace mirovane::apps
