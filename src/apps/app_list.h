#pragma once
// The app list phones see, made from the desktop's listing: filtered, given short ids,
// names capped, sorted, duplicates folded, capped at 500 entries.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "platform/apps.h"
#include "platform/desktop_apps.h"

namespace mirovane::apps {

inline constexpr std::size_t kMaxApps = 500;
inline constexpr std::size_t kMaxNameChars = 60;

// URL-safe base64 without padding of the first 9 bytes of SHA-256(app_id): 12 characters.
std::string app_short_id(std::string_view app_id);

// Unicode lower case with the root locale's full mapping, the same on every machine
// whatever its language settings.
std::string unicode_lower(std::string_view text);

// The first `max` Unicode scalar values (invalid bytes count as U+FFFD).
std::string first_scalars(std::string_view text, std::size_t max);

std::vector<AppEntry> build_app_list(std::vector<StartApp> listing);

}  // namespace mirovane::apps
