#pragma once
// Drawing an application's icon. Blocking: call from a blocking-pool job; any thread.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"

namespace mirovane {

// Rows top to bottom, 4 bytes per pixel in the order B, G, R, A, colours premultiplied by
// alpha; or all alpha bytes 0 for a bitmap without alpha.
struct IconBitmap {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> bgra;
    bool operator==(const IconBitmap&) const = default;
};

class AppIcons {
public:
    virtual ~AppIcons() = default;
    // The app's icon fitted to `size` × `size` pixels; nothing when the app has none or it
    // cannot be drawn. An error when no answer came in time: that says nothing about the
    // app, and a later request may get the icon.
    virtual Result<std::optional<IconBitmap>> icon(const std::string& app_id, int size) = 0;
};

}  // namespace mirovane
