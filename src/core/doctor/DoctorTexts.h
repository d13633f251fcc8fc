#pragma once
// Every fixed text of the setup checks in one place: the areas, titles, details and button labels of
// the findings, the marks and first line of the plain-text report, and the help text of the button
// that copies it. The rules build their sentences only through these, so a wording changes in one
// spot.

#include <string>
#include <string_view>

namespace ambervale::doctor::texts {

// Areas.
inline constexpr std::string_view areaClaude = "Claude";
inline constexpr std::string_view areaAccounts = "Accounts";
inline constexpr std::string_view areaAccountPrefix = "Account \u00B7 ";
inline constexpr std::string_view areaTrell = "Trell";
inline constexpr std::string_view areaUpdates = "Updates";

// Claude itself.
inline constexpr std::string_view claudeAppInstalled = "Claude for Mac is installed";
inline constexpr std::string_view claudeMissing = "Claude isn't installed";
inline constexpr std::string_view claudeMissingDetail = "Neither Claude for Mac nor Claude Code was found.";
inline constexpr std::string_view claudeAppMissing = "Claude for Mac isn't installed";
inline constexpr std::string_view claudeAppMissingDetail =
    "Accounts that use the Claude app need it; Claude Code alone doesn't.";
inline constexpr std::string_view claudeCLIInstalled = "Claude Code is installed";
inline constexpr std::string_view claudeCLIMissing = "Claude Code isn't installed";
inline constexpr std::string_view claudeCLIMissingDetail =
    "The trell connects Claude Code sessions; without it there is nothing to trell.";
inline constexpr std::string_view getClaude = "Get Claude\u2026";

// The account list.
inline constexpr std::string_view registryUnreadable = "The list of accounts can't be read";
// "<registry file> isn't valid JSON. Ambervale won't change it until it's fixed."
std::string registryUnreadableDetail(std::string_view registryFile);

// Accounts.
inline constexpr std::string_view defaultEnv = "The Default Claude runs Code sessions in another account";
// "It was started with <folder>, so its new Code sessions go to that account. Restart it once nothing is running."
std::string defaultEnvDetail(std::string_view folder);
inline constexpr std::string_view launcherMissing = "Its Dock app is missing";
// "<launcher> doesn't exist. Remove the account from Ambervale and add it again."
std::string launcherMissingDetail(std::string_view launcher);
inline constexpr std::string_view notOpened = "Not opened yet";
inline constexpr std::string_view notOpenedDetail = "Its data folder is created the first time you open it.";
inline constexpr std::string_view notSignedIn = "Not signed in to Claude for Mac";
inline constexpr std::string_view notSignedInDetail = "Open it and sign in to the Claude account it is for.";
inline constexpr std::string_view copyWithoutVersion = "Its copy of Claude has no version";
inline constexpr std::string_view copyBehind = "Its copy of Claude is out of date";
inline constexpr std::string_view copyBehindRunning = "It's updated when you quit it.";
inline constexpr std::string_view copyBehindIdle = "Your main Claude is newer.";
inline constexpr std::string_view update = "Update";
inline constexpr std::string_view colorGone = "Its Dock colour is gone";
inline constexpr std::string_view colorGoneDetail = "An update replaced the app and dropped its tinted icon.";
inline constexpr std::string_view reapply = "Reapply";
inline constexpr std::string_view wrongEnv = "Its Claude runs Code sessions in the wrong account";
inline constexpr std::string_view noFolderOfItsOwn = "no folder of its own";
inline constexpr std::string_view theDefault = "the default";
// "It was started with <started>, instead of <expected>, so new Code sessions go to another account. …"
std::string wrongEnvDetail(std::string_view started, std::string_view expected);
inline constexpr std::string_view restart = "Restart";
// "<listed> Code sessions in its sidebar"
std::string tidyTitle(int listed);
// "<removable> are empty, broken, old scheduled-task runs or unused for a month."
std::string tidyDetail(int removable);
inline constexpr std::string_view cleanUp = "Clean Up\u2026";
inline constexpr std::string_view openOnWrongAccount = "Open on the wrong account";
inline constexpr std::string_view openOnWrongAccountDetail =
    "Its Claude was started the wrong way, so it's using the Default account.";
// "Same account as <accounts>"
std::string sharedTitle(std::string_view accounts);
inline constexpr std::string_view sharedDetail = "Two accounts in Ambervale are signed in to the same Claude account, "
                                                 "so they aren't kept apart. Sign one of them in to another.";
inline constexpr std::string_view codeUnused = "Claude Code not used yet";
// "<folder> is created the first time you run <command>."
std::string codeUnusedDetail(std::string_view folder, std::string_view command);
// "The <command> command is missing"
std::string aliasMissing(std::string_view command);
// "It isn't in <file> any more. Remove the profile and create it again, or run pellmoor."
std::string aliasMissingDetail(std::string_view rcFile);
inline constexpr std::string_view looksRight = "Looks right";
inline constexpr std::string_view partsBoth = "Claude for Mac and Claude Code";
inline constexpr std::string_view partsDesktop = "Claude for Mac";
inline constexpr std::string_view partsCode = "Claude Code";

// Messaging.
inline constexpr std::string_view trellOff = "The trell is off";
inline constexpr std::string_view trellOffDetail = "Sessions in different accounts can't reach each other.";
inline constexpr std::string_view turnOn = "Turn On";
inline constexpr std::string_view trellWaiting = "The trell is waiting";
inline constexpr std::string_view trellPaused = "The trell is paused";
inline constexpr std::string_view trellFailed = "The trell stopped with an error";
inline constexpr std::string_view showLog = "Show Log";
inline constexpr std::string_view trellRunning = "The trell is running";
inline constexpr std::string_view trust = "Trust";
// "Trust <versions>"
std::string trustVersions(std::string_view versions);
// "New Claude Code version: <versions>"
std::string newVersions(std::string_view versions);
inline constexpr std::string_view newVersionsDetail = "Not checked yet with the trell.";
// "A session is also called "<name>""
std::string nameClash(std::string_view trellName);
// "In <labels>. Sessions can't tell it from the trell when they send to "<name>". Rename the session …"
std::string nameClashDetail(std::string_view labels, std::string_view trellName);
// "Can't write to <folder>"
std::string socketsUnwritable(std::string_view socketDir);
inline constexpr std::string_view socketsUnwritableDetail = "Claude Code and the trell talk through this folder.";

// Updates.
inline constexpr std::string_view updatesReady = "Updates can be downloaded";
inline constexpr std::string_view updatesReadyDetail = "Through gh.";
inline constexpr std::string_view ghSignedOut = "gh isn't signed in";
inline constexpr std::string_view ghSignedOutDetail = "Run gh auth login in Terminal so updates can be downloaded.";
inline constexpr std::string_view ghMissing = "The GitHub CLI isn't installed";
inline constexpr std::string_view ghMissingDetail = "Ambervale downloads its updates with gh.";
inline constexpr std::string_view getGH = "Get gh\u2026";

// The report.
inline constexpr std::string_view markOK = "\u2713";
inline constexpr std::string_view markInfo = "\u00B7";
inline constexpr std::string_view markWarning = "!";
inline constexpr std::string_view markProblem = "\u2717";
inline constexpr std::string_view detailSeparator = " \u2014 ";
// "Ambervale <version> · <system>"
std::string reportFirstLine(std::string_view appVersion, std::string_view system);
// The system's name when the os-release file names none.
inline constexpr std::string_view unnamedSystem = "Linux";
inline constexpr std::string_view kernelSeparator = ", kernel ";
// The help text of the button that copies the report: what the report holds, truthfully.
inline constexpr std::string_view reportHelp =
    "A plain-text summary to send to support. It holds paths, versions and account names; no sign-in details or "
    "messages.";

} // namespace ambervale::doctor::texts
