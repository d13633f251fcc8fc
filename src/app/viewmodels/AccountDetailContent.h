#pragma once
// What the account details pane says about one account, from plain values: its warnings, the rows
// of its account section, the folders and private copy in "Details", the photo row, and what a
// drop on the badge is taken as. The widgets lay these out and run the actions.

#include "core/profiles/AccountInfo.h"
#include "core/profiles/ClaudeProfile.h"
#include "core/profiles/ProfileCopies.h"
#include "core/profiles/ProfileStatus.h"

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace ambervale::app::accountdetail {

// The user default that keeps "Details" open, for every account.
inline constexpr const char* detailsOpenKey = "accountDetailsOpen";

// The account's status as last seen, or ProfileStatus() when none is known.
profiles::ProfileStatus statusOf(const std::map<std::string, profiles::ProfileStatus>& statuses,
                                 const profiles::ClaudeProfile& profile);

std::vector<std::string> warnings(const profiles::ProfileStatus& status);

// Full name, else display name, else e-mail, else "".
std::string shownName(const profiles::AccountInfo& identity);
std::string copyText(profiles::ProfileManager::CopyState copy);

// Row "Claude account".
struct IdentityRow {
    std::string name;
    std::optional<std::string> summary;
    bool signedIn = true; // false: `name` is "Not signed in to Claude Code", in the secondary style
    bool operator==(const IdentityRow&) const = default;
};
std::optional<IdentityRow> identityRow(const profiles::ClaudeProfile& profile,
                                       const std::optional<profiles::AccountInfo>& identity);

// Row "Claude for Mac".
struct DesktopRow {
    std::string state;  // "Open, signed in", "Closed, not signed in", …
    std::string button; // "Bring to Front" or "Open"
    bool operator==(const DesktopRow&) const = default;
};
std::optional<DesktopRow> desktopRow(const profiles::ClaudeProfile& profile, const profiles::ProfileStatus& status);

// Row "Dock colour": every account with a Claude desktop part but the default one.
struct ColourRow {
    std::optional<std::string> color;
    bool enabled = false; // the account has its own copy
    bool operator==(const ColourRow&) const = default;
};
std::optional<ColourRow> colourRow(const profiles::ClaudeProfile& profile, const profiles::ProfileStatus& status);

// Row "Claude Code".
struct CodeRow {
    std::optional<std::string> command; // none for the default account
    bool operator==(const CodeRow&) const = default;
};
std::optional<CodeRow> codeRow(const profiles::ClaudeProfile& profile);
inline constexpr const char* openInTerminal = "Open in Terminal";

// One folder row.
struct Folder {
    std::string label;
    std::string path;  // absolute
    std::string shown; // tildified
    std::string accessibleName;
    bool operator==(const Folder&) const = default;
};
Folder folder(const std::string& label, const std::string& path);
inline constexpr const char* revealTooltip = "Show in Finder";

// Row "Own copy of Claude".
struct CopyRow {
    std::string text;
    bool canCreate = false; // only while there is no copy
    bool operator==(const CopyRow&) const = default;
};
inline constexpr const char* createTooltip = "Makes a copy of Claude.app for this account, so clicking it brings its "
                                             "open window forward and it can have a Dock colour.";

// The "Details" group, in order: data folder, own copy, launcher, config folder, GitHub CLI, added.
struct Details {
    std::optional<Folder> dataFolder;
    std::optional<CopyRow> copy;
    std::optional<Folder> launcher;
    std::optional<Folder> configFolder;
    std::optional<Folder> gitHub;
    std::optional<std::string> added; // the first 10 characters of the stored creation time
    bool operator==(const Details&) const = default;
};
Details details(const profiles::ClaudeProfile& profile, const profiles::ProfileStatus& status);

// Photo row.
inline constexpr const char* photoTooltip = "Drop an image here, or click Choose…";
std::string chooserMessage(const profiles::ClaudeProfile& profile);

// What a drop on the badge is taken as: its first URL when that is a local file, else its image
// data, else nothing.
struct Drop {
    std::vector<std::optional<std::string>> urls; // each URL's local file; none for a URL that is no file
    bool hasImage = false;
};
struct DropTake {
    enum class Kind { none, file, image };
    Kind kind = Kind::none;
    std::string file; // for `file`
    bool operator==(const DropTake&) const = default;
};
DropTake dropTake(const Drop& drop);

} // namespace ambervale::app::accountdetail
