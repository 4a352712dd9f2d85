#pragma once
// The media player the now-playing state is read from. Blocking: call from a
// blocking-pool job.
#include <memory>
#include <optional>
#include <string>

#include "core/result.h"

namespace mirovane {

enum class PlaybackStatus { Closed, Opened, Changing, Stopped, Playing, Paused, Other };

// What the current player says. An absent field is one that could not be read, which
// differs from an empty text: the now-playing state is built step by step from these.
struct MediaSessionInfo {
    std::optional<std::string> title;
    std::optional<std::string> artist;
    std::optional<std::string> source_app_id;
    std::optional<PlaybackStatus> status;
    bool operator==(const MediaSessionInfo&) const = default;
};

class MediaPlayers {
public:
    virtual ~MediaPlayers() = default;
    // The current player's state; nothing when no player runs or none answers well; an
    // error when the players cannot be asked at all (no session bus).
    virtual Result<std::optional<MediaSessionInfo>> current() = 0;
};

}  // namespace mirovane
