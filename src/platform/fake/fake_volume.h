#pragma once
// In-process volume: records every requested level in the order the calls ran.
#include <cstdint>
#include <mutex>
#include <vector>

#include "platform/volume.h"

namespace mirovane {

class FakeVolume : public Volume {
public:
    void set_volume(std::uint8_t percent) override {
        std::lock_guard lock(mutex_);
        calls_.push_back(percent);
    }

    std::vector<std::uint8_t> calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::uint8_t> calls_;
};

}  // namespace mirovane
