/*
 * Converts icons between files and plain RGBA pixels and recolours them in between. An icon
 * container is split into entries, the PNG ones are decoded into bitmaps, a tint rotates the
 * colours of each bitmap, and writing encodes the bitmaps again and wraps them in a new container.
 * Decoding and encoding share one libpng error path: the handler stores the message and jumps back
 * to the setjmp in the calling function, which frees the libpng structures. The bundle functions
 * find an icon to start from and store or remove the custom one.
 */
#include "platform/IconImage.h"

#include "core/common/BigEndian.h"
#include "core/common/FileIO.h"
#include "core/common/Text.h"

#include <png.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <system_error>

namespace ambervale::platform {

namespace {

struct ReadSource {
    // The offset never passes the end of bytes, so the subtraction in the read callback cannot
    // wrap around.
    std::string_view bytes;
    size_t offset = 0;
};

// libpng reports errors through longjmp; these callbacks keep the messages and never print.
void pngError(png_structp png, png_const_charp message) {
    auto* text = static_cast<std::string*>(png_get_error_ptr(png));
    if (text)
        *text = message ? message : "unknown error";
    // libpng requires that an error handler does not return; this jump lands in the setjmp branch
    // of decodePNG or encodePNG.
    png_longjmp(png, 1);
}
void pngWarning(png_structp, png_const_charp) {}

constexpr uint32_t maxSide = 8192; // well beyond any icon; bounds the memory a hostile file can claim

bool isPNG(std::string_view bytes) {
    return bytes.size() >= 8 && bytes.substr(0, 8) == "\x89PNG\r\n\x1a\n";
}

} // namespace

Result<Bitmap> decodePNG(std::string_view bytes) {
    if (!isPNG(bytes))
        return Error("The image is not a PNG.");
    std::string message;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &message, pngError, pngWarning);
    if (!png)
        return Error("Could not read the PNG image.");
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        return Error("Could not read the PNG image.");
    }
    // These objects are declared before setjmp because a jump skips the destructors of anything
    // created after it; declared here, they are destroyed by the normal return in the error
    // branch.
    ReadSource source{bytes};
    Bitmap out;
    std::vector<png_bytep> rows;
    // The first pass gets 0 and goes on; an error in a later libpng call comes back here with a
    // nonzero value and the message filled in.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        return Error("Could not read the PNG image: " + message + ".");
    }
    png_set_read_fn(png, &source, [](png_structp p, png_bytep data, png_size_t length) {
        auto* src = static_cast<ReadSource*>(png_get_io_ptr(p));
        if (src->bytes.size() - src->offset < length)
            png_error(p, "truncated data");
        std::memcpy(data, src->bytes.data() + src->offset, length);
        src->offset += length;
    });
    // Must come before png_read_info, which checks the size in the header against these limits.
    png_set_user_limits(png, maxSide, maxSide);
    png_read_info(png, info);
    // Together these steps bring each kind of PNG to four bytes per pixel: palettes, small grey
    // depths and transparency entries are expanded, 16-bit samples cut to 8, grey spread over
    // three channels, and an opaque alpha added where there is none.
    png_set_expand(png);
    png_set_strip_16(png);
    png_set_gray_to_rgb(png);
    png_set_add_alpha(png, 0xff, PNG_FILLER_AFTER);
    png_set_interlace_handling(png);
    // Makes the info structure describe the converted rows, which the row size check below depends
    // on.
    png_read_update_info(png, info);
    out.width = png_get_image_width(png, info);
    out.height = png_get_image_height(png, info);
    // libpng writes whole rows through bare pointers, so a row must be exactly as long as the
    // buffer assumes: 16 pixels take 64 bytes.
    if (png_get_rowbytes(png, info) != static_cast<size_t>(out.width) * 4)
        png_error(png, "unexpected pixel layout");
    out.rgba.resize(static_cast<size_t>(out.width) * out.height * 4);
    rows.resize(out.height);
    // The row pointers lead into out.rgba, so it must not be resized again once they are set.
    for (uint32_t y = 0; y < out.height; ++y)
        rows[y] = out.rgba.data() + static_cast<size_t>(y) * out.width * 4;
    png_read_image(png, rows.data());
    // Reads on to the end of the PNG, so data cut off after the last pixel row still fails.
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    return out;
}

