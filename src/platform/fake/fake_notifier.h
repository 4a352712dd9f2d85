#pragma once
// In-process notification service: records every (title, body) shown, can be made to fail,
// and can hold each call until the test opens the gate (to see that callers never wait).
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/notifier.h"

namespace mirovane {

class FakeNotifier : public Notifier {
public:
    using Shown = std::pair<std::string, std::string>;

    Result<void> show(const std::string& title, const std::string& body) override {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return open_; });
        shown_.emplace_back(title, body);
        changed_.notify_all();
        if (fail_) return err(*fail_);
        return {};
    }

    void hold() { set_open(false); }
    void release() { set_open(true); }
    void fail_with(std::string text) {
        std::lock_guard lock(mutex_);
        fail_ = std::move(text);
    }
    // Waits until `count` notifications were shown; what was shown by then.
    std::vector<Shown> wait_for(std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, limit, [&] { return shown_.size() >= count; });
        return shown_;
    }
    std::vector<Shown> shown() const {
        std::lock_guard lock(mutex_);
        return shown_;
    }

private:
    void set_open(bool open) {
        std::lock_guard lock(mutex_);
        open_ = open;
        changed_.notify_all();
    }

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Shown> shown_;
    std::optional<std::string> fail_;
    bool open_ = true;
};

}  // namespace mirovane
