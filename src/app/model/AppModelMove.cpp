// The model's side of moving a session between accounts and of the cleanup plan: which sessions
// can move, whether an account's Claude desktop runs and which of its sessions are live, quitting
// it, and the move itself step by step. Every step that reads or writes files or starts a program
// runs off the GUI thread; waits are scheduler timers; steps reach the caller on the GUI thread,
// in order, and the model's other timers keep running in between.

#include "app/model/AppModel.h"

#include "core/common/Text.h"
#include "core/messaging/Registry.h"
#include "core/messaging/Texts.h"
#include "core/profiles/ProfileLaunchers.h"
#include "core/profiles/ProfileManager.h"
#include "core/sessions/PendingArchives.h"

#include <algorithm>
#include <unistd.h>

namespace ambervale::app {

namespace {

using sessions::AppSession;

// Up to 40 waits of 0.5 s give a quitting desktop 20 s; with the settling second after them the
// answer comes about 21 s after the signal at the latest.
constexpr int quitPasses = 40;
constexpr Seconds quitPollInterval{0.5};
constexpr Seconds quitSettleDelay{1.0};
constexpr Seconds terminalTrashDelay{1.0};

// Whether the process runs the executable of the bundle at `appPath`.
bool runsBundle(const platform::RunningApplication& app, const std::string& appPath) {
    // rfind from position 0 can match at the start alone, so this is a prefix test. The folder
    // after the bundle path keeps "/X/A.app" from matching a program in "/X/A.app2".
    return app.executable.rfind(appPath + "/Contents/MacOS/", 0) == 0;
}

// The live sessions of an account's registry as it stands now (the messaging service's snapshot
// may be 15 s old and holds no account outside messaging). Our own entry is left out.
std::vector<messaging::SessionRecord> readRegistry(const std::optional<std::string>& sessionsDir,
                                                   const platform::ProcessTable& processes) {
    if (!sessionsDir)
        return {};
    return messaging::Registry::scan(*sessionsDir, static_cast<std::int32_t>(::getpid()), processes);
}

// Stops a terminal session with SIGTERM, but only the process its registry entry names right now,
// with a matching "procStart", signalled through its identity-checked handle.
bool stopTerminalSession(const std::optional<std::string>& sessionsDir, const std::string& cliSessionId,
                         const platform::ProcessTable& processes, platform::RunningApplications* applications) {
    if (!sessionsDir || !applications)
        return false;
    for (const auto& record : readRegistry(sessionsDir, processes)) {
        if (record.sessionId != cliSessionId)
            continue;
        // The entry is read a second time because the process may have ended, and its pid been
        // given to another session, since the scan.
        auto entry =
            messaging::Registry::readEntry(*sessionsDir, messaging::Registry::entryPath(*sessionsDir, record.pid));
        if (!entry || entry->record.sessionId != cliSessionId || !entry->procStart)
            continue;
        auto app = applications->find(record.pid);
        // The pid alone proves nothing, as the system reuses pids. The start time in the registry
        // entry must equal that of the running process, or the signal could hit an unrelated
        // program.
        if (!app || app->startTicks != *entry->procStart)
            continue;
        return applications->terminate(*app);
    }
    return false;
}

// A working folder a terminal can change into; "~" and nothing mean the home folder.
std::optional<std::string> terminalFolder(const std::string& cwd) {
    if (cwd.empty() || cwd == "~")
        return std::nullopt;
    return cwd;
}

// A reader passed in with the services takes the place of the one that reads the app's files. It
// is called from background tasks as well, so it must not rely on the GUI thread.
std::vector<AppSession> readAppSessions(const AppModel::AppSessionReader& reader,
                                        const profiles::ClaudeProfile& profile) {
    return reader ? reader(profile) : sessions::SessionMover::appSessions(profile);
}

} // namespace

std::string_view id(AfterMove value) {
    return value == AfterMove::addToApp ? "addToApp" : "terminal";
}

// Compares exactly, so another spelling or case gives nullopt and the caller has to choose. A
// further value would need its own string in id(), which gives "terminal" for everything but
// addToApp; with a shared string the first in the list wins.
std::optional<AfterMove> afterMove(std::string_view rawValue) {
    for (AfterMove value : allAfterMoves) {
        if (id(value) == rawValue)
            return value;
    }
    return std::nullopt;
}

std::string_view id(OriginalMode value) {
    switch (value) {
    case OriginalMode::removeNow:
        return "removeNow";
    case OriginalMode::removeWhenClosed:
        return "removeWhenClosed";
    case OriginalMode::keep:
        return "keep";
    }
    // Reached for a number that is none of the enumerators; it then reads as the mode that removes
    // nothing.
    return "keep";
}

// The name is put on one line first, so the cut works on the text that will be shown. The quotes
// are added after it and aren't part of quotedNameLength.
std::string quotedName(std::string_view name) {
    return "\"" + middleCut(messaging::texts::oneLine(name), quotedNameLength) + "\"";
}

std::string_view id(CleanupWhen value) {
    return value == CleanupWhen::now ? "now" : "whenClosed";
}

std::optional<CleanupWhen> cleanupWhen(std::string_view rawValue) {
    for (CleanupWhen value : allCleanupWhens) {
        if (id(value) == rawValue)
            return value;
    }
    return std::nullopt;
}

std::optional<OriginalMode> originalMode(std::string_view rawValue) {
    for (OriginalMode value : allOriginalModes) {
        if (id(value) == rawValue)
            return value;
    }
    return std::nullopt;
}

void AppModel::recordMovedSession(Defaults& defaults, const std::string& cliSessionId, const std::string& from) {
    // Read and written under the store's lock: a move off the GUI thread and a received session on
    // it may record at the same moment, and neither entry may be lost.
    (void)defaults.update("movedSessions", [&](std::optional<Json> stored) {
        Json moved = Json::object();
        // Stored data of another shape, or an object with even one value that isn't a string, is
        // dropped as a whole, and the new entry starts a fresh object.
        if (stored && stored->is_object()) {
            const bool allStrings =
                std::all_of(stored->begin(), stored->end(), [](const Json& value) { return value.is_string(); });
            if (allStrings)
                moved = std::move(*stored);
        }
        // Keyed by session ID, so a session moved from A to B and later from B to C keeps just B
        // as its source.
        moved[cliSessionId] = from;
        return moved;
    });
}

// Lists, live sessions and usage.

bool AppModel::desktopRunning(const profiles::ClaudeProfile& profile) const {
    auto status = statuses_.find(profile.id());
    return status != statuses_.end() && status->second.desktopRunning;
}

// Answers from the last snapshot without touching a file; liveSessionsNow is the slower, current
// counterpart. Accounts are matched by their sessions folder, which is what accountID holds in a
// session record.
std::vector<messaging::SessionRecord> AppModel::liveSessions(const profiles::ClaudeProfile& profile) const {
    std::vector<messaging::SessionRecord> live;
    const auto dir = profile.sessionsDir();
    if (!dir)
        return live;
    for (const auto& record : snapshot_.sessions) {
        if (record.accountID == *dir)
            live.push_back(record);
    }
    return live;
}

std::optional<messaging::SessionRecord> AppModel::liveSession(const std::string& cliSessionId,
                                                              const profiles::ClaudeProfile& profile) const {
    const auto dir = profile.sessionsDir();
    if (!dir)
        return std::nullopt;
    for (const auto& record : snapshot_.sessions) {
        if (record.sessionId == cliSessionId && record.accountID == *dir)
            return record;
    }
    return std::nullopt;
}

std::vector<usage::UsageRecord> AppModel::usageRecords(const std::string& session,
                                                       const profiles::ClaudeProfile& profile) const {
    std::vector<usage::UsageRecord> records;
    auto it = usage_.find(profile.id());
    if (it == usage_.end())
        return records;
    for (const auto& record : it->second) {
        if (record.session == session)
            records.push_back(record);
    }
    return records;
}

// Builds the list from two sources in a fixed order: the app's own records first, then live
// sessions the app doesn't list. It uses its arguments and files but no members, so the overload
// below can run it off the GUI thread.
std::vector<MoveCandidate> AppModel::moveCandidates(const profiles::ClaudeProfile& profile,
                                                    const std::vector<messaging::SessionRecord>& live,
                                                    const std::vector<AppSession>& appSessions) {
    namespace mover = sessions::SessionMover;
    std::vector<MoveCandidate> candidates;
    // Scheduled task sessions aren't offered, and their IDs are remembered, or a running one would
    // come back through the registry in the second loop.
    std::set<std::string> scheduled;
    std::set<std::string> listed;
    const auto codeFolder = mover::codeFolder(profile);
    for (const auto& session : appSessions) {
        if (session.scheduledTaskId) {
            scheduled.insert(session.cliSessionId);
            continue;
        }
        // The move copies the conversation's history, so a session without a history file has
        // nothing to move.
        if (!codeFolder || !mover::historyFile(session.cliSessionId, *codeFolder))
            continue;
        candidates.push_back({.cliSessionId = session.cliSessionId,
                              .title = session.title,
                              .cwd = session.cwd,
                              .appRecord = session.path,
                              .lastActivity = session.lastActivity});
        listed.insert(session.cliSessionId);
    }
    const auto sessionsDir = profile.sessionsDir();
    for (const auto& record : live) {
        // The live list may hold sessions of all accounts, as the overload below passes the whole
        // snapshot; this keeps those of this one.
        if (!sessionsDir || record.accountID != *sessionsDir || !record.sessionId || !codeFolder)
            continue;
        const std::string& id = *record.sessionId;
        if (listed.contains(id) || scheduled.contains(id))
            continue;
        auto history = mover::historyFile(id, *codeFolder);
        if (!history)
            continue;
        listed.insert(id); // a session listed twice in the registry is still one candidate
        // A session the app doesn't list takes its folder and time from the history file. The
        // empty appRecord matters later: it sends the move down the terminal path, where a process
        // is stopped instead of a record removed.
        candidates.push_back({.cliSessionId = id,
                              .title = record.name,
                              .cwd = mover::firstCwd(*history).value_or("~"),
                              .appRecord = std::nullopt,
                              .lastActivity = mover::modified(*history)});
    }
    // Newest first. Equal times keep the order of the two loops, so the app's records stay ahead
    // of terminal sessions.
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const MoveCandidate& a, const MoveCandidate& b) { return a.lastActivity > b.lastActivity; });
    return candidates;
}

