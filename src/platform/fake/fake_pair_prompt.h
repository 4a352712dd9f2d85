#pragma once
// In-process pair prompt: counts popover requests, records notification names, and can run
// a hook when a notification is raised (tests answer the request from there).
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "platform/pair_prompt.h"

namespace mirovane {

class FakePairPrompt : public PairPrompt {
public:
    void show_near_tray() override {
        std::lock_guard lock(mutex_);
        ++shown_;
    }

    void notify_pair_request(const std::string& name) override {
        std::function<void(const std::string&)> hook;
        {
            std::lock_guard lock(mutex_);
            notified_.push_back(name);
            hook = on_notify_;
        }
        if (hook) hook(name);
    }

    void set_on_notify(std::function<void(const std::string&)> hook) {
        std::lock_guard lock(mutex_);
        on_notify_ = std::move(hook);
    }

    int shown() const {
        std::lock_guard lock(mutex_);
        return shown_;
    }
    std::vector<std::string> notified() const {
        std::lock_guard lock(mutex_);
        return notified_;
    }

private:
    mutable std::mutex mutex_;
    int shown_ = 0;
    std::vector<std::string> notified_;
    std::function<void(const std::string&)> on_notify_;
};

}  // namespace mirovane
