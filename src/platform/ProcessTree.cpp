/*
 * Accepts a terminal path only when one to six digits, and nothing else, follow a fixed prefix:
 * "/dev/pts/12" passes, while "/dev/tty" and "/dev/ttyS0" do not.
 */
#include "platform/ProcessTree.h"

#include <algorithm>
#include <cctype>
#include <string_view>

namespace ambervale::platform {

bool isTerminalDevicePath(const std::string& path) {
    auto digitsAfter = [&](std::string_view prefix) {
        if (!std::string_view(path).starts_with(prefix) || path.size() == prefix.size() ||
            path.size() > prefix.size() + 6)
            return false;
        return std::all_of(path.begin() + std::ptrdiff_t(prefix.size()), path.end(),
                           [](unsigned char c) { return std::isdigit(c) != 0; });
    };
    return digitsAfter("/dev/pts/") || digitsAfter("/dev/tty");
}

} // namespace ambervale::platform