void AppModel::moveCandidates(const profiles::ClaudeProfile& profile,
                              std::function<void(std::vector<MoveCandidate>)> done) {
    // The snapshot is copied here, on the GUI thread, since the background task must not read a
    // member that may be replaced meanwhile.
    services_.scheduler->offThread(
        this,
        [profile, live = snapshot_.sessions, reader = services_.appSessions] {
            return moveCandidates(profile, live, readAppSessions(reader, profile));
        },
        std::move(done));
}

void AppModel::liveSessionsNow(const profiles::ClaudeProfile& profile,
                               std::function<void(std::vector<messaging::SessionRecord>)> done) {
    services_.scheduler->offThread(
        this,
        [dir = profile.sessionsDir(), processes = services_.processes, snapshot = liveSessions(profile)] {
            // The registry as it is now first; what the snapshot adds may be a few seconds old.
            auto live = readRegistry(dir, *processes);
            // Merged by pid, with the registry's record winning. Registry pids 100 and 200 and
            // snapshot pids 200 and 300 give 100, 200 and 300, with the status of 200 taken from
            // the registry. A process that ended after the snapshot can therefore still appear.
            for (const auto& record : snapshot) {
                const bool known = std::any_of(live.begin(), live.end(),
                                               [&](const messaging::SessionRecord& r) { return r.pid == record.pid; });
                if (!known)
                    live.push_back(record);
            }
            return live;
        },
        std::move(done));
}

