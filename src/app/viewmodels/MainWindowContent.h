#pragma once
// What the main window's sidebar shows beside each section, from plain values: the badge counts and
// their texts. The sections themselves (titles, symbols, order) are MainSection's.

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ambervale::app::mainwindow {

struct BadgeInputs {
    std::size_t inboxMessages = 0; // in the messaging service's last snapshot
    int readInboxCount = 0;        // how many of them count as seen
    // The plugin board's waiting plugins, by follower account.
    std::map<std::string, std::vector<std::string>> waiting;
};

// The badge of a section's sidebar row, by the section's id: for "sessions" the unread inbox
// messages (never below 0), for "plugins" the accounts with plugins waiting for the user's approval
// (whatever their number of plugins), 0 for every other section.
int badge(std::string_view sectionID, const BadgeInputs& in);
// The text a badge shows; none at 0 (nor below).
std::optional<std::string> badgeText(int count);

} // namespace ambervale::app::mainwindow
