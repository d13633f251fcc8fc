#pragma once
// Claude desktop's Code-tab session records and the Claude Code histories they name: listing an
// account's sessions, moving a session's history (and its record) into another account, the resume
// link, and archiving or trashing a record with its history.
//
// Records belong to Claude desktop: they are read as generic JSON objects (OrderedJson, file order
// kept) and every key this program does not set or remove is written back as it was found.
//
// Threads: no state, no locks; every operation does its file work synchronously and may run on
// any thread (off the GUI thread in the application). Nothing coordinates with Claude desktop or
// Claude Code writing the same folders: a half-written record simply fails to parse and is skipped.

#include "core/common/Json.h"
#include "core/common/Result.h"
#include "core/common/Time.h"
#include "core/profiles/ClaudeProfile.h"
#include "core/profiles/DesktopInstances.h"
#include "core/sessions/SessionFiles.h"
#include "core/usage/UsageRecord.h"
#include "platform/Opener.h"
#include "platform/Trash.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ambervale::sessions {

// One Code-tab session as read from its record.
struct AppSession {
    std::string path;                           // full path of the record file
    std::string sessionId;                      // the record's "sessionId"
    std::string cliSessionId;                   // the Claude Code session id, the name of its history file
    std::string title;                          // "title", else "Untitled"
    std::string cwd;                            // "cwd", else empty
    TimePoint lastActivity{};                   // "lastActivityAt" (ms); 1970 when missing
    std::optional<std::string> scheduledTaskId; // set for the runs of a scheduled task
    bool isStarred = false;
    std::optional<std::int64_t> completedTurns;
    std::optional<TimePoint> created; // "createdAt" (ms)

    const std::string& id() const { return sessionId; }
    bool isScheduledRun() const { return scheduledTaskId.has_value(); }
    bool operator==(const AppSession&) const = default;
};

} // namespace ambervale::sessions