// The cleanup plan.

namespace {

// What the model knows of an account that the plan leaves alone: every session the messaging
// service last saw running, and the names the account allows to message.
struct CleanupInputs {
    std::set<std::string> running;
    std::set<std::string> allowed;
};

CleanupInputs cleanupInputs(const messaging::TrellSnapshot& snapshot, const messaging::TrellConfig& config,
                            const profiles::ClaudeProfile& profile) {
    CleanupInputs inputs;
    // Sessions of all accounts count, not just this one's: a session copied by a move keeps its ID
    // and may run elsewhere.
    for (const auto& record : snapshot.sessions) {
        if (record.sessionId)
            inputs.running.insert(*record.sessionId);
    }
    if (const auto* account = config.account(profile.sessionsDir().value_or("")))
        inputs.allowed.insert(account->allowedSessions.begin(), account->allowedSessions.end());
    return inputs;
}

// Shared by both cleanupPlan overloads. The inputs come by value so that sessions from the fresh
// registry can be added to those from the snapshot; a session in either one is treated as running.
sessions::SessionCleanup::Plan planWith(const profiles::ClaudeProfile& profile,
                                        const sessions::SessionCleanup::Options& options, CleanupInputs inputs,
                                        const platform::ProcessTable& processes,
                                        const AppModel::AppSessionReader& reader, TimePoint now) {
    // What runs in the account right now counts as well, also when it takes no part in messaging.
    for (const auto& record : readRegistry(profile.sessionsDir(), processes)) {
        if (record.sessionId)
            inputs.running.insert(*record.sessionId);
    }
    return sessions::SessionCleanup::plan(readAppSessions(reader, profile), sessions::SessionMover::codeFolder(profile),
                                          inputs.running, inputs.allowed, options, now);
}

} // namespace

