#pragma once
// The setup checks: one filled Facts record in, the ordered list of findings out, each with a level
// and, where the program can repair the cause, a Fix and the label of its button. `run` reads
// nothing but its argument (apart from one existence test of a data folder and the location of the
// profile registry), so the same facts always give the same list. `gatherLocalFacts` and
// `configDir` look at the machine itself; they start child processes and wait, so they are never
// called on the GUI thread.
//
// What the facts hold is what the report may show: paths, versions, states and account names. No
// e-mail address, organisation, account id, token or message text is ever part of them.

#include "core/messaging/TrellStatus.h"
#include "core/profiles/ClaudeProfile.h"
#include "core/profiles/ProfileStatus.h"
#include "platform/ProcessTable.h"

#include <compare>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace ambervale::doctor::Doctor {

// Severity, ordered by its value.
enum class Level { ok = 0, info = 1, warning = 2, problem = 3 };

// One repair. `profile` is an account id ("(default)" or the profile name) for the repairs that name
// an account, and empty for the others.
struct Fix {
    enum class Kind {
        updateCopy,     // refresh the account's private copy of Claude desktop
        reapplyColor,   // tint the private copy's icon again
        restartDesktop, // quit and reopen the account's Claude desktop
        cleanUp,        // open the cleanup window for the account
        trustVersions,  // trust the Claude Code versions the trell has not tested
        turnTrellOn,    // switch the messaging service on
        installClaude,  // open Claude's download page
        installGH,      // open the GitHub CLI's page
        revealLog,      // open the trell's log file
    };
    Kind kind = Kind::trustVersions;
    std::string profile;

    static Fix updateCopy(std::string profile) { return {Kind::updateCopy, std::move(profile)}; }
    static Fix reapplyColor(std::string profile) { return {Kind::reapplyColor, std::move(profile)}; }
    static Fix restartDesktop(std::string profile) { return {Kind::restartDesktop, std::move(profile)}; }
    static Fix cleanUp(std::string profile) { return {Kind::cleanUp, std::move(profile)}; }
    static Fix trustVersions() { return {Kind::trustVersions, {}}; }
    static Fix turnTrellOn() { return {Kind::turnTrellOn, {}}; }
    static Fix installClaude() { return {Kind::installClaude, {}}; }
    static Fix installGH() { return {Kind::installGH, {}}; }
    static Fix revealLog() { return {Kind::revealLog, {}}; }

    auto operator<=>(const Fix&) const = default;
};

// One finding.
struct Check {
    std::string id;   // stable identity of the finding
    std::string area; // the heading it is shown under
    Level level = Level::ok;
    std::string title;
    std::string detail; // may be empty
    std::optional<Fix> fix;
    std::optional<std::string> fixLabel; // the button's text; a label without a fix shows no button

    bool operator==(const Check&) const = default;
};

// Code-tab sessions in an account's Claude desktop sidebar, and how many of them a cleanup would remove.
struct SidebarCount {
    int listed = 0;
    int removable = 0;
    bool operator==(const SidebarCount&) const = default;
};

// Everything the rules look at. The model fills the fields it knows (accounts, statuses, the trell,
// sidebar counts); `gatherLocalFacts` the machine's; the running Claude desktops' folders come from
// `configDir`.
struct Facts {
    std::optional<std::string> claudeAppPath;
    std::optional<std::string> claudeCLIPath;
    bool registryCorrupt = false; // the registry file is there but cannot be read as JSON
    std::vector<profiles::ClaudeProfile> profiles;
    std::map<std::string, profiles::ProfileStatus> statuses; // by account id
    std::map<std::string, bool> hasCustomIcon;               // by account id
    // By shell start-up file: the command names in its marked block. A file that is there but
    // cannot be read has no entry, so nothing is claimed about it.
    std::map<std::string, std::set<std::string>> aliasesInRC;
    bool trellEnabled = true;
    messaging::TrellStatus trellStatus = messaging::TrellStatus::running();
    std::vector<std::string> untrustedVersions; // Claude Code versions only, no peer protocols
    bool socketDirWritable = true;              // also when the folder does not exist yet
    std::string socketDir = "/tmp/cc-socks";
    std::string trellName = "Ambervale";
    std::vector<std::string> sessionsNamedLikeTrell; // one account label per such live session
    bool usesSparkle = false;
    std::optional<std::string> ghPath;
    bool ghSignedIn = false;
    // By account id of a running Claude desktop: the Claude Code folder it was started with, none
    // when it was started without one. No key: nothing is known about that account.
    std::map<std::string, std::optional<std::string>> runningConfigDirs;
    std::map<std::string, SidebarCount> sidebarCounts; // by account id

    bool operator==(const Facts&) const = default;
};

// The rules, in their fixed order; never fails.
std::vector<Check> run(const Facts& facts);
// The highest level of the list; ok for an empty one.
Level worst(const std::vector<Check>& checks);

// The plain-text report: "Ambervale <version> · <system>", an empty line, then per finding its area
// (when it differs from the previous finding's) and "  <mark> <title>[ — <detail>]"; lines joined
// by "\n", none after the last. `system` names the operating system and its kernel.
std::string report(const std::vector<Check>& checks, const std::string& appVersion, const std::string& system);
// The same, naming this machine's system (systemDescription()).
std::string report(const std::vector<Check>& checks, const std::string& appVersion);

// "<PRETTY_NAME of os-release>, kernel <release>", "Linux" standing in for a missing name.
std::string systemDescription(const std::optional<std::string>& osRelease, const std::string& kernelRelease);
// This machine's: /etc/os-release (else /usr/lib/os-release) and uname's release.
std::string systemDescription();
// PRETTY_NAME of an os-release file's text, unquoted and unescaped; none when it names none.
std::optional<std::string> prettyName(const std::string& osReleaseText);

// Where gatherLocalFacts looks for the programs; each defaults to the program's own look-up.
struct Lookups {
    std::function<std::optional<std::string>()> claudeApp; // ProfileManager::findClaudeApp
    std::function<std::optional<std::string>()> claudeCLI; // ProfileManager::claudeCLI
    std::function<std::optional<std::string>()> gh;        // Updates::ghPath
};

// Fills the machine-level facts: the programs, whether the registry is corrupt, the custom icons and
// shell blocks of `profiles`, whether `socketDir` can be written, and gh's sign-in (`gh auth status`
// exiting 0 within 15 s; without gh, `ghSignedIn` keeps its value). Expects `profiles` and
// `socketDir` to be filled. Blocks on child processes.
void gatherLocalFacts(Facts& facts, const Lookups& lookups = {});

// The Claude Code folder a running process was started with, from its environment: the first
// "CLAUDE_CONFIG_DIR" entry, its value whole. None when nothing can be read about the process
// (ended, a zombie, another user's); a present none when it was started without one.
std::optional<std::optional<std::string>> configDir(std::int32_t pid, const platform::ProcessTable& processes);

} // namespace ambervale::doctor::Doctor

template <> struct std::hash<ambervale::doctor::Doctor::Fix> {
    std::size_t operator()(const ambervale::doctor::Doctor::Fix& fix) const noexcept {
        return std::hash<std::string>()(fix.profile) * 31 + static_cast<std::size_t>(fix.kind);
    }
};
