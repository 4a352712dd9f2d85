#pragma once
// What the tray icon shows: id "tray", "Mirovane" as its title and tooltip, the embedded
// 32 x 32 image, and the menu "Pair a phone…", "Quit Mirovane".
#include <cstdint>
#include <span>
#include <string_view>

#include "core/result.h"
#include "platform/tray.h"

namespace mirovane {

inline constexpr std::string_view kPairMenuId = "pair";
inline constexpr std::string_view kQuitMenuId = "quit";

// icons/tray.png, compiled in.
std::span<const std::uint8_t> embedded_tray_icon_png();

// Decodes `png` as the icon; an error when it is not a PNG of exactly 32 x 32 pixels.
Result<TraySpec> tray_spec(std::span<const std::uint8_t> png = embedded_tray_icon_png());

}  // namespace mirovane
