// The model's profile refresh: what is on this computer, read again. The reading (the process
// listing, the registry, every account's files and photos) runs off the GUI thread and comes back
// as one ProfileReading, which the GUI thread stores field by field in the refresh's order.

#include "app/model/AppModel.h"

#include "app/model/ProfilePhotos.h"
#include "core/common/Text.h"
#include "core/messaging/ConfigStore.h"
#include "core/profiles/ProfileCopies.h"
#include "core/profiles/ProfileLaunchers.h"
#include "core/profiles/ProfileManager.h"
#include "core/sessions/PendingArchives.h"

#include <algorithm>

namespace ambervale::app {

namespace {

// Seconds between two checks for stale copies, however often profiles are refreshed.
constexpr Seconds staleCopyInterval{600.0};
// Seconds since launch after which a copy on the wrong account is left alone: 59 is repaired, 60
// is not.
constexpr Seconds wrongAccountAgeLimit{60.0};
constexpr Seconds quitLookInterval{0.25};
// The first look is immediate and each of the 40 is followed by a wait, so a copy gets 40 × 0.25 =
// 10 seconds to quit.
constexpr int quitLooks = 40;
// Bounds the walk up the process tree in hasBusySession.
constexpr int ancestorLimit = 12;

using Sidebar = std::map<std::string, std::vector<sessions::AppSession>>;
using AppSessionReader = std::function<std::vector<sessions::AppSession>(const profiles::ClaudeProfile&)>;

std::set<std::string> runningIDs(const std::map<std::string, profiles::ProfileStatus>& statuses) {
    std::set<std::string> running;
    for (const auto& [id, status] : statuses) {
        if (status.desktopRunning)
            running.insert(id);
    }
    return running;
}

} // namespace

// Everything one refresh learns, read in one go off the GUI thread.
struct AppModel::ProfileReading {
    bool claudeAppInstalled = false;
    std::vector<profiles::ClaudeProfile> profiles;
    std::vector<profiles::DesktopInstance> instances;
    std::map<std::string, profiles::AccountInfo> accounts;
    std::optional<std::map<std::string, QImage>> photos; // read only while the model has none
    std::map<std::string, profiles::ProfileStatus> statuses;
    Sidebar sidebar;
    // Sessions per profile before those without a history file are dropped: with 5 read and 3
    // having history, this holds 5 and sidebar holds 3.
    std::map<std::string, std::size_t> listed;

