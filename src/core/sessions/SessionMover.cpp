/*
 * Finds Claude desktop records and Claude Code histories, copies a session to another account, and
 * archives or trashes one. The session id ties the parts together: it names the history file and
 * the folder beside it, and stands in the record as cliSessionId. move runs all its checks first,
 * then places the history, the folder and a record under a new name, noting in MoveUndo what it
 * placed so that a later failure takes it back; the source account is only read. archive and trash
 * read the record again through readOriginal before they touch anything.
 */
#include "core/sessions/SessionMover.h"

#include "core/common/FileIO.h"
#include "core/common/Uuid.h"
#include "core/usage/Pricing.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <functional>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace fs = std::filesystem;

namespace ambervale::sessions::SessionMover {

namespace {

// Both the search for records and the naming of new ones use these, so the two must change
// together.
constexpr std::string_view recordPrefix = "local_";
constexpr std::string_view recordSuffix = ".json";
constexpr std::string_view historySuffix = ".jsonl";
constexpr std::string_view resumePrefix = "claude://resume?session=";
// Mode of a record built here; a copied or archived record keeps its own.
constexpr mode_t newRecordMode = 0600;

// The shortest name accepted is "local_.json", 11 characters. A record still being written ends in
// ".tmp" and is passed over.
bool isRecordName(const std::string& name) {
    return name.size() >= recordPrefix.size() + recordSuffix.size() && name.starts_with(recordPrefix) &&
           name.ends_with(recordSuffix);
}

// The names in a folder in the order the file system lists them; empty when it cannot be listed.
std::vector<fs::path> entries(const fs::path& folder) {
    std::vector<fs::path> out;
    std::error_code ec;
    // The error_code forms keep a vanished or forbidden folder from throwing. An ordinary file
    // gives an error too and so an empty list, which lets recordFiles descend without checking
    // types.
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        out.push_back(it->path());
    return out;
}

// A time in milliseconds since 1970 as read from a record; values beyond the clock's range are held
// at its ends rather than overflowing.
TimePoint fromMilliseconds(double ms) {
    constexpr double limit = 9.0e12; // about 285 years either side of 1970
    // Comparisons with NaN are false, so clamp would pass it through unchanged; it becomes the
    // epoch instead.
    if (std::isnan(ms))
        return TimePoint{};
    return fromEpochSeconds(std::clamp(ms, -limit, limit) / 1000.0);
}

// The cast cuts toward zero: 1.9996 seconds gives 1999.
std::int64_t wholeMilliseconds(TimePoint t) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
}

// Follows a symbolic link to its target. The mask drops the file type and keeps the permission,
// set-id and sticky bits.
std::optional<mode_t> permissionBits(const fs::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return std::nullopt;
    return st.st_mode & 07777;
}

// Looks at the link itself, so a link whose target is gone still counts as taking the name.
bool occupied(const fs::path& path) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(path, ec));
}

// "local_" and a new lower-case UUID.
std::string newRecordName() {
    return std::string(recordPrefix) + makeUUID();
}

// A hidden name beside `final` for a file on its way there: never listed as a session by Claude
// Code or Claude desktop, and never the name of anything else.
fs::path stagingName(const fs::path& final) {
    // In the same folder as the target, so the final rename stays within one file system.
    // "abc.jsonl" becomes something like ".abc.jsonl.moving-1a2b3c4d".
    return final.parent_path() / ("." + final.filename().string() + ".moving-" + makeUUID().substr(0, 8));
}

// The last path component, as a title: "/work/app/" gives "app", "/" stays "/".
std::string lastComponent(const std::string& folder) {
    std::string trimmed = folder;
    // The length test leaves the last slash of "/" or "//" in place. Empty text stays empty.
    while (trimmed.size() > 1 && trimmed.back() == '/')
        trimmed.pop_back();
    if (trimmed == "/")
        return trimmed;
    const auto slash = trimmed.rfind('/');
    return slash == std::string::npos ? trimmed : trimmed.substr(slash + 1);
}

// What a move has written so far, removed again when a later step fails.
struct MoveUndo {
    SessionFiles& files;
    std::vector<fs::path> written;        // files and folders, in the order written
    std::vector<fs::path> createdFolders; // deepest last

    // Files go before folders, as rmdir refuses a folder with anything in it. Failures here are
    // ignored, since the caller reports the error that led to the undo.
    void undo() {
        for (auto it = written.rbegin(); it != written.rend(); ++it)
            (void)files.remove(*it);
        // Only folders still empty go: something Claude Code put there meanwhile keeps its folder.
        for (auto it = createdFolders.rbegin(); it != createdFolders.rend(); ++it)
            ::rmdir(it->c_str());
    }
};

