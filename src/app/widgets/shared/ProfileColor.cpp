/*
 * Picks an account's colour in two steps: name() settles on a colour name from the profile, and
 * color() looks that name up in the palette. The accent colour is kept apart from the palette.
 */
#include "app/widgets/shared/ProfileColor.h"

#include <unicode/utf8.h>

#include <array>
#include <cstdint>

namespace ambervale::app {

namespace {

const QColor gray(142, 142, 147);

// The order of the name-derived colour is its own, not the palette's.
constexpr std::array<const char*, 8> derivedOrder{"blue", "green", "purple", "orange", "teal", "pink", "red", "yellow"};

// Adds up the code points of UTF-8 text. U8_NEXT moves i forward itself and gives a negative value
// for malformed input, so the loop always ends; an empty text sums to 0.
std::uint64_t scalarSum(std::string_view text) {
    std::uint64_t sum = 0;
    std::int32_t i = 0;
    const auto length = std::int32_t(text.size());
    while (i < length) {
        UChar32 c = 0;
        U8_NEXT(text.data(), i, length, c);
        sum += c < 0 ? 0xFFFD : std::uint64_t(c); // an invalid byte counts as the replacement character
    }
    return sum;
}

} // namespace

const std::vector<std::pair<std::string, QColor>>& ProfileColor::palette() {
    static const std::vector<std::pair<std::string, QColor>> table{
        {"orange", QColor(255, 149, 0)},  {"red", QColor(255, 59, 48)},   {"yellow", QColor(255, 204, 0)},
        {"green", QColor(52, 199, 89)},   {"teal", QColor(48, 176, 199)}, {"blue", QColor(0, 122, 255)},
        {"purple", QColor(175, 82, 222)}, {"pink", QColor(255, 45, 85)},
    };
    return table;
}

std::optional<QColor> ProfileColor::named(std::string_view name) {
    for (const auto& [entry, colour] : palette()) {
        if (entry == name)
            return colour;
    }
    return std::nullopt;
}

// The default account wins over a stored colour, and a stored name outside the palette is passed
// over. For a profile named "ab" the sum is 97 + 98 = 195, and 195 % 8 = 3 picks "orange".
std::string ProfileColor::name(const profiles::ClaudeProfile& profile) {
    if (profile.isDefault)
        return "gray";
    if (profile.desktop && profile.desktop->color && named(*profile.desktop->color))
        return *profile.desktop->color;
    return derivedOrder[scalarSum(profile.name) % derivedOrder.size()];
}

QColor ProfileColor::color(const profiles::ClaudeProfile& profile) {
    // "gray" isn't in the palette, so the default account gets its colour through this fallback.
    return named(name(profile)).value_or(gray);
}

const QColor& Zadazur::teal() {
    static const QColor colour = QColor::fromRgb(20, 128, 138);
    return colour;
}

} // namespace ambervale::app
