#include "core/common/ByteCount.h"

#include <array>

namespace ambervale {

namespace {

// Wide enough for any int64 magnitude times 100.
__extension__ typedef unsigned __int128 Wide;

struct Unit {
    const char* name;
    int fractionDigits;
};

constexpr std::array<Unit, 6> units = {{{"KB", 0}, {"MB", 1}, {"GB", 2}, {"TB", 2}, {"PB", 2}, {"EB", 2}}};

Wide power(unsigned base, int exponent) {
    Wide result = 1;
    for (int i = 0; i < exponent; ++i)
        result *= base;
    return result;
}

std::string decimal(Wide value) {
    std::string digits;
    do {
        digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(value % 10)));
        value /= 10;
    } while (value != 0);
    return digits;
}

} // namespace

std::string fileByteCount(std::int64_t bytes) {
    if (bytes == 0)
        return "Zero KB";
    const std::string sign = bytes < 0 ? "-" : "";
    // The magnitude of INT64_MIN does not fit an int64; it does fit the wide unsigned type.
    const Wide magnitude = bytes < 0 ? static_cast<Wide>(-(bytes + 1)) + 1 : static_cast<Wide>(bytes);
    if (magnitude < 1000)
        return sign + decimal(magnitude) + (magnitude == 1 ? " byte" : " bytes");

    for (std::size_t u = 0; u < units.size(); ++u) {
        const int digits = units[u].fractionDigits;
        const Wide scale = power(10, digits);
        const Wide divisor = power(1000, static_cast<int>(u) + 1);
        // Rounded to the unit's fraction digits, half away from zero, in whole hundredths (or tenths).
        const Wide rounded = (magnitude * scale + divisor / 2) / divisor;
        if (rounded >= 1000 * scale && u + 1 < units.size())
            continue; // 1,000 of this unit: say it in the next one
        std::string text = decimal(rounded / scale);
        std::string fraction = digits > 0 ? decimal(rounded % scale + scale).substr(1) : "";
        while (!fraction.empty() && fraction.back() == '0')
            fraction.pop_back();
        if (!fraction.empty())
            text += "." + fraction;
        return sign + text + " " + units[u].name;
    }
    return sign + decimal(magnitude) + " bytes"; // not reached: EB holds every int64
}

} // namespace ambervale
