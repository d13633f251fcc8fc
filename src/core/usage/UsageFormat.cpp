#include "core/usage/UsageFormat.h"

#include <charconv>

namespace ambervale::usage {

std::string UsageFormat::dollars(double amount) {
    char buffer[400];
    buffer[0] = '$';
    const int decimals = amount >= 100 ? 0 : 2;
    const auto r = std::to_chars(buffer + 1, buffer + sizeof buffer, amount, std::chars_format::fixed, decimals);
    if (r.ec != std::errc())
        return "$0.00";
    return std::string(buffer, r.ptr);
}

} // namespace ambervale::usage
