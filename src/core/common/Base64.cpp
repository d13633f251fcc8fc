/*
 * Turns bytes into Base64 text and back, four characters for every three bytes. Both directions
 * start from the same two alphabet strings: encoding indexes them directly, while decoding looks
 * characters up in reverse tables built from them at the first call and kept from then on.
 * Decoding checks each group before adding its bytes and gives up at the first fault, so a caller
 * gets the whole value or nothing.
 */
#include "core/common/Base64.h"

#include <array>
#include <cstdint>

namespace ambervale {

namespace {

constexpr std::string_view standardChars = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view urlChars = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

std::string_view charsOf(Base64Alphabet alphabet) {
    return alphabet == Base64Alphabet::url ? urlChars : standardChars;
}

// Maps a character's byte value back to its place in the alphabet; -1 marks characters outside it,
// which is why the entries are signed.
std::array<int8_t, 256> decodingTable(std::string_view chars) {
    std::array<int8_t, 256> table{};
    table.fill(-1);
    for (std::size_t i = 0; i < chars.size(); ++i)
        table[static_cast<unsigned char>(chars[i])] = static_cast<int8_t>(i);
    return table;
}

} // namespace

std::string base64Encode(std::string_view bytes, Base64Alphabet alphabet) {
    const std::string_view chars = charsOf(alphabet);
    std::string out;
    // Rounds up to whole groups: 4 bytes need (4 + 2) / 3 * 4 = 8 characters.
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        // Without the casts to unsigned char, a byte from 0x80 up would be sign-extended where
        // char is signed and overwrite its neighbours' bits.
        const uint32_t v = static_cast<uint32_t>(static_cast<unsigned char>(bytes[i])) << 16 |
                           static_cast<uint32_t>(static_cast<unsigned char>(bytes[i + 1])) << 8 |
                           static_cast<unsigned char>(bytes[i + 2]);
        out += chars[v >> 18 & 63];
        out += chars[v >> 12 & 63];
        out += chars[v >> 6 & 63];
        out += chars[v & 63];
    }
    const std::size_t rest = bytes.size() - i;
    if (rest > 0) {
        // Missing bytes count as zero bits: the single byte 0x4D becomes "TQ==".
        uint32_t v = static_cast<uint32_t>(static_cast<unsigned char>(bytes[i])) << 16;
        if (rest == 2)
            v |= static_cast<uint32_t>(static_cast<unsigned char>(bytes[i + 1])) << 8;
        out += chars[v >> 18 & 63];
        out += chars[v >> 12 & 63];
        out += rest == 2 ? chars[v >> 6 & 63] : '=';
        out += '=';
    }
    return out;
}

std::optional<std::string> base64Decode(std::string_view text, Base64Alphabet alphabet) {
    static const auto standardTable = decodingTable(standardChars);
    static const auto urlTable = decodingTable(urlChars);
    const auto& table = alphabet == Base64Alphabet::url ? urlTable : standardTable;
    if (text.size() % 4 != 0)
        return std::nullopt;
    std::string out;
    out.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        const bool last = i + 4 == text.size();
        int values[4];
        int padding = 0;
        for (int k = 0; k < 4; ++k) {
            const char c = text[i + k];
            // Elsewhere "=" goes to the table like any other character and is refused there, since
            // neither alphabet contains it.
            if (c == '=' && last && k >= 2) {
                values[k] = 0;
                ++padding;
                continue;
            }
            if (padding > 0) // data after padding
                return std::nullopt;
            values[k] = table[static_cast<unsigned char>(c)];
            if (values[k] < 0)
                return std::nullopt;
        }
        // "TQ==" gives 0x4D0000, so the byte 0x4D; "TR==" gives 0x4D1000 and is refused for its
        // stray bit.
        const uint32_t v = static_cast<uint32_t>(values[0]) << 18 | static_cast<uint32_t>(values[1]) << 12 |
                           static_cast<uint32_t>(values[2]) << 6 | static_cast<uint32_t>(values[3]);
        // The bits the padding stands for must be zero, or two texts would give the same bytes.
        if ((padding == 1 && (v & 0xFF) != 0) || (padding == 2 && (v & 0xFFFF) != 0))
            return std::nullopt;
        out += static_cast<char>(v >> 16 & 0xFF);
        if (padding < 2)
            out += static_cast<char>(v >> 8 & 0xFF);
        if (padding < 1)
            out += static_cast<char>(v & 0xFF);
    }
    return out;
}

} // namespace ambervale
