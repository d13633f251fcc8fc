#pragma once
// What the tray panel says, computed from plain values: the status line, the one notice, the update
// offer and what its click does, the footer commands, the account rows' texts and the sessions and
// inbox summaries. The widgets (MenuView) only lay these out; keeping the words here lets them be
// checked without a window.

#include "core/messaging/SessionRecord.h"
#include "core/messaging/TrellConfig.h"
#include "core/messaging/TrellStatus.h"
#include "core/profiles/AccountInfo.h"
#include "core/profiles/ClaudeProfile.h"
#include "core/profiles/ProfileStatus.h"

#include <optional>
#include <string>
#include <vector>

namespace ambervale::app::menu {

// Header.
std::string statusText(const messaging::TrellStatus& status);
// The orange triangle beside the status: paused or failed.
bool showsWarningMark(const messaging::TrellStatus& status);
std::string switchTooltip(bool messagingOn);

// Update row.
struct UpdateOffer {
    std::string version;
    bool ready = false; // downloaded, installed on quit or by a restart
    bool operator==(const UpdateOffer&) const = default;
};
// The offered release while one is available, else the update found earlier, else none.
std::optional<UpdateOffer> updateOffer(const std::optional<std::string>& availableVersion,
                                       const std::optional<UpdateOffer>& found);
struct UpdateRowTexts {
    std::string title; // "Update ready" or "Update available"
    std::string line;  // "Ambervale " + version
    std::string pill;  // "Restart" or "Update"
};
UpdateRowTexts updateRowTexts(const UpdateOffer& offer);
enum class UpdateClick { restart, install, check };
// A waiting restart first, then installing the available release, else a check the user asked for.
UpdateClick updateClick(bool hasRestart, bool releaseAvailable);

// Notice: at most one, the first that applies.
struct NoticeInputs {
    messaging::TrellStatus status = messaging::TrellStatus::starting();
    std::vector<std::string> untrustedVersions;
    std::optional<std::string> lastError;
    std::vector<std::string> warnings;
    bool claudeAppInstalled = true;
    bool claudeCLIInstalled = true;
    bool updateDownloading = false;
    std::size_t accounts = 0;
};
struct Notice {
    enum class Kind { untrustedVersions, error, warning, claudeMissing, installingUpdate, addAccount };
    Kind kind;
    std::string text;
    std::optional<std::string> button; // boxes only
    bool operator==(const Notice&) const = default;
};
std::optional<Notice> notice(const NoticeInputs& in);

// Footer.
struct FooterItem {
    enum class Command { plugins, doctor, open, settings, quit };
    Command command;
    std::string title;
    std::string shortcut; // the text shown at the right; empty for none
    bool dividerBefore = false;
    bool operator==(const FooterItem&) const = default;
};
std::vector<FooterItem> footerItems(bool pluginsWaiting, int doctorIssues);

// Account row.
struct RowInputs {
    profiles::ClaudeProfile profile;
    std::optional<profiles::AccountInfo> account;
    profiles::ProfileStatus status;
    bool hasDesktop = true; // Claude desktop is installed
    bool hasCode = true;    // Claude Code is installed
    int sessions = 0;
    std::optional<int> number; // 1 to 9 for the first nine rows
};
struct RowFace {
    std::string name;     // "Default", else the title-cased profile name
    std::string subtitle; // "Open · 2 running", "Claude not installed", …
    bool opensDesktop = false;
    bool canOpen = false;
    std::string tooltip;        // one or two lines
    std::string shortcutText;   // "Ctrl+3"; empty without a number
    std::string accessibleName; // name + ", " + subtitle
    std::string accessibleHint;
    bool terminalButton = false; // the separate Terminal button
    bool terminalEnabled = false;
    std::string terminalTooltip;
    std::string terminalAccessibleName;
    bool operator==(const RowFace&) const = default;
};
RowFace rowFace(const RowInputs& in);
// 1 to 9 for the first nine rows (index counted from 0), none after.
std::optional<int> rowNumber(std::size_t index);

// Sessions row.
struct SessionCounts {
    int total = 0;
    int working = 0;    // status "busy"
    int mayMessage = 0; // named on their account's allow list
    bool operator==(const SessionCounts&) const = default;
};
SessionCounts countSessions(const std::vector<messaging::SessionRecord>& sessions,
                            const messaging::TrellConfig& config);
std::string sessionsSummary(const SessionCounts& counts);

// Inbox: "2 new" while some are unread, else none.
std::optional<std::string> unreadBadge(std::size_t messages, int readCount);

} // namespace ambervale::app::menu
