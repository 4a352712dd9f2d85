#include "config/png_image.h"

#include <png.h>

#include <cstring>

namespace mirovane {

Result<RgbaImage> decode_png_rgba(std::span<const std::uint8_t> png) {
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, png.data(), png.size()))
        return err(std::string("cannot read PNG: ") + image.message);
    image.format = PNG_FORMAT_RGBA;
    RgbaImage out;
    out.width = image.width;
    out.height = image.height;
    out.rgba.resize(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, out.rgba.data(), 0, nullptr)) {
        std::string why = image.message;
        png_image_free(&image);
        return err("cannot decode PNG: " + why);
    }
    return out;
}

}  // namespace mirovane
