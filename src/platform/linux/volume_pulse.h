#pragma once
// The default output's volume and mute through PulseAudio.
#include <memory>
#include <optional>
#include <string>

#include "platform/audio_output.h"

namespace mirovane {

// PulseAudio (also PipeWire's PulseAudio server) through libpulse; defined by
// mirovane_volume_pulse. `server` in place of the default server (PULSE_SERVER and the
// client configuration); the helper never starts a sound server of its own.
std::unique_ptr<AudioOutput> make_pulse_audio_output(std::optional<std::string> server = std::nullopt);

}  // namespace mirovane
