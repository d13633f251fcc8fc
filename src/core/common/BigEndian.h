#pragma once
// Four-byte numbers in big-endian (network) order, as binary file formats and digests hold them.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace ambervale {

// The number held by bytes[at..at+3]; the caller makes sure the four bytes are there.
inline std::uint32_t readBigEndian32(std::string_view bytes, std::size_t at) {
    auto byte = [&](std::size_t i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + i])); };
    return byte(0) << 24 | byte(1) << 16 | byte(2) << 8 | byte(3);
}

// The four bytes that hold `value`.
inline std::string bigEndian32(std::uint32_t value) {
    std::string out(4, '\0');
    for (int i = 0; i < 4; ++i)
        out[static_cast<std::size_t>(i)] = static_cast<char>(value >> (24 - 8 * i));
    return out;
}

} // namespace ambervale