std::string encodePNG(const Bitmap& bitmap) {
    std::string out;
    std::string message;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &message, pngError, pngWarning);
    if (!png)
        return {};
    png_infop info = png_create_info_struct(png);
    // The pixel count must match the stated size, or the row loop below would read past the
    // buffer. A bitmap with a zero side and no pixels passes here, but libpng rejects its header
    // and the result is empty too.
    if (!info || bitmap.rgba.size() != static_cast<size_t>(bitmap.width) * bitmap.height * 4) {
        png_destroy_write_struct(&png, info ? &info : nullptr);
        return {};
    }
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return {};
    }
    png_set_write_fn(
        png, &out,
        [](png_structp p, png_bytep data, png_size_t length) {
            static_cast<std::string*>(png_get_io_ptr(p))->append(reinterpret_cast<const char*>(data), length);
        },
        nullptr);
    png_set_IHDR(png, info, bitmap.width, bitmap.height, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (uint32_t y = 0; y < bitmap.height; ++y)
        png_write_row(png, bitmap.rgba.data() + static_cast<size_t>(y) * bitmap.width * 4);
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

Bitmap hueRotated(const Bitmap& bitmap, double radians) {
    // Rotation about the (1,1,1) axis with the Rec. 709 luminance weights, as used by hue filters.
    const double c = std::cos(radians), s = std::sin(radians);
    // The weights in each row sum to 1 at any angle, which is what keeps greys grey, and angle 0
    // gives the identity. Pure red (255, 0, 0) turned by 180 degrees gives about (-146, 109, 109),
    // clamped to (0, 109, 109).
    const double m[3][3] = {
        {0.213 + c * 0.787 - s * 0.213, 0.715 - c * 0.715 - s * 0.715, 0.072 - c * 0.072 + s * 0.928},
        {0.213 - c * 0.213 + s * 0.143, 0.715 + c * 0.285 + s * 0.140, 0.072 - c * 0.072 - s * 0.283},
        {0.213 - c * 0.213 - s * 0.787, 0.715 - c * 0.715 + s * 0.715, 0.072 + c * 0.928 + s * 0.072},
    };
    Bitmap out = bitmap;
    // Steps one pixel at a time; the fourth byte, alpha, keeps its value from the copy.
    for (size_t i = 0; i + 3 < out.rgba.size(); i += 4) {
        const double r = bitmap.rgba[i], g = bitmap.rgba[i + 1], b = bitmap.rgba[i + 2];
        for (int k = 0; k < 3; ++k) {
            double v = m[k][0] * r + m[k][1] * g + m[k][2] * b;
            out.rgba[i + k] = static_cast<uint8_t>(std::clamp(std::lround(v), 0L, 255L));
        }
    }
    return out;
}

Result<IconImage> readICNS(std::string_view bytes) {
    if (bytes.size() < 8 || bytes.substr(0, 4) != "icns")
        return Error("The icon file is not an .icns file.");
    const size_t total = readBigEndian32(bytes, 4);
    // The stated total includes the 8-byte file header; bytes after it are ignored.
    if (total < 8 || total > bytes.size())
        return Error("The icon file is damaged.");
    IconImage icon;
    size_t at = 8;
    while (at + 8 <= total) {
        std::string type(bytes.substr(at, 4));
        const size_t length = readBigEndian32(bytes, at + 4);
        // An entry's length includes its own 8-byte header. Refusing less than 8 also keeps the
        // loop moving, since a length of 0 would leave it at the same entry for good.
        if (length < 8 || length > total - at)
            return Error("The icon file is damaged.");
        std::string_view payload = bytes.substr(at + 8, length - 8);
        if (isPNG(payload)) {
            auto bitmap = decodePNG(payload);
            // One PNG that cannot be decoded fails the whole icon instead of being left out.
            if (!bitmap)
                return bitmap.error();
            icon.representations.push_back({type, std::move(*bitmap)});
        }
        at += length;
    }
    if (icon.representations.empty())
        return Error("The icon file holds no PNG image.");
    return icon;
}

std::string writeICNS(const IconImage& icon) {
    std::string entries;
    for (const auto& rep : icon.representations) {
        std::string png = encodePNG(rep.bitmap);
        // The type field is exactly four bytes, so a short type is padded with spaces and a long
        // one cut: "ab" becomes "ab  ".
        std::string type = (rep.type + "    ").substr(0, 4);
        entries += type + bigEndian32(static_cast<uint32_t>(png.size() + 8)) + png;
    }
    return "icns" + bigEndian32(static_cast<uint32_t>(entries.size() + 8)) + entries;
}

std::optional<IconImage> tintedIcon(const IconImage& icon, double degrees) {
    if (icon.representations.empty())
        return std::nullopt;
    IconImage out = icon;
    const double radians = degrees * M_PI / 180.0;
    for (auto& rep : out.representations) {
        // A single empty bitmap gives up the whole result, so the caller does not get a partly
        // tinted icon.
        if (rep.bitmap.width == 0 || rep.bitmap.height == 0)
            return std::nullopt;
        rep.bitmap = hueRotated(rep.bitmap, radians);
    }
    return out;
}

std::optional<std::filesystem::path> firstIconResource(const std::filesystem::path& bundle) {
    std::vector<std::filesystem::path> found;
    std::error_code ec;
    // With the error code form a missing or unreadable folder gives an empty range, and so no
    // icon, instead of an exception.
    for (const auto& entry : std::filesystem::directory_iterator(bundle / "Contents" / "Resources", ec)) {
        if (endsWith(toLowerASCII(entry.path().filename().string()), ".icns"))
            found.push_back(entry.path());
    }
    if (found.empty())
        return std::nullopt;
    // Directory order is unspecified, so the smallest path makes the choice repeatable. The
    // comparison respects case: "B.icns" comes before "a.icns".
    return *std::min_element(found.begin(), found.end());
}

std::filesystem::path customIconFile(const std::filesystem::path& bundle) {
    return bundle / "Icon\r";
}

Result<void> setCustomIcon(const std::filesystem::path& bundle, const std::optional<IconImage>& icon) {
    std::error_code ec;
    if (!std::filesystem::is_directory(bundle, ec))
        return Error("There is no bundle at " + bundle.string() + ".");
    const auto file = customIconFile(bundle);
    if (!icon) {
        // Removing a file that is not there sets no error, so clearing an icon twice succeeds.
        if (std::filesystem::remove(file, ec); ec)
            return systemError("Could not remove the icon", file, ec.value());
        return success();
    }
    return writeFileAtomic(file, writeICNS(*icon), {.forceMode = 0644});
}

} // namespace ambervale::platform
