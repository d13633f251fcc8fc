// Session notifications: the watch pass over the taking-part accounts' session registries, the
// decision whether and what to post, the test notifications, and bringing a clicked session's
// place forward. Scans, process questions and terminal commands run off the GUI thread.

#include "app/model/AppModel.h"

#include "app/model/NotifyPrefs.h"
#include "core/messaging/Registry.h"
#include "core/sessions/SessionPlace.h"

#include <algorithm>
#include <filesystem>

#include <unistd.h>

namespace ambervale::app {

namespace {

// Seconds of work given to a test notification: above workShownFrom, so its body ends in "worked 4
// min" (240 / 60).
constexpr double testWork = 240.0;
// Seconds. The body shows whole minutes, so anything under 60 would read "worked 0 min"; 59 shows
// nothing, 60 shows "worked 1 min".
constexpr double workShownFrom = 60.0;
const std::string separator = " \u00B7 ";

// The last component of a folder path, ignoring a trailing slash ("/a/b/" gives "b").
std::string lastComponent(std::string path) {
    // Stops at one character, so "/" stays "/" and does not become empty.
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    const auto slash = path.rfind('/');
    return slash == std::string::npos || path.size() == 1 ? path : path.substr(slash + 1);
}

// Whether the pid still runs the session the notification was about: its registry entry is there
// (the scan leaves out ended processes) and names the same session.
bool stillRuns(const std::string& sessionsDir, std::int32_t pid, const std::string& sessionID,
               const platform::ProcessTable& processes) {
    for (const auto& record : messaging::Registry::scan(sessionsDir, std::int32_t(::getpid()), processes)) {
        if (record.pid == pid)
            return sessionID.empty() || record.sessionId.value_or("") == sessionID;
    }
    return false;
}

} // namespace

// Takes all it needs as arguments and touches no model state, which lets both callers run it off
// the GUI thread on their own copy of the config.
AppModel::SessionScan AppModel::scanSessions(const messaging::TrellConfig& config,
                                             const platform::ProcessTable& processes,
                                             const platform::DesktopWindows* windows) {
    SessionScan scan;
    const auto self = std::int32_t(::getpid());
    for (const auto& account : config.accounts) {
        if (!account.enabled)
            continue;
        for (auto& record : messaging::Registry::scan(account.sessionsDir, self, processes)) {
            // Another running copy's service entry; a user's session of the same name stays.
            if (record.name == config.trellName && messaging::Registry::isTrellProcess(record.pid, processes))
                continue;
            scan.sessions.push_back(std::move(record));
        }
    }
    // Without a windows service frontPID stays empty, and notifyAbout then holds nothing back.
    if (windows)
        scan.frontPID = const_cast<platform::DesktopWindows*>(windows)->activePID();
    return scan;
}

// One pass of the watch: the scan runs off the GUI thread, and its result feeds sessionWatcher_,
// whose events go to notifyAbout one by one.
void AppModel::watchSessions() {
    const Defaults& prefs = *services_.defaults;
    // While notifications are off the watcher is fed an empty list and its events are dropped, so
    // its last input is not a set of sessions from before the switch.
    if (!NotifyPrefs::enabled(prefs)) {
        (void)sessionWatcher_.update({}, services_.scheduler->now());
        return;
    }
    // Only one scan at a time: a call made while one is under way does nothing, so results cannot
    // reach the watcher out of order.
    if (watching_)
        return;
    watching_ = true;
    services_.scheduler->offThread(
        this,
        [config = config_, processes = services_.processes, windows = services_.windows] {
            return scanSessions(config, *processes, windows.get());
        },
        [this](SessionScan scan) {
            watching_ = false;
            // Scheduled runs are taken out before the update, so the watcher never sees them and
            // raises no events for them.
            const auto scheduled = scheduledRuns();
            std::erase_if(scan.sessions, [&](const messaging::SessionRecord& r) {
                return scheduled.contains(r.sessionId.value_or(""));
            });
            for (const auto& event : sessionWatcher_.update(scan.sessions, services_.scheduler->now()))
                notifyAbout(event, false, scan.frontPID);
        });
}

// Passes the event through a row of checks, each of which drops it silently, then builds and posts
// the notification. A test skips only the front-window check; muting and the finished and waiting
// switches still apply to it.
void AppModel::notifyAbout(const messaging::SessionWatcher::Event& event, bool test,
                           std::optional<std::int32_t> frontPID) {
    using Kind = messaging::SessionWatcher::Kind;
    const Defaults& prefs = *services_.defaults;
    const messaging::SessionRecord& session = event.session;

    const messaging::AccountConfig* account = config_.account(session.accountID);
    if (!account)
        return;
    const profiles::ClaudeProfile* profile = profileFor(*account);
    if (!profile)
        return;
    const std::string id = profile->id();
    if (NotifyPrefs::muted(prefs).contains(id))
        return;
    // Every kind other than finished goes by the waiting switch.
    if (event.kind == Kind::finished ? !NotifyPrefs::finished(prefs) : !NotifyPrefs::waiting(prefs))
        return;
    // Only a Claude desktop session is held back, and only while this account's copy is in front.
    if (!test && NotifyPrefs::skipFront(prefs) && session.entrypoint == "claude-desktop" && frontPID) {
        // Both must match: a desktop copy of another profile in front does not hold this one back.
        for (const auto& instance : instances_) {
            if (instance.profileID == id && instance.pid == *frontPID)
                return;
        }
    }

    // The parts are joined in order, and absent ones leave no separator. Profile "Work", folder
    // "/a/site/" and 150 seconds give "Work · site · worked 2 min", as 2.5 is cut to 2.
    std::string body = profile->displayName();
    if (session.cwd && !session.cwd->empty())
        body += separator + lastComponent(*session.cwd);
    if (event.kind == Kind::finished && event.workedFor >= workShownFrom)
        body += separator + "worked " + std::to_string(long(event.workedFor / 60.0)) + " min";

    // openFromNotification reads these clickData keys back, so names and types must change in both
    // places. Missing ids are sent as empty strings, which it treats as unknown.
    services_.notifier->post(platform::Notification{
        .title = std::string(test ? "Test: " : "") + session.name +
                 (event.kind == Kind::finished ? " finished" : " needs your answer"),
        .body = body,
        .sound = true,
        .threadId = id,
        .clickData = Json{{"profile", id},
                          {"session", session.sessionId.value_or("")},
                          {"entrypoint", session.entrypoint.value_or("")},
                          {"pid", session.pid}},
    });
}

// Posts at most one sample for each enabled account, built from a session that is really running;
// an account without sessions gets none.
void AppModel::sendTestNotifications() {
    services_.scheduler->offThread(
        this, [config = config_, processes = services_.processes] { return scanSessions(config, *processes, nullptr); },
        [this](SessionScan scan) {
            for (const auto& account : config_.accounts) {
                if (!account.enabled)
                    continue;
                std::vector<messaging::SessionRecord> own;
                // The scan is one flat list over the accounts; a record's accountID is the
                // sessions folder it came from, which sorts it back.
                for (const auto& record : scan.sessions) {
                    if (record.accountID == account.sessionsDir)
                        own.push_back(record);
                }
                // Brings terminal sessions to the front without changing the order otherwise, so
                // own.front() is the first "cli" session if there is one, else the first of any
                // sort.
                std::stable_partition(own.begin(), own.end(),
                                      [](const messaging::SessionRecord& r) { return r.entrypoint == "cli"; });
                if (!own.empty())
                    notifyAbout({messaging::SessionWatcher::Kind::finished, own.front(), testWork}, true, std::nullopt);
            }
        });
}

// Each key is checked for presence and type before use. An unknown profile ends the call; other
// missing values fall back to empty.
void AppModel::openFromNotification(const Json& clickData) {
    if (!clickData.is_object() || !clickData.contains("profile") || !clickData["profile"].is_string())
        return;
    const profiles::ClaudeProfile* profile = profileWithID(clickData["profile"].get<std::string>());
    if (!profile)
        return;
    const std::string id = profile->id();
    auto text = [&](const char* key) {
        return clickData.contains(key) && clickData[key].is_string() ? clickData[key].get<std::string>()
                                                                     : std::string();
    };
    const std::string session = text("session");

    // A desktop session is resumed in the profile's running copy, which is then brought forward.
    // With no copy running, the app is opened without resuming the session.
    if (text("entrypoint") == "claude-desktop") {
        auto instance = std::find_if(instances_.begin(), instances_.end(),
                                     [&](const profiles::DesktopInstance& i) { return i.profileID == id; });
        if (instance == instances_.end()) {
            openDesktop(*profile);
            return;
        }
        if (!session.empty())
            resumeInRunningApp(*instance, session);
        if (services_.applications) {
            // The instance list may be older than the click, so the pid must still belong to a
            // program inside this copy's bundle; otherwise a reused number would bring a stranger
            // forward.
            if (auto app = services_.applications->find(instance->pid);
                app && app->executable.rfind(instance->appPath + "/Contents/MacOS/", 0) == 0)
                services_.applications->activate(*app);
        }
        return;
    }

    std::optional<std::int32_t> pid;
    if (clickData.contains("pid") && clickData["pid"].is_number_integer()) {
        // Read wide and checked before narrowing: 2147483648 would not fit in 32 bits, so it
        // leaves pid unset and the click falls through to openTerminal.
        const auto value = clickData["pid"].get<long long>();
        if (value > 0 && value <= 0x7fffffffLL)
            pid = std::int32_t(value);
    }
    // Tries the most exact place first: the terminal holding the session's device, then the
    // application hosting the process, and last a plain terminal.
    services_.scheduler->offThread(
        this,
        [pid, session, sessionsDir = profile->sessionsDir(), processes = services_.processes,
         tree = services_.processTree, focusers = services_.terminalFocus, windows = services_.windows,
         applications = services_.applications, openTerminal = services_.openTerminal] {
            // A pid that no longer runs this session (ended, or the number reused) is left alone.
            if (pid && tree && sessionsDir && stillRuns(*sessionsDir, *pid, session, *processes)) {
                if (auto device = tree->terminal(*pid)) {
                    // The first focuser that reports success ends the search; if none does, the
                    // host application is tried next.
                    for (const auto& focuser : focusers) {
                        if (focuser && focuser->focus(*device))
                            return true;
                    }
                }
                if (auto host = sessions::SessionPlace::hostApplication(*pid, *tree, windows.get());
                    host && applications) {
                    if (auto app = applications->find(*host)) {
                        applications->activate(*app);
                        return true;
                    }
                }
            }
            if (openTerminal)
                openTerminal();
            return false;
        },
        [](bool) {});
}

} // namespace ambervale::app
