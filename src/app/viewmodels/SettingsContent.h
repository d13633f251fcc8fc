#pragma once
// What the settings window says, computed from plain values: the update status line and button of
// the General tab, the Messages tab's footer, allow-list lines and stepper labels, the Advanced tab's
// button title and rows, and the About tab's version. The widgets only lay these out.

#include "core/messaging/TrellConfig.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ambervale::app::settings {

// The window's tabs, in the tab bar's order.
enum class Tab { general, messages, advanced, about };
struct TabLabel {
    Tab tab;
    std::string title;
    std::string symbol; // the icon's name
};
const std::vector<TabLabel>& tabs();

// General tab: the update status line and the update button.
struct UpdateInputs {
    enum class State { idle, checking, upToDate, available, downloading, failed };
    std::string currentVersion;
    State state = State::idle;
    std::string availableVersion; // for available
    std::string failure;          // for failed
    struct Found {
        std::string version;
        bool ready = false;
    };
    std::optional<Found> found; // an offer of an update framework of its own
};
std::string updateText(const UpdateInputs& in);
// The update button's title; none: no button.
std::optional<std::string> updateButton(const UpdateInputs& in);

// Messages tab.
std::string trellNameFooter(std::string_view trellName);
// Whether the trell name is saved: something is left once blanks and tabs (not line breaks) are
// trimmed from both ends.
bool savesTrellName(std::string_view trellName);
// "May message: a, b"; none for an empty allow list.
std::optional<std::string> mayMessageLine(const std::vector<std::string>& allowed);
// The same names, one per line.
std::string mayMessageTooltip(const std::vector<std::string>& allowed);
inline constexpr std::int64_t minMessagesPerMinute = 1, maxMessagesPerMinute = 120;
inline constexpr double minReplyMemoryHours = 1, maxReplyMemoryHours = 168;
std::string messagesPerMinuteLabel(std::int64_t value);
// The stored hours without their fraction; a value beyond the 64-bit range shows its bound, one
// that is not a number shows 0.
std::string replyMemoryLabel(double hours);
// The value a stepper moves to: one step from the stored value, kept in range. A stored value out of
// range moves into it.
std::int64_t stepMessagesPerMinute(std::int64_t stored, int direction);
double stepReplyMemoryHours(double stored, int direction);

// Advanced tab.
std::string checkSetupTitle(int doctorIssues);
std::string joinedVersions(const std::vector<std::string>& versions);
struct PathRow {
    std::string id; // stable across redraws: "socketDir", "socket", or the account's id
    std::string label;
    std::string path; // as shown (home as "~")
};
// The "Where things are" rows; `tildify` shows the home folder as "~".
std::vector<PathRow> pathRows(const messaging::TrellConfig& config, const std::optional<std::string>& socketPath,
                              std::string (*tildify)(const std::string&));

// About tab: the information file's "CFBundleShortVersionString" when it is text, else "dev".
std::string aboutVersion(const std::optional<std::string>& shortVersion);

} // namespace ambervale::app::settings
