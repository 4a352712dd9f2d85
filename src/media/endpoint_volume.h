#pragma once
// Volume requests applied to the default output device: unmute first, then the level.
#include <memory>

#include "platform/audio_output.h"
#include "platform/volume.h"

namespace mirovane {

class EndpointVolume : public Volume {
public:
    explicit EndpointVolume(std::shared_ptr<AudioOutput> audio) : audio_(std::move(audio)) {}

    // min(percent, 100) percent. Without a device, or when unmuting is refused, nothing
    // changes; a refused level is ignored (the next read shows the truth).
    void set_volume(std::uint8_t percent) override;

private:
    std::shared_ptr<AudioOutput> audio_;
};

}  // namespace mirovane