sessions::SessionCleanup::Plan AppModel::cleanupPlan(const profiles::ClaudeProfile& profile,
                                                     const sessions::SessionCleanup::Options& options) const {
    return planWith(profile, options, cleanupInputs(snapshot_, config_, profile), *services_.processes,
                    services_.appSessions, services_.scheduler->now());
}

void AppModel::cleanupPlan(const profiles::ClaudeProfile& profile, const sessions::SessionCleanup::Options& options,
                           std::function<void(sessions::SessionCleanup::Plan)> done) {
    // Members and the clock are read here, before the task starts, so the plan describes the
    // moment of the request and the worker uses captured values.
    services_.scheduler->offThread(
        this,
        [profile, options, inputs = cleanupInputs(snapshot_, config_, profile), processes = services_.processes,
         reader = services_.appSessions,
         now = services_.scheduler->now()] { return planWith(profile, options, inputs, *processes, reader, now); },
        std::move(done));
}

// Quitting an account's Claude desktop.

namespace {

// The account's instances that may be signalled: each is found by pid (its identity kept from
// then on), must run its bundle's executable, and must still be listed with that bundle and the
// account's data folder in a process listing read after it was found. A pid that now runs another
// program, or the same program for another data folder, is not the account's instance any more.
std::vector<platform::RunningApplication> checkedInstances(const std::vector<profiles::DesktopInstance>& instances,
                                                           const std::string& profileID,
                                                           const std::vector<profiles::ClaudeProfile>& profiles,
                                                           platform::RunningApplications& applications,
                                                           const std::function<std::string()>& processList) {
    std::vector<std::pair<platform::RunningApplication, std::string>> found;
    for (const auto& instance : instances) {
        if (auto app = applications.find(instance.pid); app && runsBundle(*app, instance.appPath))
            found.emplace_back(*app, instance.appPath);
    }
    if (found.empty())
        return {};
    // Read after the handles were taken, which is what closes the gap: had a pid changed hands
    // before find, the listing shows its new program; had it changed after, the handle no longer
    // fits the process.
    const std::string listing = processList ? processList() : profiles::ProfileManager::runningCommands();
    const auto listed = profiles::DesktopInstances::find(listing, profiles);
    std::vector<platform::RunningApplication> checked;
    for (const auto& [app, appPath] : found) {
        const bool stillThere = std::any_of(listed.begin(), listed.end(), [&](const profiles::DesktopInstance& i) {
            // All three must agree. A second instance of the same app with another data folder has
            // the same path but another profileID and is left running.
            return i.pid == app.pid && i.appPath == appPath && i.profileID == profileID;
        });
        if (stillThere)
            checked.push_back(app);
    }
    return checked;
}

} // namespace

