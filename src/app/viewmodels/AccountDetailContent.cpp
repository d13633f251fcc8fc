/*
 * Builds the texts and flags of the account details pane from a profile, its status and its
 * identity, without changing any of them. An empty optional means the row or folder is left out,
 * so the row functions first test whether the profile has the desktop or code part they describe.
 * The default account is a special case throughout: it gets no colour, copy or launcher row, and
 * its code row carries no command. statusOf supplies the status the other functions take.
 */
#include "app/viewmodels/AccountDetailContent.h"

#include "core/common/Paths.h"
#include "core/common/Text.h"

namespace ambervale::app::accountdetail {

using profiles::ClaudeProfile;
using profiles::ProfileStatus;
using profiles::ProfileManager::CopyState;

ProfileStatus statusOf(const std::map<std::string, ProfileStatus>& statuses, const ClaudeProfile& profile) {
    auto found = statuses.find(profile.id());
    // An account not yet in the map gets a default status, so callers need no separate case for
    // it.
    return found == statuses.end() ? ProfileStatus() : found->second;
}

// The two conditions are independent: both warnings can appear, with the wrong-account one first.
// An empty result means there is nothing to warn about.
std::vector<std::string> warnings(const ProfileStatus& status) {
    std::vector<std::string> out;
    if (status.openOnWrongAccount)
        out.emplace_back("This account's Claude is open on the Default account instead. Quit it, then open it from "
                         "Ambervale.");
    if (!status.sharesAccountWith.empty())
        out.push_back("Signed in to the same Claude account as " + join(status.sharesAccountWith, ", ") +
                      ". Quit every Claude window, open only this one, sign out and sign in again.");
    return out;
}

// The test is whether a name is present, not whether it has text: a full name that is set but
// empty is returned as "" and the later choices are not tried.
std::string shownName(const profiles::AccountInfo& identity) {
    if (identity.fullName)
        return *identity.fullName;
    if (identity.displayName)
        return *identity.displayName;
    return identity.email.value_or("");
}

std::string copyText(CopyState copy) {
    switch (copy) {
    case CopyState::missing:
        return "None (uses the shared Claude.app)";
    case CopyState::current:
        return "Up to date";
    case CopyState::behind:
        return "Will update when closed";
    case CopyState::ahead:
        return "Newer than Claude.app";
    case CopyState::unknown:
        return "Version unknown";
    }
    // Reached only by a value outside the listed states. With no default label in the switch, a
    // compiler can still warn when a new state is added without a text.
    return "Version unknown";
}

std::optional<IdentityRow> identityRow(const ClaudeProfile& profile,
                                       const std::optional<profiles::AccountInfo>& identity) {
    // A known identity wins even if the profile has no code part. Without one, the code part
    // decides between a "not signed in" row and no row.
    if (identity)
        return IdentityRow{.name = shownName(*identity), .summary = identity->summary(), .signedIn = true};
    if (profile.code)
        return IdentityRow{.name = "Not signed in to Claude Code", .summary = std::nullopt, .signedIn = false};
    return std::nullopt;
}

std::optional<DesktopRow> desktopRow(const ClaudeProfile& profile, const ProfileStatus& status) {
    if (!profile.desktop)
        return std::nullopt;
    // The two flags are read separately, so a closed Claude can still show "Closed, signed in".
    // The button follows the running flag alone.
    return DesktopRow{.state = std::string(status.desktopRunning ? "Open" : "Closed") + ", " +
                               (status.desktopSignedIn ? "signed in" : "not signed in"),
                      .button = status.desktopRunning ? "Bring to Front" : "Open"};
}

std::optional<ColourRow> colourRow(const ClaudeProfile& profile, const ProfileStatus& status) {
    if (!profile.desktop || profile.isDefault)
        return std::nullopt;
    // Without its own copy the row stays visible but disabled; any other copy state, unknown
    // included, enables it.
    return ColourRow{.color = profile.desktop->color, .enabled = status.copy != CopyState::missing};
}

std::optional<CodeRow> codeRow(const ClaudeProfile& profile) {
    if (!profile.code)
        return std::nullopt;
    // An empty CodeRow still shows the row, just without a command, unlike nullopt above, which
    // removes it.
    if (profile.isDefault)
        return CodeRow{};
    return CodeRow{.command = profile.code->aliasName};
}

Folder folder(const std::string& label, const std::string& path) {
    return Folder{
        .label = label, .path = path, .shown = tildify(path), .accessibleName = "Show " + label + " in Finder"};
}

Details details(const ClaudeProfile& profile, const ProfileStatus& status) {
    Details out;
    if (profile.desktop) {
        out.dataFolder = folder("Data folder", profile.desktop->dataDir);
        if (!profile.isDefault) {
            // The text and the create flag come from the same state, so creation is offered
            // exactly when the text says "None".
            out.copy = CopyRow{.text = copyText(status.copy), .canCreate = status.copy == CopyState::missing};
            out.launcher = folder("Launcher", profile.desktop->appPath);
        }
    }
    if (profile.code) {
        out.configFolder = folder("Config folder", profile.code->configDir);
        if (profile.code->ghConfigDir)
            out.gitHub = folder("GitHub CLI", *profile.code->ghConfigDir);
    }
    // Cuts the stored text without parsing it: "2024-05-01T09:30:00Z" would give "2024-05-01".
    if (profile.createdAt)
        out.added = prefixGraphemes(*profile.createdAt, 10);
    return out;
}

std::string chooserMessage(const ClaudeProfile& profile) {
    return "Choose a photo for " + profile.displayName();
}

DropTake dropTake(const Drop& drop) {
    // The first test guards front() on an empty list; the second asks whether that URL is a local
    // file. Later URLs are ignored, so a web link followed by a file counts as an image if image
    // data came along, else as nothing.
    if (!drop.urls.empty() && drop.urls.front())
        return DropTake{.kind = DropTake::Kind::file, .file = *drop.urls.front()};
    if (drop.hasImage)
        return DropTake{.kind = DropTake::Kind::image, .file = {}};
    return {};
}

} // namespace ambervale::app::accountdetail