namespace ambervale::sessions::SessionMover {

// The errors of a move, of archiving and of trashing; Error::code is the case name and the message
// the sentence for the user.
namespace MoveError {
inline constexpr const char* unknownFormatCode = "unknownFormat";
inline constexpr const char* noCodeFolderCode = "noCodeFolder";
inline constexpr const char* noHistoryCode = "noHistory";
inline constexpr const char* sameProfileCode = "sameProfile";
inline constexpr const char* alreadyThereCode = "alreadyThere";

// The details of unknownFormat.
inline constexpr const char* recordUnreadable = "the record can't be read";
inline constexpr const char* missingFields = "missing fields";
inline constexpr const char* originalUnreadable = "the original's record can't be read";

Error unknownFormat(const std::string& detail);
// "<display name> has no Claude Code folder."
Error noCodeFolder(const std::string& displayName);
Error noHistory();
Error sameProfile();
Error alreadyThere();
} // namespace MoveError

// What a move wrote into the target account.
struct Result {
    std::string cliSessionId;
    std::string historyPath;                  // the history file written into the target
    std::optional<std::string> appRecordPath; // the Code-tab record written; none when none was added
    bool operator==(const Result&) const = default;
};

// Record keys bound to the account and the computer that made a record; removed from every record
// copied into another account, and otherwise never read or written.
inline constexpr std::array<std::string_view, 16> accountBoundKeys = {"remoteMcpServersConfig",
                                                                      "bridgeSessionIds",
                                                                      "pinCopyId",
                                                                      "cuAllowedApps",
                                                                      "cuGrantFlags",
                                                                      "cuGrantsLastActiveAt",
                                                                      "toolSurfaceSnapshot",
                                                                      "promptAppendSnapshot",
                                                                      "connectorKeyHolders",
                                                                      "remoteControlAutoEligible",
                                                                      "remoteControlUserEnabled",
                                                                      "spawnSeed",
                                                                      "turnOpenAt",
                                                                      "interruptedAwaitingPerson",
                                                                      "steeredByRemoteClient",
                                                                      "peerMessaged"};

// How much of a history `firstCwd` reads.
inline constexpr std::size_t firstCwdReadLimit = 262'144;

// A Claude Code session id this program puts into a path or a link: one or more ASCII letters,
// digits, "-" or "_". Ids from records, registries, the queue or another computer that are not are
// never looked up, copied, trashed or linked.
bool isValidSessionId(std::string_view id);

// --- Reading (never fails: what cannot be listed counts as empty, what cannot be read is skipped)

// The account's Code-tab sessions that are not archived, newest first (stable for equal times).
std::vector<AppSession> appSessions(const profiles::ClaudeProfile& profile);
// The folder where a new record of the account goes: of the folders that hold a record file, the
// one modified last. None without a Claude desktop part or without any record file: the two
// folder levels are Claude desktop's and never made here.
std::optional<std::string> recordFolder(const profiles::ClaudeProfile& profile);
// Every "local_*.json" exactly two folder levels below `root`, in listing order.
std::vector<std::string> recordFiles(const std::string& root);
// "<configDir>/projects/<project>/<cliSessionId>.jsonl" of the first project folder listed that
// holds it; none for an id that is not valid.
std::optional<std::string> historyFile(const std::string& cliSessionId, const std::string& configDir);
// The account's Claude Code folder, or none without a Claude Code part.
std::optional<std::string> codeFolder(const profiles::ClaudeProfile& profile);
// The modification time of a file or folder; the earliest time when it cannot be read.
TimePoint modified(const std::string& path);
// Whether the record at `path` has "isArchived" set to the boolean true; false on any failure.
bool isArchived(const std::string& path);

// --- Moving

// Copies the session's history (and the folder beside it, links kept) into the target account and,
// with `addApp`, adds a Code-tab record there: the source record when `appRecord` is given (its
// account-bound keys removed), else one built from the history. `title` none: the old title
// followed by " (from <source>)". Every check runs before anything is written; when a step after
// the copy fails, everything this move wrote is removed again, so a retry starts afresh.
::ambervale::Result<Result> move(const std::string& cliSessionId, const std::optional<std::string>& appRecord,
                                 const profiles::ClaudeProfile& from, const profiles::ClaudeProfile& to,
                                 const std::optional<std::string>& title, bool addApp, TimePoint now,
                                 SessionFiles& files = SessionFiles::real());

// Adds a record for a history already in the account's Claude Code folder (a session received from
// another computer); the new record's path, or none when none could be added.
std::optional<std::string> addRecord(const std::string& cliSessionId, const std::string& history,
                                     const std::string& title, const profiles::ClaudeProfile& to, TimePoint now,
                                     SessionFiles& files = SessionFiles::real());

// The record built from a history: the nine keys Claude desktop needs, with "sessionId" empty; none
// when the history names no working folder or the id is not valid.
std::optional<OrderedJson> newRecord(const std::string& cliSessionId, const std::string& history);

// The first "cwd" of the history's lines within its first 262,144 bytes.
std::optional<std::string> firstCwd(const std::string& history);

// "claude://resume?session=<id>"; none for an id that is not valid.
std::optional<std::string> resumeLink(const std::string& cliSessionId);

// Hands the resume link to a running Claude desktop the way a link handler is started: the
// instance's bundle started anew with its "--user-data-dir=" (when it has one) and the link, which
// the running instance of that data folder takes over.
::ambervale::Result<void> addToRunningApp(const profiles::DesktopInstance& instance, const std::string& cliSessionId,
                                          platform::Opener& opener);

struct ReplyCost {
    std::int64_t tokens = 0;
    double dollars = 0;
    bool operator==(const ReplyCost&) const = default;
};
// What the first reply in another account costs, since it reads the whole conversation again:
// the latest record's tokens at twice its model's input price. None without records or rate.
std::optional<ReplyCost> firstReplyCost(std::span<const usage::UsageRecord> records);

// --- Archiving and the Trash

// Marks the record archived ("isArchived" true), every other key kept, written through a temporary
// file beside it; the record keeps its mode.
::ambervale::Result<void> archive(const std::string& path, SessionFiles& files = SessionFiles::real());

// Moves the session to the Trash: the record at `path` is checked first, then the history in
// `codeFolder` and the folder beside it go, then the record. A failed history move leaves the
// record, so a queued retry finds it and finishes. No file at `path`, or no history, is no failure.
::ambervale::Result<void> trash(const std::optional<std::string>& path, const std::string& cliSessionId,
                                const std::optional<std::string>& codeFolder, platform::Trash& trash);

} // namespace ambervale::sessions::SessionMover

template <> struct std::hash<ambervale::sessions::AppSession> {
    std::size_t operator()(const ambervale::sessions::AppSession& session) const noexcept;
};
