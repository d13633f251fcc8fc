/*
 * Computes a section's count with badge and turns a count into its text with badgeText, which
 * gives no text for the 0 that badge returns when there is nothing to show.
 */
#include "app/viewmodels/MainWindowContent.h"

#include <algorithm>

namespace ambervale::app::mainwindow {

int badge(std::string_view sectionID, const BadgeInputs& in) {
    // Both counts are widened to a signed type before subtracting, since unsigned arithmetic would
    // wrap: 3 messages with 5 seen give -2, which max raises to 0.
    if (sectionID == "sessions")
        return static_cast<int>(std::max<long long>(0, static_cast<long long>(in.inboxMessages) - in.readInboxCount));
    if (sectionID == "plugins")
        return static_cast<int>(in.waiting.size());
    return 0;
}

std::optional<std::string> badgeText(int count) {
    if (count <= 0)
        return std::nullopt;
    return std::to_string(count);
}

} // namespace ambervale::app::mainwindow
