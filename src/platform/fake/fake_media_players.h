#pragma once
// In-process media players: the answer the test sets, a count of reads, and an optional
// hook that runs inside each read (to act while a read is under way).
#include <functional>
#include <mutex>

#include "platform/media_players.h"

namespace mirovane {

class FakeMediaPlayers : public MediaPlayers {
public:
    Result<std::optional<MediaSessionInfo>> current() override {
        std::function<void()> hook;
        Result<std::optional<MediaSessionInfo>> answer = std::optional<MediaSessionInfo>{};
        {
            std::lock_guard lock(mutex_);
            ++reads_;
            hook = during_read_;
            answer = answer_;
        }
        if (hook) hook();
        return answer;
    }

    void set(Result<std::optional<MediaSessionInfo>> answer) {
        std::lock_guard lock(mutex_);
        answer_ = std::move(answer);
    }
    void set_during_read(std::function<void()> hook) {
        std::lock_guard lock(mutex_);
        during_read_ = std::move(hook);
    }
    int reads() const {
        std::lock_guard lock(mutex_);
        return reads_;
    }

private:
    mutable std::mutex mutex_;
    Result<std::optional<MediaSessionInfo>> answer_ = std::optional<MediaSessionInfo>{};
    std::function<void()> during_read_;
    int reads_ = 0;
};

}  // namespace mirovane