void AppModel::quitDesktop(const profiles::ClaudeProfile& profile, std::function<void(bool)> done) {
    std::vector<profiles::DesktopInstance> mine;
    for (const auto& instance : instances_) {
        if (instance.profileID == profile.id())
            mine.push_back(instance);
    }
    // No instance means success, and instances without a way to signal them mean failure. Both
    // answers come from a timer, so done doesn't run before quitDesktop has returned.
    if (mine.empty() || !services_.applications) {
        services_.scheduler->after(quitSettleDelay, this,
                                   [done = std::move(done), ended = mine.empty()] { done(ended); });
        return;
    }
    services_.scheduler->offThread(
        this,
        [mine, id = profile.id(), profiles = profiles_, applications = services_.applications,
         processList = services_.processList] {
            auto checked = checkedInstances(mine, id, profiles, *applications, processList);
            // Each through its identity-checked handle; one that ended meanwhile is simply gone.
            for (const auto& app : checked)
                applications->terminate(app);
            return checked;
        },
        [this, done = std::move(done)](std::vector<platform::RunningApplication> signalled) mutable {
            // Only the signalled instances are waited for. If none passed the check the list is
            // empty, nothing counts as running and the answer is true.
            waitForQuitting(std::move(signalled), 1, std::move(done));
        });
}

// Each pass is one timer callback, so the GUI stays responsive while it waits. The list keeps apps
// that have ended; a pass asks about them again until it meets one still running.
void AppModel::waitForQuitting(std::vector<platform::RunningApplication> apps, int pass,
                               std::function<void(bool)> done) {
    auto running = [this](const std::vector<platform::RunningApplication>& list) {
        return std::any_of(list.begin(), list.end(), [this](const platform::RunningApplication& app) {
            return !services_.applications->isTerminated(app);
        });
    };
    // Passes 1 to 40 may each wait once; pass 41 goes on even if something still runs, and the
    // check after the settling second then gives the answer.
    if (pass <= quitPasses && running(apps)) {
        services_.scheduler->after(quitPollInterval, this,
                                   [this, apps = std::move(apps), pass, done = std::move(done)]() mutable {
                                       waitForQuitting(std::move(apps), pass + 1, std::move(done));
                                   });
        return;
    }
    // A last second for the files the quitting program wrote, then the answer.
    services_.scheduler->after(quitSettleDelay, this, [this, apps = std::move(apps), running, done = std::move(done)] {
        // Asked once more, so a program that ended during the settling second still counts as
        // quit.
        done(!running(apps));
    });
}

// The move, step by step. Each stage hands over to the next from a timer or a background result
// on the GUI thread; the run holds everything the stages share.

struct MoveFlow {
    // The candidate and both accounts are copies, so a move goes on with the values it started
    // with even if the profiles are read again meanwhile. step may be called many times, done once
    // at the end, by fail or finish.
    AppModel& model;
    MoveCandidate candidate;
    profiles::ClaudeProfile from;
    profiles::ClaudeProfile to;
    OriginalMode original;
    bool deleteOriginal;
    AfterMove then;
    std::function<void(const std::string&)> step;
    std::function<void(Result<void>)> done;
    std::optional<profiles::DesktopInstance> target; // the target's running Claude desktop
    std::optional<std::string> addedRecord;          // the record the copy wrote into the target

    using Run = std::shared_ptr<MoveFlow>;

    Scheduler& scheduler() const { return *model.services_.scheduler; }
    std::string fromName() const { return from.displayName(); }
    std::string toName() const { return to.displayName(); }

    // Ends the move where it stands: nothing is rolled back, so a failure after the copy leaves
    // that copy in the target.
    static void fail(const Run& run, std::string text) { run->done(Error(std::move(text))); }

