/*
 * Picks the command that opens a desktop's notification settings: a known desktop must appear in
 * the colon-separated list, and its program must be found on the search path.
 */
#include "platform/linux/NotificationSettings.h"

#include "core/common/Process.h"

#include <algorithm>
#include <cctype>

namespace ambervale::platform {

namespace {

bool names(std::string_view desktops, std::string_view wanted) {
    while (!desktops.empty()) {
        const auto colon = desktops.find(':');
        std::string_view one = desktops.substr(0, colon);
        // Whole entries are compared, so "ubuntu:GNOME" matches "gnome" but "gnome-classic" does
        // not. Only the entry is lowered, so the wanted name must already be lower case.
        if (one.size() == wanted.size() && std::equal(one.begin(), one.end(), wanted.begin(), [](char a, char b) {
                return std::tolower(static_cast<unsigned char>(a)) == b;
            }))
            return true;
        if (colon == std::string_view::npos)
            break;
        desktops.remove_prefix(colon + 1);
    }
    return false;
}

} // namespace

std::optional<std::vector<std::string>> notificationSettingsCommand(std::string_view currentDesktop,
                                                                    const std::string& searchPath) {
    struct Known {
        const char* desktop; // lower case
        const char* program;
        const char* argument;
    };
    static constexpr Known known[] = {
        {"gnome", "gnome-control-center", "notifications"},
        {"unity", "gnome-control-center", "notifications"},
        {"kde", "systemsettings", "kcm_notifications"},
    };
    // Table order decides, not the order in the desktop list. A match whose program is not found
    // does not end the search, so a later row can still supply the command.
    for (const Known& k : known) {
        if (!names(currentDesktop, k.desktop))
            continue;
        if (std::string found = findInSearchPath(k.program, searchPath); !found.empty())
            return std::vector<std::string>{found, k.argument};
    }
    return std::nullopt;
}

} // namespace ambervale::platform