// The folders between the nearest existing ancestor and `folder`, outermost first.
std::vector<fs::path> missingFolders(const fs::path& folder) {
    std::vector<fs::path> missing;
    // Inserting at the front puts the outermost first: if only "/c" exists, "/c/projects/x" gives
    // "/c/projects", "/c/projects/x". undo walks this backwards, deepest first.
    for (fs::path p = folder; !p.empty() && !occupied(p); p = p.parent_path()) {
        missing.insert(missing.begin(), p);
        // The root is its own parent, so without this the loop would not end if the root could not
        // be examined.
        if (p == p.parent_path())
            break;
    }
    return missing;
}

// Step 6 of a move: the source record, checked.
::ambervale::Result<OrderedJson> readSourceRecord(const std::string& path, const std::string& cliSessionId) {
    auto text = readFile(path);
    if (!text)
        return MoveError::unknownFormat(MoveError::recordUnreadable);
    auto parsed = parseOrderedJson(*text);
    if (!parsed)
        return MoveError::unknownFormat(MoveError::recordUnreadable);
    const OrderedJson& record = *parsed;
    // An absent member compares unequal to the text, so it fails like a wrong one. The id must
    // match, or the copied record would point to a different history from the one being moved.
    if (!record.is_object() || stringMember(record, "recordKind") != "ccd" ||
        stringMember(record, "cliSessionId") != cliSessionId || !stringMember(record, "sessionId") ||
        !stringMember(record, "cwd"))
        return MoveError::unknownFormat(MoveError::missingFields);
    return std::move(*parsed);
}

// The record at `path` when it is a Code-tab record; archiving and trashing touch nothing else.
::ambervale::Result<OrderedJson> readOriginal(const std::string& path) {
    auto text = readFile(path);
    if (!text)
        return MoveError::unknownFormat(MoveError::originalUnreadable);
    auto parsed = parseOrderedJson(*text);
    // Asks for less than readSourceRecord: archiving changes one member and trashing none, so the
    // ids and cwd need not be there.
    if (!parsed || !parsed->is_object() || stringMember(*parsed, "recordKind") != "ccd")
        return MoveError::unknownFormat(MoveError::originalUnreadable);
    return std::move(*parsed);
}

} // namespace

namespace MoveError {
// The message promises that nothing was moved, so this may only be returned before the first
// change, as the callers here do.
Error unknownFormat(const std::string& detail) {
    return Error("Claude for Mac's session files look different from what Ambervale knows (" + detail +
                     "). Nothing was moved.",
                 unknownFormatCode);
}
Error noCodeFolder(const std::string& displayName) {
    return Error(displayName + " has no Claude Code folder.", noCodeFolderCode);
}
Error noHistory() {
    return Error("This session's history wasn't found.", noHistoryCode);
}
Error sameProfile() {
    return Error("Pick another account.", sameProfileCode);
}
Error alreadyThere() {
    return Error("This session is already in that account.", alreadyThereCode);
}
} // namespace MoveError

// An accepted id goes unescaped into file names and links. Without "/" and "." it stays a single
// path component: "../x" is refused.
bool isValidSessionId(std::string_view id) {
    if (id.empty())
        return false;
    return std::all_of(id.begin(), id.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    });
}

std::vector<std::string> recordFiles(const std::string& root) {
    std::vector<std::string> out;
    // Records lie exactly two folders below the root, as root/first/second/local_….json; files at
    // other depths are not found.
    for (const auto& first : entries(root)) {
        for (const auto& second : entries(first)) {
            for (const auto& file : entries(second)) {
                if (isRecordName(file.filename().string()))
                    out.push_back(file.string());
            }
        }
    }
    return out;
}

