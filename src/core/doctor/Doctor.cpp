/*
 * Judges a snapshot of facts about Claude, its accounts, the trell and updates, and gives a list
 * of findings and a plain-text report of them. Doctor::run passes one Findings through one
 * function after another, in a fixed order that is also the order of the list; report() counts on
 * this, since it prints a heading when the area changes. Repairs are not made here: a finding only
 * carries the Fix to offer. Apart from one look for a desktop data folder, the judgement rests on
 * the facts passed in.
 */
#include "core/doctor/Doctor.h"

#include "core/common/Paths.h"
#include "core/common/Text.h"
#include "core/doctor/DoctorTexts.h"
#include "core/profiles/ProfileNaming.h"
#include "core/profiles/ProfileRegistry.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

namespace ambervale::doctor {

namespace texts {

std::string registryUnreadableDetail(std::string_view registryFile) {
    return std::string(registryFile) + " isn't valid JSON. Ambervale won't change it until it's fixed.";
}
std::string defaultEnvDetail(std::string_view folder) {
    return "It was started with " + std::string(folder) +
           ", so its new Code sessions go to that account. Restart it once nothing is running.";
}
std::string launcherMissingDetail(std::string_view launcher) {
    return std::string(launcher) + " doesn't exist. Remove the account from Ambervale and add it again.";
}
std::string wrongEnvDetail(std::string_view started, std::string_view expected) {
    return "It was started with " + std::string(started) + " instead of " + std::string(expected) +
           ", so new Code sessions go to another account. Restart it once nothing is running.";
}
// The wording is plural only, which holds because tidyDue asks for at least 50 listed and 10
// removable sessions.
std::string tidyTitle(int listed) {
    return std::to_string(listed) + " Code sessions in its sidebar";
}
std::string tidyDetail(int removable) {
    return std::to_string(removable) + " are empty, broken, old scheduled-task runs or unused for a month.";
}
std::string sharedTitle(std::string_view accounts) {
    return "Same account as " + std::string(accounts);
}
std::string codeUnusedDetail(std::string_view folder, std::string_view command) {
    return std::string(folder) + " is created the first time you run " + std::string(command) + ".";
}
std::string aliasMissing(std::string_view command) {
    return "The " + std::string(command) + " command is missing";
}
std::string aliasMissingDetail(std::string_view rcFile) {
    return "It isn't in " + std::string(rcFile) + " any more. Remove the profile and create it again, or run pellmoor.";
}
std::string trustVersions(std::string_view versions) {
    return "Trust " + std::string(versions);
}
std::string newVersions(std::string_view versions) {
    return "New Claude Code version: " + std::string(versions);
}
std::string nameClash(std::string_view trellName) {
    return "A session is also called \"" + std::string(trellName) + "\"";
}
std::string nameClashDetail(std::string_view labels, std::string_view trellName) {
    return "In " + std::string(labels) + ". Sessions can't tell it from the trell when they send to \"" +
           std::string(trellName) +
           "\". Rename the session (/rename), or give the trell another name in Settings \u2192 Trell.";
}
std::string socketsUnwritable(std::string_view socketDir) {
    return "Can't write to " + std::string(socketDir);
}
std::string reportFirstLine(std::string_view appVersion, std::string_view system) {
    return "Ambervale " + std::string(appVersion) + " \u00B7 " + std::string(system);
}

} // namespace texts

namespace {

using Doctor::Check;
using Doctor::Facts;
using Doctor::Fix;
using Doctor::Level;
using messaging::TrellStatus;

// Both limits must be reached before a clean-up is offered: 50 listed with 10 removable is enough,
// 200 listed with 9 removable is not.
constexpr int tidyListedAtLeast = 50;
constexpr int tidyRemovableAtLeast = 10;
// Stands for the default account as the key in sidebarCounts and runningConfigDirs and as the
// target of its fixes; named profiles use their own name there.
const std::string defaultID = "(default)";

// Appends findings of one area.
class Findings {
public:
    // Keeps a reference, so the vector must outlive this object. otherAccounts reads the same
    // vector and sees each finding as soon as it is added.
    explicit Findings(std::vector<Check>& out) : out_(out) {}

