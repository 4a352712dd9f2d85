/*
 * Keeps the start-at-login flag in memory, starting as off, and fails every call with the `fail`
 * text while that is set.
 */
#pragma once
#include <mutex>
#include <optional>
#include <string>

#include "platform/autostart.h"

namespace mirovane {

class FakeAutostart : public Autostart {
public:
    // Test controls.
    std::optional<std::string> fail;  // every call fails with this text

    Result<bool> is_enabled() override {
        std::lock_guard lock(mutex_);
        if (fail) return err(*fail);
        return enabled_;
    }
    Result<void> enable() override { return set(true); }
    Result<void> disable() override { return set(false); }

private:
    // Both enable and disable come through here, so a failure leaves the stored flag as it was.
    Result<void> set(bool on) {
        std::lock_guard lock(mutex_);
        if (fail) return err(*fail);
        enabled_ = on;
        return {};
    }
    std::mutex mutex_;
    bool enabled_ = false;
};

}  // namespace mirovane