std::vector<AppSession> appSessions(const profiles::ClaudeProfile& profile) {
    if (!profile.desktop)
        return {};
    std::vector<AppSession> out;
    for (const auto& file : recordFiles((fs::path(profile.desktop->dataDir) / "claude-code-sessions").string())) {
        // A record that can't be read or lacks an id is skipped alone, so it does not hide the
        // others.
        auto record = readOrderedJsonObject(file);
        if (!record || stringMember(*record, "recordKind") != "ccd" || boolMember(*record, "isArchived") == true)
            continue;
        auto sessionId = stringMember(*record, "sessionId");
        auto cliSessionId = stringMember(*record, "cliSessionId");
        if (!sessionId || !cliSessionId)
            continue;
        AppSession s;
        s.path = file;
        s.sessionId = std::move(*sessionId);
        s.cliSessionId = std::move(*cliSessionId);
        s.title = stringMember(*record, "title").value_or("Untitled");
        s.cwd = stringMember(*record, "cwd").value_or("");
        // Without a time the session counts as last active in 1970 and sorts to the end.
        s.lastActivity = fromMilliseconds(numberMember(*record, "lastActivityAt").value_or(0));
        s.scheduledTaskId = stringMember(*record, "scheduledTaskId");
        s.isStarred = boolMember(*record, "isStarred").value_or(false);
        // Left as none when the member is absent, since SessionCleanup calls a session empty only
        // for a count of 0.
        if (const auto* turns = member(*record, "completedTurns"))
            s.completedTurns = integralValue(*turns);
        if (auto created = numberMember(*record, "createdAt"))
            s.created = fromMilliseconds(*created);
        out.push_back(std::move(s));
    }
    std::stable_sort(out.begin(), out.end(),
                     [](const AppSession& a, const AppSession& b) { return a.lastActivity > b.lastActivity; });
    return out;
}

std::optional<std::string> recordFolder(const profiles::ClaudeProfile& profile) {
    if (!profile.desktop)
        return std::nullopt;
    std::vector<std::string> folders;
    // A folder is known only by a record in it, archived ones included. An account that holds no
    // record yet has no folder here, and move and addRecord then write none.
    for (const auto& file : recordFiles((fs::path(profile.desktop->dataDir) / "claude-code-sessions").string())) {
        std::string folder = fs::path(file).parent_path().string();
        if (std::find(folders.begin(), folders.end(), folder) == folders.end())
            folders.push_back(std::move(folder));
    }
    std::optional<std::string> best;
    TimePoint bestTime = TimePoint::min();
    for (const auto& folder : folders) {
        const TimePoint t = modified(folder);
        // The first folder is taken whatever its time, because modified() gives the minimum on
        // failure and that is not later than the starting value. On a tie the earlier folder
        // stays.
        if (!best || t > bestTime) {
            best = folder;
            bestTime = t;
        }
    }
    return best;
}

std::optional<std::string> historyFile(const std::string& cliSessionId, const std::string& configDir) {
    // Checked before the id becomes part of a path. Callers rely on this: an id for which a
    // history was found is also valid as a file name.
    if (!isValidSessionId(cliSessionId))
        return std::nullopt;
    const std::string name = cliSessionId + std::string(historySuffix);
    // The id does not tell the project folder, so each is tried and the first regular file of that
    // name wins.
    for (const auto& project : entries(fs::path(configDir) / "projects")) {
        std::error_code ec;
        fs::path candidate = project / name;
        if (fs::is_regular_file(candidate, ec))
            return candidate.string();
    }
    return std::nullopt;
}

std::optional<std::string> codeFolder(const profiles::ClaudeProfile& profile) {
    if (!profile.code)
        return std::nullopt;
    return profile.code->configDir;
}

