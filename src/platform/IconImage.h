#pragma once
// Application icons as the Dock colours need them: PNG bitmaps (libpng), the .icns container that
// holds them, the hue rotation that tints them, and a bundle's custom icon file.

#include "core/common/Result.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ambervale::platform {

// 8-bit RGBA pixels, not premultiplied, rows top to bottom.
struct Bitmap {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint8_t> rgba;
    bool operator==(const Bitmap&) const = default;
};

// Any PNG (palette, grey, 16-bit, interlaced) comes back as 8-bit RGBA.
Result<Bitmap> decodePNG(std::string_view bytes);
std::string encodePNG(const Bitmap& bitmap);

// The hue of every pixel turned by `radians` around the grey axis, keeping luminance and alpha:
// the same rotation as a hue-adjust filter. Greys stay grey.
Bitmap hueRotated(const Bitmap& bitmap, double radians);

// An icon image: the PNG representations of an .icns file, each with its four-letter type.
struct IconImage {
    struct Representation {
        std::string type; // "ic07", "ic08", …
        Bitmap bitmap;
        bool operator==(const Representation&) const = default;
    };
    std::vector<Representation> representations;
    bool operator==(const IconImage&) const = default;
};

// Reads the PNG payloads of an .icns file; entries of other kinds (old bitmap formats, the table
// of contents) are skipped. Fails when the container is malformed or holds no PNG.
Result<IconImage> readICNS(std::string_view bytes);
std::string writeICNS(const IconImage& icon);
// The image turned by `degrees`; none when it holds no bitmap.
std::optional<IconImage> tintedIcon(const IconImage& icon, double degrees);

// A bundle's own icon resource: the first ".icns" (by name, case-insensitive suffix) in its
// Contents/Resources, or nothing.
std::optional<std::filesystem::path> firstIconResource(const std::filesystem::path& bundle);

// A bundle's custom icon lives in the file "Icon\r" directly inside the bundle folder.
std::filesystem::path customIconFile(const std::filesystem::path& bundle);
// Writes the icon as the bundle's custom icon, or removes the custom icon when none is given.
Result<void> setCustomIcon(const std::filesystem::path& bundle, const std::optional<IconImage>& icon);

} // namespace ambervale::platform