    void add(std::string id, std::string_view area, Level level, std::string title, std::string detail = {},
             std::optional<Fix> fix = std::nullopt, std::optional<std::string_view> label = std::nullopt) {
        out_.push_back(Check{.id = std::move(id),
                             .area = std::string(area),
                             .level = level,
                             .title = std::move(title),
                             .detail = std::move(detail),
                             .fix = std::move(fix),
                             .fixLabel = label ? std::optional<std::string>(*label) : std::nullopt});
    }

private:
    std::vector<Check>& out_;
};

// Fills count whenever the account has an entry, even if the answer is false; without an entry
// count stays as it was. Callers use it only after true.
bool tidyDue(const Facts& facts, const std::string& id, Doctor::SidebarCount& count) {
    auto it = facts.sidebarCounts.find(id);
    if (it == facts.sidebarCounts.end())
        return false;
    count = it->second;
    return count.listed >= tidyListedAtLeast && count.removable >= tidyRemovableAtLeast;
}

// With neither the app nor the command-line tool there is one problem and nothing else. With at
// least one of them, each gets its own finding, and the absent one is information, not a problem.
void claudeItself(const Facts& facts, Findings& add) {
    const auto area = texts::areaClaude;
    if (facts.claudeAppPath)
        add.add("claude-app", area, Level::ok, std::string(texts::claudeAppInstalled), tildify(*facts.claudeAppPath));
    if (!facts.claudeAppPath && !facts.claudeCLIPath) {
        add.add("claude", area, Level::problem, std::string(texts::claudeMissing),
                std::string(texts::claudeMissingDetail), Fix::installClaude(), texts::getClaude);
        return;
    }
    if (!facts.claudeAppPath)
        add.add("claude-app", area, Level::info, std::string(texts::claudeAppMissing),
                std::string(texts::claudeAppMissingDetail), Fix::installClaude(), texts::getClaude);
    if (facts.claudeCLIPath)
        add.add("claude-cli", area, Level::ok, std::string(texts::claudeCLIInstalled), tildify(*facts.claudeCLIPath));
    else
        add.add("claude-cli", area, Level::info, std::string(texts::claudeCLIMissing),
                std::string(texts::claudeCLIMissingDetail));
}

void accountList(const Facts& facts, Findings& add) {
    if (facts.registryCorrupt)
        add.add("registry", texts::areaAccounts, Level::problem, std::string(texts::registryUnreadable),
                texts::registryUnreadableDetail(tildify(profiles::ProfileRegistry::path())));
}

void defaultAccount(const Facts& facts, Findings& add) {
    auto it = std::find_if(facts.profiles.begin(), facts.profiles.end(),
                           [](const profiles::ClaudeProfile& p) { return p.isDefault; });
    if (it == facts.profiles.end())
        return;
    const std::string area = std::string(texts::areaAccountPrefix) + "Default";
    if (Doctor::SidebarCount count; tidyDue(facts, defaultID, count))
        add.add("default-tidy", area, Level::info, texts::tidyTitle(count.listed), texts::tidyDetail(count.removable),
                Fix::cleanUp(defaultID), texts::cleanUp);
    // Two levels of absence: no entry gives no verdict, and an entry without a value means that no
    // folder was set at the start, which is right for the default account. Only an entry with a
    // folder is a problem, because new Code sessions then go to that folder's account.
    if (auto running = facts.runningConfigDirs.find(defaultID);
        running != facts.runningConfigDirs.end() && running->second)
        add.add("default-env", area, Level::problem, std::string(texts::defaultEnv),
                texts::defaultEnvDetail(tildify(*running->second)), Fix::restartDesktop(defaultID), texts::restart);
}

// Something is there (also a folder that cannot be looked into).
bool pathExists(const std::string& path) {
    // symlink_status does not follow links, so a dangling link counts as something there. The
    // error_code form does not throw on a failed lookup, and a failure other than not found also
    // counts as there.
    std::error_code ec;
    return fs::symlink_status(path, ec).type() != fs::file_type::not_found;
}

// profile.desktop must be set; otherAccounts checks it before calling. The ids begin with the
// profile's name, so the same finding for two accounts stays distinct. The tests do not return
// early, so one account can get several findings.
void desktopPart(const Facts& facts, const profiles::ClaudeProfile& profile, const profiles::ProfileStatus& s,
                 const std::string& area, Findings& add) {
    const std::string& n = profile.name;
    const auto& desktop = *profile.desktop;
    if (!s.launcherExists)
        add.add(n + "-launcher", area, Level::problem, std::string(texts::launcherMissing),
                texts::launcherMissingDetail(tildify(desktop.appPath)));
    // A missing launcher is already reported above, so the data folder is then not mentioned. An
    // account not opened yet is likewise not also reported as signed out.
    const bool notOpened = !pathExists(desktop.dataDir) && s.launcherExists;
    if (notOpened)
        add.add(n + "-data", area, Level::info, std::string(texts::notOpened), std::string(texts::notOpenedDetail));
    if (!notOpened && !s.desktopSignedIn)
        add.add(n + "-signin", area, Level::info, std::string(texts::notSignedIn),
                std::string(texts::notSignedInDetail));
    if (s.copy == profiles::ProfileManager::CopyState::unknown)
        add.add(n + "-copy", area, Level::info, std::string(texts::copyWithoutVersion));
    if (s.copy == profiles::ProfileManager::CopyState::behind)
        // While it runs the copy is refreshed when it quits; a button would only refuse.
        add.add(n + "-copy", area, Level::warning, std::string(texts::copyBehind),
                std::string(s.desktopRunning ? texts::copyBehindRunning : texts::copyBehindIdle),
                s.desktopRunning ? std::nullopt : std::optional(Fix::updateCopy(n)), texts::update);
    // Warns only when a colour was chosen, the launcher is there to carry it and the facts say the
    // icon is not custom. An icon missing from the map is unknown and raises nothing.
    if (auto icon = facts.hasCustomIcon.find(n);
        desktop.color && s.launcherExists && icon != facts.hasCustomIcon.end() && !icon->second)
        add.add(n + "-color", area, Level::warning, std::string(texts::colorGone), std::string(texts::colorGoneDetail),
                Fix::reapplyColor(n), texts::reapply);
    if (auto running = facts.runningConfigDirs.find(n); running != facts.runningConfigDirs.end()) {
        const std::optional<std::string>& started = running->second;
        // A profile without a Code part expects no folder. Between two optionals none equals none,
        // and none differs from any folder: a desktop-only account started with a folder is a
        // problem, and so is one with a Code part started without.
        const std::optional<std::string> expected =
            profile.code ? std::optional(profile.code->configDir) : std::nullopt;
        // Compared as written: the folder is handed over as text, so another spelling is another folder.
        if (started != expected)
            add.add(n + "-env", area, Level::problem, std::string(texts::wrongEnv),
                    texts::wrongEnvDetail(started ? tildify(*started) : std::string(texts::noFolderOfItsOwn),
                                          expected ? tildify(*expected) : std::string(texts::theDefault)),
                    Fix::restartDesktop(n), texts::restart);
    }
    if (Doctor::SidebarCount count; tidyDue(facts, n, count))
        add.add(n + "-tidy", area, Level::info, texts::tidyTitle(count.listed), texts::tidyDetail(count.removable),
                Fix::cleanUp(n), texts::cleanUp);
    if (s.openOnWrongAccount)
        add.add(n + "-wrong", area, Level::warning, std::string(texts::openOnWrongAccount),
                std::string(texts::openOnWrongAccountDetail));
    if (!s.sharesAccountWith.empty())
        add.add(n + "-shared", area, Level::warning, texts::sharedTitle(join(s.sharesAccountWith, ", ")),
                std::string(texts::sharedDetail));
}

void codePart(const Facts& facts, const profiles::ClaudeProfile& profile, const profiles::ProfileStatus& s,
              const std::string& area, Findings& add) {
    const std::string& n = profile.name;
    const auto& code = *profile.code;
    if (!s.configDirExists)
        add.add(n + "-code", area, Level::info, std::string(texts::codeUnused),
                texts::codeUnusedDetail(tildify(code.configDir), code.aliasName));
    // An rc file without an entry in aliasesInRC gives no verdict. The warning needs a file that
    // is listed and lacks this alias.
    if (auto names = facts.aliasesInRC.find(code.rcPath);
        names != facts.aliasesInRC.end() && !names->second.contains(code.aliasName))
        add.add(n + "-alias", area, Level::warning, texts::aliasMissing(code.aliasName),
                texts::aliasMissingDetail(tildify(code.rcPath)));
}

// An unexpected type gives an empty view, which becomes an empty detail, and report() then prints
// the title without a separator.
std::string_view partsOf(const profiles::ClaudeProfile& profile) {
    const std::string type = profile.type();
    if (type == "both")
        return texts::partsBoth;
    if (type == "desktop")
        return texts::partsDesktop;
    if (type == "code")
        return texts::partsCode;
    return {};
}

// Goes through the named profiles; the default one has its own rules in defaultAccount. out must
// be the vector that add writes to, as the closing test looks there for findings of this account.
void otherAccounts(const Facts& facts, std::vector<Check>& out, Findings& add) {
    for (const auto& profile : facts.profiles) {
        if (profile.isDefault)
            continue;
        const std::string area =
            std::string(texts::areaAccountPrefix) + profiles::ProfileNaming::titleCase(profile.name);
        // A profile without a recorded status is judged by a default-constructed one, so its
        // fields' initial values decide the findings.
        auto found = facts.statuses.find(profile.name);
        const profiles::ProfileStatus status =
            found == facts.statuses.end() ? profiles::ProfileStatus() : found->second;
        if (profile.desktop)
            desktopPart(facts, profile, status, area, add);
        if (profile.code)
            codePart(facts, profile, status, area, add);
        // The positive line appears only when nothing was added under this area; even a finding of
        // level info holds it back. An account with neither part gets it too.
        if (std::none_of(out.begin(), out.end(), [&](const Check& c) { return c.area == area; }))
            add.add(profile.name + "-ok", area, Level::ok, std::string(texts::looksRight),
                    std::string(partsOf(profile)));
    }
}

void messagingBlock(const Facts& facts, Findings& add) {
    const auto area = texts::areaTrell;
    // With the trell turned off this is the one finding of the area: versions, name clashes and
    // the socket folder are not looked at.
    if (!facts.trellEnabled) {
        add.add("trell", area, Level::info, std::string(texts::trellOff), std::string(texts::trellOffDetail),
                Fix::turnTrellOn(), texts::turnOn);
        return;
    }
    const TrellStatus& status = facts.trellStatus;
    const std::string versions = join(facts.untrustedVersions, ", ");
    const std::string reason = status.detail().value_or("");
    switch (status.kind()) {
    case TrellStatus::Case::waiting:
        add.add("trell", area, Level::info, std::string(texts::trellWaiting), reason);
        break;
    case TrellStatus::Case::paused: {
        const std::string label = texts::trustVersions(versions);
        // The trust button needs versions to name; without them the finding shows the reason for
        // the pause and offers no fix.
        if (facts.untrustedVersions.empty())
            add.add("trell", area, Level::warning, std::string(texts::trellPaused), reason);
        else
            add.add("trell", area, Level::warning, std::string(texts::trellPaused), reason, Fix::trustVersions(),
                    label);
        break;
    }
    case TrellStatus::Case::failed:
        add.add("trell", area, Level::problem, std::string(texts::trellFailed), reason, Fix::revealLog(),
                texts::showLog);
        break;
    // Same title and fix as for the switched-off setting, but here the checks after the switch
    // still run.
    case TrellStatus::Case::disabled:
        add.add("trell", area, Level::info, std::string(texts::trellOff), {}, Fix::turnTrellOn(), texts::turnOn);
        break;
    case TrellStatus::Case::starting:
    case TrellStatus::Case::running:
        add.add("trell", area, Level::ok, std::string(texts::trellRunning));
        break;
    }
    // While paused, the versions are already on the trust button above, so a second finding would
    // repeat them.
    if (!facts.untrustedVersions.empty() && status.kind() != TrellStatus::Case::paused)
        add.add("versions", area, Level::info, texts::newVersions(versions), std::string(texts::newVersionsDetail),
                Fix::trustVersions(), texts::trust);
    if (!facts.sessionsNamedLikeTrell.empty())
        add.add("name-clash", area, Level::warning, texts::nameClash(facts.trellName),
                texts::nameClashDetail(join(facts.sessionsNamedLikeTrell, ", "), facts.trellName));
    if (!facts.socketDirWritable)
        add.add("sockets", area, Level::problem, texts::socketsUnwritable(facts.socketDir),
                std::string(texts::socketsUnwritableDetail));
}

void updatesBlock(const Facts& facts, Findings& add) {
    // gh is looked at only where updates do not come through Sparkle; otherwise the area stays out
    // of the list.
    if (facts.usesSparkle)
        return;
    const auto area = texts::areaUpdates;
    // Sign-in is considered only once gh is there, so exactly one of the three findings is added.
    if (!facts.ghPath)
        add.add("gh", area, Level::warning, std::string(texts::ghMissing), std::string(texts::ghMissingDetail),
                Fix::installGH(), texts::getGH);
    else if (facts.ghSignedIn)
        add.add("gh", area, Level::ok, std::string(texts::updatesReady), std::string(texts::updatesReadyDetail));
    else
        add.add("gh", area, Level::warning, std::string(texts::ghSignedOut), std::string(texts::ghSignedOutDetail));
}

std::string_view mark(Level level) {
    switch (level) {
    case Level::ok:
        return texts::markOK;
    case Level::info:
        return texts::markInfo;
    case Level::warning:
        return texts::markWarning;
    case Level::problem:
        return texts::markProblem;
    }
    return texts::markInfo;
}

} // namespace

std::vector<Check> Doctor::run(const Facts& facts) {
    std::vector<Check> out;
    Findings add(out);
    claudeItself(facts, add);
    accountList(facts, add);
    defaultAccount(facts, add);
    otherAccounts(facts, out, add);
    messagingBlock(facts, add);
    updatesBlock(facts, add);
    return out;
}

// Works by the numeric order of Level, so its values must run from ok up to problem. An empty list
// counts as ok.
Doctor::Level Doctor::worst(const std::vector<Check>& checks) {
    Level level = Level::ok;
    for (const Check& check : checks)
        level = std::max(level, check.level);
    return level;
}

std::string Doctor::report(const std::vector<Check>& checks, const std::string& appVersion, const std::string& system) {
    std::vector<std::string> lines{texts::reportFirstLine(appVersion, system), ""};
    std::string area;
    for (const Check& check : checks) {
        // A heading is printed only when the area differs from the previous check's, so checks of
        // one area must stand together; otherwise their heading would appear twice. area starts
        // empty, so the first check with a named area gets one.
        if (check.area != area) {
            area = check.area;
            lines.push_back(area);
        }
        std::string line = "  " + std::string(mark(check.level)) + " " + check.title;
        if (!check.detail.empty())
            line += std::string(texts::detailSeparator) + check.detail;
        lines.push_back(std::move(line));
    }
    return join(lines, "\n");
}

std::string Doctor::report(const std::vector<Check>& checks, const std::string& appVersion) {
    return report(checks, appVersion, systemDescription());
}

} // namespace ambervale::doctor
