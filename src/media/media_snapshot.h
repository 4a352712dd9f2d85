#pragma once
// The computer's now-playing and volume state as phones see it. Any field may be unknown;
// the media watcher publishes it as a latest-value broadcast and sessions push it to phones.
#include <cstdint>
#include <optional>
#include <string>

namespace mirovane {

struct MediaSnapshot {
    std::optional<std::string> title;
    std::optional<std::string> artist;  // absent when empty
    std::optional<std::string> app;     // short name of the app that owns the media session
    std::optional<bool> playing;
    std::optional<std::uint8_t> volume;  // percent, 0 to 100
    std::optional<bool> muted;

    bool operator==(const MediaSnapshot&) const = default;
};

}  // namespace mirovane
