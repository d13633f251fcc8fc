#include "core/common/Uuid.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <random>
#include <sys/random.h>

namespace ambervale {

std::string makeUUID() {
    std::array<unsigned char, 16> b{};
    // One system call for all sixteen bytes; random_device only if the kernel call fails.
    if (::getrandom(b.data(), b.size(), 0) != static_cast<ssize_t>(b.size())) {
        static thread_local std::random_device device;
        for (size_t i = 0; i < b.size(); i += 4) {
            unsigned int r = device();
            for (size_t k = 0; k < 4; ++k)
                b[i + k] = static_cast<unsigned char>(r >> (8 * k));
        }
    }
    b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);
    b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);
    char out[37];
    std::snprintf(out, sizeof out, "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", b[0], b[1],
                  b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
    return out;
}

std::string makeUpperUUID() {
    std::string s = makeUUID();
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return s;
}

} // namespace ambervale