    // 1–3: nothing it affects may be working, read from the source's registry as it is now.
    static void check(Run run) {
        AppModel& m = run->model;
        // The desktop will be quit in one case: the original is to go now, the app has a record of
        // it, and the app runs. Then everything open in that account is affected, so the second
        // loop refuses on any busy session; otherwise just the moved one matters.
        const bool quits =
            run->original == OriginalMode::removeNow && run->candidate.appRecord && m.desktopRunning(run->from);
        run->scheduler().offThread(
            &m,
            [dir = run->from.sessionsDir(), processes = m.services_.processes] {
                return readRegistry(dir, *processes);
            },
            [run, quits](std::vector<messaging::SessionRecord> live) {
                for (const auto& record : live) {
                    if (record.sessionId == run->candidate.cliSessionId && record.status == "busy")
                        return fail(run, quotedName(run->candidate.title) +
                                             " is working right now. Try again when its dot is green.");
                }
                if (quits) {
                    for (const auto& record : live) {
                        if (record.status == "busy")
                            return fail(run, "Claude " + run->fromName() + " is busy in " + quotedName(record.name) +
                                                 ". Try again when it's idle, or remove the original later.");
                    }
                }
                run->step("Checked that no session it affects is working");
                copy(run);
            });
    }

    // 4–7: the copy into the target, and the record of where the session came from.
    static void copy(Run run) {
        AppModel& m = run->model;
        for (const auto& instance : m.instances_) {
            if (instance.profileID == run->to.id()) {
                run->target = instance;
                break;
            }
        }
        // The app record is asked for only while the target's desktop is closed. An open one gets
        // the session through addToRunningApp at the end instead.
        const bool addApp = run->then == AfterMove::addToApp && !run->target;
        run->scheduler().offThread(
            &m,
            [c = run->candidate, from = run->from, to = run->to, addApp, now = m.services_.scheduler->now(),
             defaults = m.services_.defaults, fromName = run->fromName()] {
                auto moved =
                    sessions::SessionMover::move(c.cliSessionId, c.appRecord, from, to, std::nullopt, addApp, now);
                // Recorded after a successful copy, still in the background; a failed one adds
                // nothing to movedSessions.
                if (moved.ok())
                    AppModel::recordMovedSession(*defaults, c.cliSessionId, fromName);
                return moved;
            },
            [run](Result<sessions::SessionMover::Result> moved) {
                if (!moved.ok())
                    return fail(run, moved.error().message);
                run->addedRecord = moved->appRecordPath;
                run->step("Copied the conversation to " + run->toName());
                dealWithOriginal(run);
            });
    }

    // 8: the original.
    static void dealWithOriginal(Run run) {
        // Chooses by what holds the original: keep skips ahead, a terminal session is stopped, and
        // an app record is removed at once, queued, or removed after a quit, depending on the mode
        // and on whether the app runs.
        if (run->original == OriginalMode::keep)
            return continueInTarget(run);
        if (!run->candidate.appRecord)
            return stopInTerminal(run);
        AppModel& m = run->model;
        // With the app closed, removeNow and removeWhenClosed come to the same: no running app can
        // rewrite the record, so it goes right away.
        if (!m.desktopRunning(run->from))
            return removeRecord(run, [](Run next) { continueInTarget(std::move(next)); });
        if (run->original == OriginalMode::removeWhenClosed)
            return queueRemoval(run);
        m.quitDesktop(run->from, [run](bool ended) {
            // Claude desktop rewrites its records as it closes: while one still runs, the removal
            // waits for it to close instead, and nothing is reopened.
            if (!ended)
                return queueRemoval(run);
            run->step("Closed Claude " + run->fromName());
            // The record goes before the app opens again, so the app doesn't load it on starting.
            removeRecord(run, [](Run next) { reopen(std::move(next)); });
        });
    }

    static std::optional<std::string> codeFolder(const profiles::ClaudeProfile& profile) {
        return sessions::SessionMover::codeFolder(profile);
    }