    // Reads in the order the results are stored; the queued session-record operations run between
    // the statuses and the Code-tab sessions, so the sessions read afterwards show their effect.
    static ProfileReading read(const std::function<std::string()>& processList, bool withPhotos,
                               const AppSessionReader& appSessions, platform::Trash& trash) {
        namespace pm = profiles::ProfileManager;
        ProfileReading r;
        r.claudeAppInstalled = pm::findClaudeApp().has_value();
        r.profiles = pm::allProfiles();
        // One listing serves both the instance search and every status, so they describe the same
        // moment.
        const std::string listing = processList ? processList() : pm::runningCommands();
        r.instances = profiles::DesktopInstances::find(listing, r.profiles);

        for (const auto& profile : r.profiles) {
            if (auto info = profiles::AccountInfo::read(profile))
                r.accounts.emplace(profile.id(), std::move(*info));
        }
        if (withPhotos) {
            std::vector<std::string> ids;
            for (const auto& profile : r.profiles)
                ids.push_back(profile.id());
            r.photos = ProfilePhotos::load(ids);
        }

        const auto shared = profiles::DesktopInstances::sharedAccounts(r.profiles);
        for (const auto& profile : r.profiles) {
            const std::string id = profile.id();
            // Only the first four fields come from the status read; the rest from this refresh.
            profiles::ProfileStatus status = pm::status(profile, listing);
            // An instance with profileID A and wrongAccountCopyOf B counts as running for A and
            // marks B as open on the wrong account.
            status.desktopRunning = false;
            status.desktopPIDs.clear();
            status.openOnWrongAccount = false;
            for (const auto& instance : r.instances) {
                if (instance.profileID == id) {
                    status.desktopRunning = true;
                    status.desktopPIDs.push_back(instance.pid);
                }
                if (instance.wrongAccountCopyOf == id)
                    status.openOnWrongAccount = true;
            }
            auto sharing = shared.find(id);
            status.sharesAccountWith = sharing == shared.end() ? std::vector<std::string>{} : sharing->second;
            status.copy = pm::copyState(profile);
            r.statuses.emplace(id, std::move(status));
        }

        // Uses the statuses just read, not the model's older ones, to tell which profiles are
        // running.
        sessions::PendingArchives::apply(runningIDs(r.statuses), trash);

        for (const auto& profile : r.profiles) {
            // Creates the entry even for a profile without code, which then has an empty list here
            // and no count in listed.
            auto& list = r.sidebar[profile.id()];
            if (!profile.code)
                continue;
            auto all = appSessions ? appSessions(profile) : sessions::SessionMover::appSessions(profile);
            r.listed[profile.id()] = all.size();
            for (auto& session : all) {
                if (sessions::SessionMover::historyFile(session.cliSessionId, profile.code->configDir))
                    list.push_back(std::move(session));
            }
        }
        return r;
    }
};

// Runs one refresh at a time. Calls during a run are merged into a single follow-up: three calls,
// one of them with save, give one more run with save set. Their callbacks wait for that follow-up,
// because the current run may have read the files before the caller's change.
void AppModel::refreshProfiles(bool save, std::function<void()> then) {
    if (refresh_.running) {
        refresh_.again = true;
        refresh_.againSave = refresh_.againSave || save;
        if (then)
            refresh_.againThens.push_back(std::move(then));
        return;
    }
    refresh_.running = true;
    if (then)
        refresh_.thens.push_back(std::move(then));
    services_.scheduler->offThread(
        this,
        [processList = services_.processList, withPhotos = photos_.empty(), appSessions = services_.appSessions,
         trash = services_.trash] { return ProfileReading::read(processList, withPhotos, appSessions, *trash); },
        [this, save](ProfileReading reading) {
            applyReading(std::move(reading), save);
            finishRefresh();
        });
}

// Ends a run and starts the merged follow-up, if one was asked for.
void AppModel::finishRefresh() {
    // Must be cleared first, or the refreshProfiles call below would only queue itself again.
    refresh_.running = false;
    // Taken out before the follow-up starts, so this run's callbacks are kept apart from those
    // waiting for the next.
    auto thens = std::exchange(refresh_.thens, {});
    if (refresh_.again) {
        refresh_.again = false;
        const bool save = std::exchange(refresh_.againSave, false);
        auto later = std::exchange(refresh_.againThens, {});
        refreshProfiles(save);
        // Nothing is lost by assigning: the list was emptied above, and the follow-up was started
        // without a callback.
        refresh_.thens = std::move(later);
    }
    // Called last, on local copies, so a callback may itself ask for a refresh; it joins the queue
    // if the follow-up is running.
    for (auto& then : thens)
        then();
}

// Stores one reading on the GUI thread, then does the work that depends on it: repairs, the stale
// copy check and adding newly found accounts to the config.
void AppModel::applyReading(ProfileReading r, bool save) {
    namespace pm = profiles::ProfileManager;

    store(claudeAppInstalled_, r.claudeAppInstalled, Field::claudeAppInstalled);
    store(profiles_, std::move(r.profiles), Field::profiles);
    store(instances_, std::move(r.instances), Field::instances);
    store(accounts_, std::move(r.accounts), Field::accounts);
    // Once any photo is loaded, later photos arrive only through the photo operations; one set
    // while this reading ran stays.
    if (r.photos && photos_.empty())
        store(photos_, std::move(*r.photos), Field::photos);
    store(statuses_, std::move(r.statuses), Field::statuses);
    // Reads instances_ and profiles_, so it has to come after both are stored.
    fixWrongAccountCopies();
    // When only the counts differ, sidebarSessions_ stays as it is, so the change is signalled by
    // hand.
    if (sidebarListed_ != r.listed && sidebarSessions_ == r.sidebar) {
        sidebarListed_ = std::move(r.listed);
        emit changed(Field::sidebarSessions);
    } else {
        sidebarListed_ = std::move(r.listed);
        store(sidebarSessions_, std::move(r.sidebar), Field::sidebarSessions);
    }

    const TimePoint now = services_.scheduler->now();
    if (services_.desktop && now - lastCopyCheck_ > staleCopyInterval) {
        // Set before the check starts, so a refresh arriving meanwhile does not start a second
        // one.
        lastCopyCheck_ = now;
        services_.scheduler->offThread(
            this,
            [accounts = profiles_, desktop = services_.desktop] { return pm::refreshStaleCopies(accounts, *desktop); },
            [this](std::vector<std::string> names) {
                if (names.empty())
                    return;
                setLastNotes({"Updated Claude for: " + join(names, ", ") + "."});
            });
    }

    std::vector<std::pair<std::string, std::string>> discovered;
    for (const auto& profile : profiles_) {
        if (auto dir = profile.sessionsDir())
            discovered.emplace_back(*dir, profile.isDefault ? std::string("Default") : profile.name);
    }
    // Merged on a copy, so config_ is replaced only when merge reports a change. The config is
    // written either way; save only chooses whether that goes through persist().
    messaging::TrellConfig merged = config_;
    if (merged.merge(discovered)) {
        store(config_, std::move(merged), Field::config);
        if (save)
            persist();
        else
            (void)messaging::ConfigStore::save(config_);
    }
}

// Asks a freshly launched copy that is on the wrong account to quit, then waitForQuit leads on to
// reopening it. Anything that fails a check is skipped, and a later refresh may try it again while
// the copy is young enough.
void AppModel::fixWrongAccountCopies() {
    if (!autoFixWrongAccount_ || !services_.applications)
        return;
    const TimePoint now = services_.scheduler->now();
    for (const auto& instance : instances_) {
        if (!instance.wrongAccountCopyOf || fixing_.contains(instance.pid))
            continue;
        const profiles::ClaudeProfile* profile = profileWithID(*instance.wrongAccountCopyOf);
        if (!profile)
            continue;
        // The process must still be the copy that was listed, with a launch time.
        auto app = services_.applications->find(instance.pid);
        if (!app || app->executable.rfind(instance.appPath + "/Contents/MacOS/", 0) != 0)
            continue;
        if (now - app->launchDate >= wrongAccountAgeLimit)
            continue;
        // One repair per launch of a copy, and never while one of its sessions works.
        if (repaired_.contains({app->pid, app->startTicks}) || hasBusySession(app->pid))
            continue;
        // Both are recorded before the quit request, so a refresh during the wait does not ask
        // twice. The start ticks tell a reused pid from the launch already repaired.
        fixing_.insert(app->pid);
        repaired_.insert({app->pid, app->startTicks});
        setLastNotes(
            {"Claude " + profile->displayName() + " was opened on the wrong account. Reopening it on the right one…"});
        services_.applications->terminate(*app);
        waitForQuit(*app, profile->id(), 1);
    }
}

// Walks up from each busy session's process to see whether the application is among its ancestors.
// Without a process tree the answer is false.
bool AppModel::hasBusySession(std::int32_t applicationPID) const {
    if (!services_.processTree)
        return false;
    for (const auto& session : snapshot_.sessions) {
        if (session.status != "busy")
            continue;
        std::int32_t current = session.pid;
        // Looks at up to 12 processes, the session's own included, and stops at pid 1 or where the
        // parent is unknown.
        for (int step = 0; step < ancestorLimit && current > 1; ++step) {
            if (current == applicationPID)
                return true;
            current = services_.processTree->parent(current).value_or(0);
        }
    }
    return false;
}

// Polls by rescheduling itself, so the GUI thread is never blocked. Looks 1 to 39 lead to the
// next, look 40 schedules look 41, and that one decides.
void AppModel::waitForQuit(platform::RunningApplication app, std::string profileID, int look) {
    const bool quit = services_.applications->isTerminated(app);
    if (!quit && look < quitLooks) {
        services_.scheduler->after(quitLookInterval, this,
                                   [this, app, profileID, look] { waitForQuit(app, profileID, look + 1); });
        return;
    }
    if (!quit && look == quitLooks) {
        // The last look waits too, then the outcome is read once more.
        services_.scheduler->after(quitLookInterval, this,
                                   [this, app, profileID] { waitForQuit(app, profileID, quitLooks + 1); });
        return;
    }
    // Released on either outcome; repaired_ still keeps this launch from being tried again.
    fixing_.erase(app.pid);
    // Looked up again by id, since a refresh during the wait may have replaced profiles_.
    const profiles::ClaudeProfile* profile = profileWithID(profileID);
    const std::string name = profile ? profile->displayName() : profileID;
    if (!quit) {
        setLastError("Claude " + name +
                     " is open on the Default account and did not quit. Quit it, then open it from Ambervale.");
        return;
    }
    reopenOnOwnAccount(profileID);
}

void AppModel::reopenOnOwnAccount(std::string profileID) {
    const profiles::ClaudeProfile* profile = profileWithID(profileID);
    if (!profile)
        return;
    const std::string name = profile->displayName();
    auto finish = [this, name](Result<void>&& opened) {
        if (!opened)
            setLastError(opened.error().message);
        setLastNotes({"Reopened Claude " + name + " on its own account."});
        refreshProfiles(true);
    };
    if (!services_.desktop) {
        finish(success());
        return;
    }
    // The profile is copied into the job, because the pointer into the model may not outlive a
    // refresh.
    services_.scheduler->offThread(
        this,
        [profile = *profile, desktop = services_.desktop] {
            return profiles::ProfileManager::openDesktop(profile, *desktop);
        },
        std::move(finish));
}

// Reads and stores on the calling thread, so the model is filled when it returns. It goes around
// the refresh_ queue and runs no callbacks.
void AppModel::loadProfilesNow() {
    applyReading(ProfileReading::read(services_.processList, photos_.empty(), services_.appSessions, *services_.trash),
                 false);
}

std::set<std::string> AppModel::runningProfileIDs() const {
    return runningIDs(statuses_);
}

// Applies the queued operations without a full refresh. The running set is copied before the job
// starts, and the sidebar lists change only with the next refresh.
void AppModel::applyPendingArchives() {
    services_.scheduler->offThread(
        this,
        [running = runningProfileIDs(), trash = services_.trash] {
            sessions::PendingArchives::apply(running, *trash);
            return true;
        },
        [](bool) {});
}

} // namespace ambervale::app
