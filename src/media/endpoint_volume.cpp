/*
 * Applies a volume request to the default output device, unmuting it before setting the level as a
 * 0-to-1 scalar.
 */
#include "media/endpoint_volume.h"

#include <algorithm>

namespace mirovane {

void EndpointVolume::set_volume(std::uint8_t percent) {
    // A request of 150 becomes 100, which gives the scalar 1.0.
    const std::uint8_t v = std::min<std::uint8_t>(percent, 100);
    auto endpoint = audio_->default_endpoint();
    if (!endpoint) return;
    if (!(*endpoint)->set_muted(false)) return;
    (void)(*endpoint)->set_master_scalar(std::min(static_cast<float>(v) / 100.0f, 1.0f));
}

}  // namespace mirovane