    // The next argument names the stage that follows, since one caller goes straight to the target
    // and the other reopens the app first. It is a plain function pointer, so the lambdas passed
    // in can't capture; they get the run as their argument.
    static void removeRecord(Run run, void (*next)(Run)) {
        AppModel& m = run->model;
        run->scheduler().offThread(
            &m,
            [record = *run->candidate.appRecord, id = run->candidate.cliSessionId, folder = codeFolder(run->from),
             toTrash = run->deleteOriginal, trash = m.services_.trash]() -> Result<void> {
                // Trashing also gets the session ID and code folder, for the history; archiving
                // gets the app's record alone.
                if (toTrash)
                    return sessions::SessionMover::trash(record, id, folder, *trash);
                return sessions::SessionMover::archive(record);
            },
            [run, next](Result<void> removed) {
                if (!removed.ok())
                    return fail(run, removed.error().message);
                if (run->deleteOriginal)
                    run->step("Deleted it from Claude " + run->fromName() + " (its files are in the Trash)");
                else
                    run->step("Removed it from Claude " + run->fromName() + " (it's in the app's archive)");
                next(run);
            });
    }

    // Hands the removal over and goes on with the move without waiting for it to happen. The
    // session ID and folder are passed along with the record so that the later removal has what a
    // direct one gets. If queuing fails the move stops here.
    static void queueRemoval(Run run) {
        run->scheduler().offThread(
            &run->model,
            [id = run->from.id(), record = *run->candidate.appRecord, toTrash = run->deleteOriginal,
             cli = run->candidate.cliSessionId, folder = codeFolder(run->from)] {
                return sessions::PendingArchives::add(id, record, toTrash, cli, folder);
            },
            [run](Result<void> queued) {
                if (!queued.ok())
                    return fail(run, "The original couldn't be queued for removal: " + queued.error().message);
                run->step("It leaves Claude " + run->fromName() + " the next time that app closes");
                continueInTarget(run);
            });
    }

    // A failed opening is reported as a step and not as an error, since the session has already
    // been copied and its original removed.
    static void reopen(Run run) {
        run->model.openDesktop(run->from, [run](Result<void> opened) {
            if (!opened)
                run->step("Couldn't open Claude " + run->fromName() + " again: " + opened.error().message);
            else
                run->step("Opened Claude " + run->fromName() + " again");
            continueInTarget(run);
        });
    }

    // Both removal modes lead here for a session without an app record, as there is no app whose
    // closing could be waited for. A false result isn't a failure: the session may simply not be
    // running, and the move goes on without a step for it.
    static void stopInTerminal(Run run) {
        AppModel& m = run->model;
        run->scheduler().offThread(
            &m,
            [dir = run->from.sessionsDir(), id = run->candidate.cliSessionId, processes = m.services_.processes,
             applications = m.services_.applications] {
                return stopTerminalSession(dir, id, *processes, applications.get());
            },
            [run](bool stopped) {
                if (stopped)
                    run->step("Stopped the original in its terminal");
                if (!run->deleteOriginal)
                    return continueInTarget(run);
                // Claude Code writes its last lines as it stops: the history goes a moment later.
                run->scheduler().after(terminalTrashDelay, &run->model, [run] { trashHistory(run); });
            });
    }

    static void trashHistory(Run run) {
        AppModel& m = run->model;
        run->scheduler().offThread(
            &m,
            [id = run->candidate.cliSessionId, folder = codeFolder(run->from), trash = m.services_.trash] {
                return sessions::SessionMover::trash(std::nullopt, id, folder, *trash);
            },
            [run](Result<void> trashed) {
                if (!trashed.ok())
                    return fail(run, trashed.error().message);
                run->step("Moved its history in " + run->fromName() + " to the Trash");
                continueInTarget(run);
            });
    }

