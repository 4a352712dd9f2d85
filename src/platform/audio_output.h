#pragma once
// The default output device as the media state reads it and volume requests change it.
// Every call blocks (it talks to the sound server): call from a blocking-pool job.
#include <memory>
#include <optional>
#include <string>

#include "core/result.h"

namespace mirovane {

// One look at the default output device, valid for one read or one change.
class AudioEndpoint {
public:
    virtual ~AudioEndpoint() = default;
    // Master volume between 0 and 1; nothing when it cannot be read.
    virtual std::optional<float> master_scalar() = 0;
    virtual std::optional<bool> muted() = 0;
    // False when the change was refused or could not be sent.
    virtual bool set_muted(bool muted) = 0;
    virtual bool set_master_scalar(float scalar) = 0;
};

class AudioOutput {
public:
    virtual ~AudioOutput() = default;
    // The default output device, or why there is none (no sound server, no device).
    virtual Result<std::unique_ptr<AudioEndpoint>> default_endpoint() = 0;
};

}  // namespace mirovane