TimePoint modified(const std::string& path) {
    struct stat st {};
    // The minimum sorts before real times, so a file that can't be examined loses every
    // comparison.
    if (::stat(path.c_str(), &st) != 0)
        return TimePoint::min();
    return TimePoint(std::chrono::duration_cast<TimePoint::duration>(std::chrono::seconds(st.st_mtim.tv_sec) +
                                                                     std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
}

bool isArchived(const std::string& path) {
    // A record that can't be read counts as not archived.
    auto record = readOrderedJsonObject(path);
    return record && boolMember(*record, "isArchived") == true;
}

::ambervale::Result<Result> move(const std::string& cliSessionId, const std::optional<std::string>& appRecord,
                                 const profiles::ClaudeProfile& from, const profiles::ClaudeProfile& to,
                                 const std::optional<std::string>& title, bool addApp, TimePoint now,
                                 SessionFiles& files) {
    // Every check before anything is written.
    if (from.id() == to.id())
        return MoveError::sameProfile();
    if (!from.code)
        return MoveError::noCodeFolder(from.displayName());
    if (!to.code)
        return MoveError::noCodeFolder(to.displayName());
    // An invalid id ends here as well, so the paths built from it below stay inside their folders.
    const auto source = historyFile(cliSessionId, from.code->configDir);
    if (!source)
        return MoveError::noHistory();
    // Looks through every project folder of the target, not just the one about to be written.
    if (historyFile(cliSessionId, to.code->configDir))
        return MoveError::alreadyThere();
    // Read even when no record will be added, so a record of unknown form stops the move while
    // nothing has been written.
    std::optional<OrderedJson> sourceRecord;
    if (appRecord) {
        auto read = readSourceRecord(*appRecord, cliSessionId);
        if (!read)
            return read.error();
        sourceRecord = std::move(*read);
    }

    // The history, under a hidden name first and then put in place without replacing anything.
    const fs::path sourceHistory(*source);
    const fs::path projectFolder = fs::path(to.code->configDir) / "projects" / sourceHistory.parent_path().filename();
    // The missing folders must be listed before makeFolders runs; afterwards they would all exist
    // and undo would leave them behind.
    MoveUndo undo{.files = files, .written = {}, .createdFolders = missingFolders(projectFolder)};
    if (auto made = files.makeFolders(projectFolder); !made) {
        // Some of the parents may have been made before the failure.
        undo.undo();
        return made.error();
    }
    const fs::path history = projectFolder / (cliSessionId + std::string(historySuffix));
    const fs::path stagedHistory = stagingName(history);
    // The staged copy is not in undo.written, so each failure path removes it itself.
    if (auto copied = files.copyFile(sourceHistory, stagedHistory); !copied) {
        (void)files.remove(stagedHistory);
        undo.undo();
        return copied.error();
    }
    // A history that appeared in the target since the check above makes this fail instead of being
    // overwritten, and is reported as already there.
    if (auto placed = files.renameNoReplace(stagedHistory, history); !placed) {
        (void)files.remove(stagedHistory);
        undo.undo();
        if (placed.error().code == targetExistsCode)
            return MoveError::alreadyThere();
        return placed.error();
    }
    // Noted only once the rename succeeded; any earlier, undo could delete a file that someone
    // else put there.
    undo.written.push_back(history);

    // The folder beside the history, best effort, and never merged into a folder already there.
    std::error_code ec;
    // It has the history's name without the suffix: "p/abc" beside "p/abc.jsonl".
    const fs::path sibling = sourceHistory.parent_path() / cliSessionId;
    const fs::path siblingCopy = projectFolder / cliSessionId;
    if (fs::is_directory(sibling, ec) && !occupied(siblingCopy)) {
        const fs::path staged = stagingName(siblingCopy);
        // The rename runs only after a complete copy. A failure of either does not fail the move,
        // and the original folder stays in the source account.
        if (files.copyFolder(sibling, staged) && files.renameNoReplace(staged, siblingCopy))
            undo.written.push_back(siblingCopy);
        else
            (void)files.remove(staged);
    }

    // From here on the history is in place, so returning without a record is still a success; the
    // empty appRecordPath tells the caller.
    Result result{.cliSessionId = cliSessionId, .historyPath = history.string(), .appRecordPath = std::nullopt};
    if (!addApp)
        return result;

    std::optional<OrderedJson> record;
    mode_t mode = newRecordMode;
    if (sourceRecord) {
        record = std::move(sourceRecord);
        // A copied record keeps the permission bits of its source file.
        mode = permissionBits(*appRecord).value_or(newRecordMode);
    } else if (to.desktop) {
        // Gives none when the history names no working folder; the move then ends with the history
        // alone.
        record = newRecord(cliSessionId, sourceHistory.string());
    }
    if (!record)
        return result;
    const auto folder = recordFolder(to);
    if (!folder)
        return result;

    // Removed before the assignments below, so a key that is in both places ends up with its new
    // value.
    for (std::string_view key : accountBoundKeys)
        record->erase(std::string(key));
    // Serves as both the record's sessionId and its file name, so the two agree.
    const std::string name = newRecordName();
    const std::int64_t ms = wholeMilliseconds(now);
    // The suffix belongs only to the fallback: a given title is used as it is, while "Fix" moved
    // from "Work" becomes "Fix (from Work)".
    const std::string newTitle =
        title ? *title : stringMember(*record, "title").value_or("Session") + " (from " + from.displayName() + ")";
    (*record)["sessionId"] = name;
    (*record)["title"] = newTitle;
    (*record)["titleSource"] = "user";
    (*record)["titleSetAtMs"] = ms;
    (*record)["createdAt"] = ms;
    (*record)["lastActivityAt"] = ms;
    (*record)["lastFocusedAt"] = ms;
    (*record)["isArchived"] = false;

    const fs::path recordPath = fs::path(*folder) / (name + std::string(recordSuffix));
    // Does not end in ".json", so recordFiles passes over it until the rename.
    const fs::path temporary = recordPath.string() + ".tmp";
    auto written = files.writeFile(temporary, dumpCompact(*record), mode);
    if (written)
        written = files.renameNoReplace(temporary, recordPath);
    // Covers a failed write and a failed rename alike, as the rename result replaces the write
    // result.
    if (!written) {
        (void)files.remove(temporary);
        // Takes back the history and its folder too, so a failed move can be tried again without
        // being told the session is already there.
        undo.undo();
        return written.error();
    }
    result.appRecordPath = recordPath.string();
    return result;
}

std::optional<std::string> addRecord(const std::string& cliSessionId, const std::string& history,
                                     const std::string& title, const profiles::ClaudeProfile& to, TimePoint now,
                                     SessionFiles& files) {
    // The history must already exist; this adds only its record. Each failure gives none without a
    // reason.
    auto record = newRecord(cliSessionId, history);
    if (!record)
        return std::nullopt;
    const auto folder = recordFolder(to);
    if (!folder)
        return std::nullopt;
    const std::string name = newRecordName();
    const std::int64_t ms = wholeMilliseconds(now);
    (*record)["sessionId"] = name;
    (*record)["title"] = title;
    (*record)["titleSource"] = "user";
    (*record)["createdAt"] = ms;
    (*record)["lastActivityAt"] = ms;
    (*record)["lastFocusedAt"] = ms;
    const fs::path path = fs::path(*folder) / (name + std::string(recordSuffix));
    // A failed write can leave part of a file under a name that recordFiles accepts, so it is
    // removed.
    if (!files.writeFile(path, dumpCompact(*record), newRecordMode)) {
        (void)files.remove(path);
        return std::nullopt;
    }
    return path.string();
}

std::optional<OrderedJson> newRecord(const std::string& cliSessionId, const std::string& history) {
    if (!isValidSessionId(cliSessionId))
        return std::nullopt;
    const auto cwd = firstCwd(history);
    if (!cwd)
        return std::nullopt;
    OrderedJson record = OrderedJson::object();
    record["recordKind"] = "ccd";
    // Only a placeholder: move and addRecord both put the new name here before writing.
    record["sessionId"] = "";
    record["cliSessionId"] = cliSessionId;
    record["cwd"] = *cwd;
    record["originCwd"] = *cwd;
    record["folderPlace"] = OrderedJson{{"cwd", *cwd}, {"realPath", *cwd}};
    // A default title from the folder name; move adds the source account to it or replaces it, and
    // addRecord always replaces it.
    record["title"] = lastComponent(*cwd);
    record["isArchived"] = false;
    record["isStarred"] = false;
    return record;
}

std::optional<std::string> firstCwd(const std::string& history) {
    // Only the first bytes of a regular file, opened without waiting, so a FIFO named like a
    // history never hangs us.
    const std::string bytes = readFile(history, {.maxBytes = firstCwdReadLimit, .firstBytesOnly = true}).valueOr("");
    // Views into `bytes`, which therefore has to outlive the loop.
    std::string_view rest(bytes);
    while (!rest.empty()) {
        const auto newline = rest.find('\n');
        // Without a newline the rest is the line. If the read limit cut it short it does not parse
        // and is skipped like other unreadable lines.
        const std::string_view line = rest.substr(0, newline);
        rest = newline == std::string_view::npos ? std::string_view{} : rest.substr(newline + 1);
        if (line.empty())
            continue;
        auto parsed = parseJson(line);
        if (!parsed)
            continue;
        // Lines without a text cwd are passed over, so the first one that has it decides, wherever
        // it stands in the part read.
        if (auto cwd = stringMember(*parsed, "cwd"))
            return cwd;
    }
    return std::nullopt;
}

std::optional<std::string> resumeLink(const std::string& cliSessionId) {
    if (!isValidSessionId(cliSessionId))
        return std::nullopt;
    return std::string(resumePrefix) + cliSessionId;
}

::ambervale::Result<void> addToRunningApp(const profiles::DesktopInstance& instance, const std::string& cliSessionId,
                                          platform::Opener& opener) {
    const auto link = resumeLink(cliSessionId);
    if (!link)
        return MoveError::noHistory();
    // A second start of the same bundle on the same data folder hands its arguments to the running
    // instance and ends, as when the desktop opens a link with it.
    platform::OpenRequest request{.target = std::nullopt, .application = instance.appPath, .newInstance = true};
    // Names the data folder so that the start reaches the instance using it; an instance without
    // one gets no such option.
    if (instance.dataDir)
        request.arguments.push_back("--user-data-dir=" + *instance.dataDir);
    request.arguments.push_back(*link);
    return opener.open(request);
}

std::optional<ReplyCost> firstReplyCost(std::span<const usage::UsageRecord> records) {
    if (records.empty())
        return std::nullopt;
    const usage::UsageRecord* latest = &records.front();
    for (const auto& record : records) {
        // Strictly later, so the first of several records with the same time is kept.
        if (record.time > latest->time)
            latest = &record;
    }
    const auto rate = usage::Pricing::rate(latest->model);
    // A model without a known rate gives no estimate rather than a cost of zero.
    if (!rate)
        return std::nullopt;
    const std::int64_t tokens = latest->totalTokens();
    // All tokens of the latest record are charged at twice the input rate per million: 50,000
    // tokens at a rate of 3 give 50,000 × 3 × 2 / 1,000,000 = 0.30 dollars.
    return ReplyCost{.tokens = tokens, .dollars = static_cast<double>(tokens) * rate->input * 2 / 1'000'000.0};
}

::ambervale::Result<void> archive(const std::string& path, SessionFiles& files) {
    auto record = readOriginal(path);
    if (!record)
        return record.error();
    (*record)["isArchived"] = true;
    // The new text is completed beside the record and then renamed over it, so a failed write
    // leaves the original as it was. Here replacing is intended, unlike in move.
    const std::string temporary = path + ".tmp";
    auto written = files.writeFile(temporary, dumpCompact(*record), permissionBits(path).value_or(newRecordMode));
    if (written)
        written = files.replace(temporary, path);
    if (!written) {
        (void)files.remove(temporary);
        return written.error();
    }
    return success();
}

::ambervale::Result<void> trash(const std::optional<std::string>& path, const std::string& cliSessionId,
                                const std::optional<std::string>& codeFolder, platform::Trash& trash) {
    // A record that is already gone is no failure; its history is still moved.
    const bool hasRecord = path && occupied(*path);
    if (hasRecord) {
        // Checked before the history goes, so a file that is not a Code-tab record stops
        // everything.
        if (auto record = readOriginal(*path); !record)
            return record.error();
    }
    // The history first: when it cannot go, the record stays, so whoever retries finds the session.
    if (codeFolder) {
        // No history found is not an error. That also lets a retry finish after the history went
        // but the record failed: this step finds nothing and the record is tried again.
        if (const auto history = historyFile(cliSessionId, *codeFolder)) {
            if (auto moved = trash.moveToTrash(*history); !moved)
                return moved.error();
            const fs::path sibling = fs::path(*history).parent_path() / cliSessionId;
            // Best effort: the history has already gone, so a failure here does not keep the
            // record back.
            if (occupied(sibling))
                (void)trash.moveToTrash(sibling);
        }
    }
    if (hasRecord) {
        if (auto moved = trash.moveToTrash(*path); !moved)
            return moved.error();
    }
    return success();
}

} // namespace ambervale::sessions::SessionMover

// Equal sessions must give equal hashes, so a field that equality ignores must not be mixed in.
// Leaving out a compared field would only cause more collisions.
std::size_t
std::hash<ambervale::sessions::AppSession>::operator()(const ambervale::sessions::AppSession& s) const noexcept {
    std::size_t h = 0;
    // The earlier value feeds into each step, so order counts: the same text as title or as cwd
    // gives different results.
    auto mix = [&h](std::size_t v) { h ^= v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2); };
    std::hash<std::string> text;
    mix(text(s.path));
    mix(text(s.sessionId));
    mix(text(s.cliSessionId));
    mix(text(s.title));
    mix(text(s.cwd));
    mix(std::hash<ambervale::TimePoint::rep>{}(s.lastActivity.time_since_epoch().count()));
    // An absent value mixes in a fixed number. A real value could give the same one, which is only
    // a collision, as equality decides.
    mix(s.scheduledTaskId ? text(*s.scheduledTaskId) : 1);
    mix(s.isStarred ? 3 : 5);
    mix(s.completedTurns ? std::hash<std::int64_t>{}(*s.completedTurns) : 7);
    mix(s.created ? std::hash<ambervale::TimePoint::rep>{}(s.created->time_since_epoch().count()) : 11);
    return h;
}