    // 9: the target account.
    static void continueInTarget(Run run) {
        // Three ways to end: a terminal that resumes the session, a running desktop that is handed
        // it, or a closed one that finds the record later. Of these, just a terminal that won't
        // open makes the move fail.
        AppModel& m = run->model;
        auto desktop = m.services_.desktop;
        if (run->then == AfterMove::terminal) {
            run->scheduler().offThread(
                &m,
                [to = run->to, id = run->candidate.cliSessionId, folder = terminalFolder(run->candidate.cwd),
                 desktop]() -> Result<void> {
                    if (!desktop)
                        return Error("no terminal can be started here.");
                    return profiles::ProfileManager::openTerminal(to, id, folder, *desktop);
                },
                [run](Result<void> opened) {
                    if (!opened.ok())
                        return fail(run, "Terminal didn't open: " + opened.error().message);
                    run->step("Opened it in Terminal as " + run->toName());
                    finish(run);
                });
            return;
        }
        if (run->target) {
            run->scheduler().offThread(
                &m,
                [instance = *run->target, id = run->candidate.cliSessionId, desktop] {
                    // A missing desktop service and a refusal by the app both give false. The copy
                    // is already in the target account, so the user is told how to open it there
                    // and the move still succeeds.
                    return desktop && sessions::SessionMover::addToRunningApp(instance, id, desktop->opener).ok();
                },
                [run](bool taken) {
                    if (taken)
                        run->step("Added it to Claude " + run->toName() +
                                  "'s Code sidebar (it may ask you to confirm taking it over)");
                    else
                        run->step("Claude " + run->toName() +
                                  " didn't take it: open it in Terminal, or run claude --resume there");
                    finish(run);
                });
            return;
        }
        if (run->addedRecord)
            run->step("Claude " + run->toName() + " isn't open: it's in the Code sidebar when you open it");
        else
            run->step("Claude " + run->toName() +
                      " has no Code tab sessions yet: open it in Terminal, or run claude --resume there");
        finish(run);
    }

    // 10: the profiles read again, then the answer.
    static void finish(Run run) {
        // The answer waits for the refresh, so the caller isn't told of success before the
        // profiles have been read again.
        run->model.refreshProfiles(true, [run] { run->done(success()); });
    }
};

void AppModel::performMove(const MoveCandidate& candidate, const profiles::ClaudeProfile& from,
                           const profiles::ClaudeProfile& to, OriginalMode original, bool deleteOriginal,
                           AfterMove then, std::function<void(const std::string&)> step,
                           std::function<void(Result<void>)> done) {
    // Shared ownership keeps the run alive: the callbacks of each stage hold a reference, and it
    // goes away with the last of them. The arguments are copied or moved in, so the caller's own
    // objects needn't outlive this call.
    auto run = std::make_shared<MoveFlow>(MoveFlow{.model = *this,
                                                   .candidate = candidate,
                                                   .from = from,
                                                   .to = to,
                                                   .original = original,
                                                   .deleteOriginal = deleteOriginal,
                                                   .then = then,
                                                   .step = std::move(step),
                                                   .done = std::move(done),
                                                   .target = std::nullopt,
                                                   .addedRecord = std::nullopt});
    MoveFlow::check(std::move(run));
}

} // namespace ambervale::app

// Covers five fields, so candidates that differ in one of them, such as a newer lastActivity, will
// usually get different hashes. A field that equality ignores must not be mixed in, as equal
// candidates need equal hashes.
std::size_t
std::hash<ambervale::app::MoveCandidate>::operator()(const ambervale::app::MoveCandidate& candidate) const noexcept {
    std::size_t seed = 0;
    // The running seed is part of each step, so order counts: title "a" with cwd "b" will
    // generally give another hash than the two swapped.
    auto mix = [&seed](std::size_t h) { seed ^= h + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2); };
    mix(std::hash<std::string>{}(candidate.cliSessionId));
    mix(std::hash<std::string>{}(candidate.title));
    mix(std::hash<std::string>{}(candidate.cwd));
    // The added 1 separates a record with a hash of 0 from a missing one, which mixes in 0.
    mix(candidate.appRecord ? std::hash<std::string>{}(*candidate.appRecord) + 1 : 0);
    mix(std::hash<ambervale::TimePoint::rep>{}(candidate.lastActivity.time_since_epoch().count()));
    return seed;
}
