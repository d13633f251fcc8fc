/*
 * Computes the texts and states of the tray panel from plain values, with no state kept between
 * calls. Where several things could be shown, the order of the tests is the priority: notice
 * returns at its first match, and updateClick and updateOffer work the same way. Some functions
 * feed others: updateOffer yields the offer that updateRowTexts words, countSessions the counts
 * that sessionsSummary prints, and rowNumber the number that rowFace can turn into a shortcut
 * text.
 */
#include "app/viewmodels/MenuContent.h"

#include <algorithm>

namespace ambervale::app::menu {

using messaging::TrellStatus;

namespace {

std::string joined(const std::vector<std::string>& parts, const std::string& separator) {
    std::string out;
    // The separator goes in front of every part but the first, so one part stays as it is and an
    // empty list gives an empty string.
    for (std::size_t i = 0; i < parts.size(); ++i)
        out += (i ? separator : std::string()) + parts[i];
    return out;
}

} // namespace

std::string statusText(const TrellStatus& status) {
    switch (status.kind()) {
    case TrellStatus::Case::waiting:
    case TrellStatus::Case::paused:
    case TrellStatus::Case::failed:
        // These three states carry their own explanation; without one the status line is empty.
        return status.detail().value_or("");
    case TrellStatus::Case::starting:
        return "Starting…";
    case TrellStatus::Case::disabled:
        return "Messages between accounts are off";
    case TrellStatus::Case::running:
        return "Sessions can message each other";
    }
    return {};
}

bool showsWarningMark(const TrellStatus& status) {
    return status.kind() == TrellStatus::Case::paused || status.kind() == TrellStatus::Case::failed;
}

std::string switchTooltip(bool messagingOn) {
    return messagingOn ? "Stop sessions messaging each other" : "Let sessions message each other";
}

std::optional<UpdateOffer> updateOffer(const std::optional<std::string>& availableVersion,
                                       const std::optional<UpdateOffer>& found) {
    // A currently available release wins even over an earlier find that is ready: available "2.1"
    // with a ready "2.0" gives 2.1 with ready false, so the row says "Update" and not "Restart".
    if (availableVersion)
        return UpdateOffer{.version = *availableVersion, .ready = false};
    return found;
}

UpdateRowTexts updateRowTexts(const UpdateOffer& offer) {
    return UpdateRowTexts{.title = offer.ready ? "Update ready" : "Update available",
                          .line = "Ambervale " + offer.version,
                          .pill = offer.ready ? "Restart" : "Update"};
}

UpdateClick updateClick(bool hasRestart, bool releaseAvailable) {
    if (hasRestart)
        return UpdateClick::restart;
    return releaseAvailable ? UpdateClick::install : UpdateClick::check;
}

std::optional<Notice> notice(const NoticeInputs& in) {
    using Kind = Notice::Kind;
    // The order of these tests is the priority, so moving one changes which notice hides the
    // others. Untrusted versions count only while the status is paused; in another state the list
    // is passed over and the later tests decide.
    if (in.status.kind() == TrellStatus::Case::paused && !in.untrustedVersions.empty())
        return Notice{.kind = Kind::untrustedVersions,
                      .text = "A Claude Code version Ambervale has not been tested with is running: " +
                              joined(in.untrustedVersions, ", ") + ". Messages between accounts are paused.",
                      .button = "Trust These Versions and Resume"};
    if (in.lastError)
        return Notice{.kind = Kind::error, .text = *in.lastError, .button = std::nullopt};
    // Only the first warning is shown; the next one can appear once the caller's list no longer
    // starts with this one.
    if (!in.warnings.empty())
        return Notice{.kind = Kind::warning, .text = in.warnings.front(), .button = std::nullopt};
    // Either of the two installations is enough to skip this notice. It comes before the account
    // notice, since adding accounts needs Claude first.
    if (!in.claudeAppInstalled && !in.claudeCLIInstalled)
        return Notice{.kind = Kind::claudeMissing,
                      .text = "Claude isn't installed on this Mac yet. Install Claude, sign in, then come back here "
                              "to add your accounts.",
                      .button = "Get Claude for Mac…"};
    if (in.updateDownloading)
        return Notice{.kind = Kind::installingUpdate, .text = "Installing the update…", .button = std::nullopt};
    if (in.accounts < 2)
        return Notice{.kind = Kind::addAccount,
                      .text = "Add your other Claude account. With two, their Claude Code sessions can work together.",
                      .button = "Add Account…"};
    return std::nullopt;
}

std::vector<FooterItem> footerItems(bool pluginsWaiting, int doctorIssues) {
    using Command = FooterItem::Command;
    std::vector<FooterItem> items;
    // The conditional entries come before the three fixed ones, so the list holds three to five
    // items and always ends with Quit.
    if (pluginsWaiting)
        items.push_back({.command = Command::plugins, .title = "Plugins Wait for Your OK…", .shortcut = ""});
    if (doctorIssues >= 1)
        items.push_back({.command = Command::doctor,
                         .title = "Check Setup… (" + std::to_string(doctorIssues) + " to look at)",
                         .shortcut = ""});
    items.push_back({.command = Command::open, .title = "Open Ambervale", .shortcut = "Ctrl+O"});
    items.push_back({.command = Command::settings, .title = "Settings…", .shortcut = "Ctrl+,"});
    items.push_back({.command = Command::quit, .title = "Quit Ambervale", .shortcut = "Ctrl+Q", .dividerBefore = true});
    return items;
}

std::optional<int> rowNumber(std::size_t index) {
    // The bound is tested on the unsigned index before the cast, so a huge index is never narrowed
    // to int. Index 8 gives 9, index 9 gives none.
    return index < 9 ? std::optional(int(index) + 1) : std::nullopt;
}

RowFace rowFace(const RowInputs& in) {
    const auto& profile = in.profile;
    RowFace face;
    face.name = profile.displayName();
    // The profile must have a desktop side and the app must be installed. This flag then steers
    // the tooltip, the hint and the Terminal button below, so it has to be set first.
    face.opensDesktop = profile.desktop.has_value() && in.hasDesktop;
    // A row that cannot open the desktop app can still open Claude Code, under the same pair of
    // conditions.
    face.canOpen = face.opensDesktop || (profile.code.has_value() && in.hasCode);

    // Only the default profile says that Claude is missing. Another profile with neither program
    // installed collects no parts below and gets an empty subtitle.
    if (profile.isDefault && !in.hasDesktop && !in.hasCode) {
        face.subtitle = "Claude not installed";
    } else {
        std::vector<std::string> parts;
        // Sign-in matters only while the app runs; a closed one reads "Closed" either way. A
        // signed-in, running desktop and 2 sessions give "Open · 2 running".
        if (profile.desktop && in.hasDesktop)
            parts.push_back(!in.status.desktopRunning   ? "Closed"
                            : in.status.desktopSignedIn ? "Open"
                                                        : "Open, not signed in");
        if (profile.code && in.hasCode)
            parts.push_back(std::to_string(in.sessions) + " running");
        face.subtitle = joined(parts, " · ");
    }

    // Describes what a click on the row does: Claude Code when the desktop cannot be opened, else
    // raising the running app or starting it.
    std::string first = !face.opensDesktop         ? "Open Claude Code as " + face.name
                        : in.status.desktopRunning ? "Bring Claude " + face.name + " to the front"
                                                   : "Open Claude " + face.name;
    face.tooltip = first;
    if (in.account && in.account->email)
        face.tooltip += "\n" + *in.account->email;

    if (in.number)
        face.shortcutText = "Ctrl+" + std::to_string(*in.number);
    face.accessibleName = face.name + ", " + face.subtitle;
    face.accessibleHint = face.opensDesktop ? "Opens this Claude" : "Opens Claude Code in Terminal";

    // The extra button appears only where the row itself opens the desktop app; otherwise the row
    // already leads to Claude Code. Without Claude Code installed the button is still there but
    // disabled, and its tooltip gives the reason.
    face.terminalButton = profile.code.has_value() && face.opensDesktop;
    face.terminalEnabled = in.hasCode;
    face.terminalTooltip = in.hasCode ? "Open Claude Code in Terminal as " + face.name : "Claude Code isn't installed";
    face.terminalAccessibleName = "Open Claude Code in Terminal as " + face.name;
    return face;
}

SessionCounts countSessions(const std::vector<messaging::SessionRecord>& sessions,
                            const messaging::TrellConfig& config) {
    SessionCounts counts;
    for (const auto& session : sessions) {
        ++counts.total;
        if (session.status == "busy")
            ++counts.working;
        // A session whose account the configuration does not hold still counts as running and
        // perhaps working, but can never count as one that may message.
        if (const auto* account = config.account(session.accountID)) {
            const auto& allowed = account->allowedSessions;
            // The allow list is matched by the exact session name, not by its id.
            if (std::find(allowed.begin(), allowed.end(), session.name) != allowed.end())
                ++counts.mayMessage;
        }
    }
    return counts;
}

std::string sessionsSummary(const SessionCounts& counts) {
    if (counts.total == 0)
        return "None running";
    return std::to_string(counts.total) + " running, " + std::to_string(counts.working) + " working, " +
           std::to_string(counts.mayMessage) + " may message";
}

std::optional<std::string> unreadBadge(std::size_t messages, int readCount) {
    // Signed arithmetic lets the difference go negative: 5 messages with 3 read give "2 new",
    // while 3 with 5 read give -2 and so no badge.
    const long long unread = (long long)messages - readCount;
    if (unread < 1)
        return std::nullopt;
    return std::to_string(unread) + " new";
}

} // namespace ambervale::app::menu
