#pragma once
// Master volume of the default output device, as phone sessions change it.
// Calls block (they talk to the sound server), so sessions run them on the blocking pool,
// one at a time in arrival order.
#include <cstdint>

namespace mirovane {

class Volume {
public:
    virtual ~Volume() = default;

    // Unmutes the default output and sets its volume to min(percent, 100) percent.
    // Failures are silent: the next now-playing read shows what really happened.
    virtual void set_volume(std::uint8_t percent) = 0;
};

}  // namespace mirovane
