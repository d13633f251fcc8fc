/*
 * Gathers one group's keys in a single pass, with a flag that each "[" line sets or clears, so a
 * group opened twice fills the same map.
 */
#include "platform/linux/KeyFile.h"

#include "core/common/Text.h"

namespace ambervale::platform {

std::map<std::string, std::string, std::less<>> keyFileGroup(std::string_view text, std::string_view group) {
    std::map<std::string, std::string, std::less<>> keys;
    const std::string header = "[" + std::string(group) + "]";
    bool inGroup = false;
    for (const std::string& raw : splitLines(text)) {
        std::string line = trimSpacesAndTabs(raw);
        if (!line.empty() && line.back() == '\r')
            line = trimSpacesAndTabs(std::string_view(line).substr(0, line.size() - 1));
        if (line.empty() || line.front() == '#')
            continue;
        if (line.front() == '[') {
            // The whole line must match: for "Trash Info", a line "[Trash Info] x" closes the
            // group.
            inGroup = line == header;
            continue;
        }
        const std::size_t eq = line.find('=');
        if (!inGroup || eq == std::string::npos)
            continue;
        // The first "=" splits, so "Exec=a=b" gives "Exec" the value "a=b".
        keys.emplace(trimSpacesAndTabs(std::string_view(line).substr(0, eq)),
                     trimSpacesAndTabs(std::string_view(line).substr(eq + 1)));
    }
    return keys;
}

} // namespace ambervale::platform
