/*
 * Decodes the PNG into RGBA, rejects any size other than 32 x 32, and fills in the tray's fixed
 * id, title, tooltip and two-item menu.
 */
#include "tray/tray_spec.h"

#include <string>

namespace mirovane {

Result<TraySpec> tray_spec(std::span<const std::uint8_t> png) {
    auto icon = decode_png_rgba(png);
    if (!icon) return err("the tray icon cannot be decoded: " + icon.error());
    // A 16 x 16 image fails here with "the tray icon is 16 x 16 pixels, not 32 x 32".
    if (icon->width != 32 || icon->height != 32)
        return err("the tray icon is " + std::to_string(icon->width) + " x " + std::to_string(icon->height) +
                   " pixels, not 32 x 32");
    return TraySpec{
        .id = "tray",
        .title = "Mirovane",
        .tooltip = "Mirovane",
        .icon = std::move(icon).value(),
        .menu = {{std::string(kPairMenuId), "Pair a phone\u2026"}, {std::string(kQuitMenuId), "Quit Mirovane"}},
    };
}

}  // namespace mirovane
