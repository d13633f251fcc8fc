// The model's profile refresh: what is on this computer, read again.

#include "app/AppModel.h"

#include "app/ProfilePhotos.h"
#include "core/messaging/ConfigStore.h"
#include "core/profiles/ProfileCopies.h"
#include "core/profiles/ProfileManager.h"
#include "core/sessions/PendingArchives.h"

#include <algorithm>

namespace ambervale::app {

namespace {

// A refresh starts a copy check only when more than this has passed since the last one: after a
// check at second 1000, a refresh at 1600 starts none and one at 1601 does.
constexpr Seconds staleCopyInterval{600.0};

} // namespace

// The order of the steps matters, as later ones read what earlier ones stored: profiles_ feeds
// instances_, both feed statuses_, and the pending archives depend on statuses_. The flag only
// chooses how a changed config is written at the end.
void AppModel::refreshProfiles(bool save) {
    namespace pm = profiles::ProfileManager;

    store(claudeAppInstalled_, pm::findClaudeApp().has_value(), Field::claudeAppInstalled);
    store(profiles_, pm::allProfiles(), Field::profiles);
    // One process list serves both the instance search and pm::status below, so the two judge the
    // same moment.
    const std::string processList = services_.processList ? services_.processList() : pm::runningCommands();
    store(instances_, profiles::DesktopInstances::find(processList, profiles_), Field::instances);

    // Built afresh, so a removed profile drops out. A profile whose account cannot be read has no
    // entry here.
    std::map<std::string, profiles::AccountInfo> accounts;
    for (const auto& profile : profiles_) {
        if (auto info = profiles::AccountInfo::read(profile))
            accounts.emplace(profile.id(), std::move(*info));
    }
    store(accounts_, std::move(accounts), Field::accounts);

    // Once any photo is loaded, later photos arrive only through the photo operations.
    if (photos_.empty()) {
        std::vector<std::string> ids;
        for (const auto& profile : profiles_)
            ids.push_back(profile.id());
        store(photos_, ProfilePhotos::load(ids), Field::photos);
    }

    const auto shared = profiles::DesktopInstances::sharedAccounts(profiles_);
    std::map<std::string, profiles::ProfileStatus> statuses;
    for (const auto& profile : profiles_) {
        const std::string id = profile.id();
        profiles::ProfileStatus status = pm::status(profile, processList);
        // The desktop fields are cleared and rebuilt from instances_, so a status cannot disagree
        // with the stored instances.
        status.desktopRunning = false;
        status.desktopPIDs.clear();
        status.openOnWrongAccount = false;
        for (const auto& instance : instances_) {
            if (instance.profileID == id) {
                status.desktopRunning = true;
                status.desktopPIDs.push_back(instance.pid);
            }
            // Tested apart from profileID because one instance can mark two profiles: with
            // profileID B and wrongAccountCopyOf A, B counts as running and A as open on the wrong
            // account.
            if (instance.wrongAccountCopyOf == id)
                status.openOnWrongAccount = true;
        }
        auto sharing = shared.find(id);
        status.sharesAccountWith = sharing == shared.end() ? std::vector<std::string>{} : sharing->second;
        status.copy = pm::copyState(profile);
        statuses.emplace(id, std::move(status));
    }
    store(statuses_, std::move(statuses), Field::statuses);

    // Must follow the store of statuses_; earlier, it would go by the running set of the previous
    // refresh.
    applyPendingArchives();

    std::map<std::string, std::vector<sessions::SessionMover::AppSession>> sidebar;
    for (const auto& profile : profiles_) {
        // Indexing creates the list before the check below, so a profile without code still gets
        // an entry, an empty one.
        auto& list = sidebar[profile.id()];
        if (!profile.code)
            continue;
        for (auto& session : sessions::SessionMover::appSessions(profile)) {
            if (sessions::SessionMover::historyFile(session.cliSessionId, profile.code->configDir))
                list.push_back(std::move(session));
        }
    }
    store(sidebarSessions_, std::move(sidebar), Field::sidebarSessions);

    const TimePoint now = services_.scheduler->now();
    if (services_.desktop && now - lastCopyCheck_ > staleCopyInterval) {
        // Set before the work starts, so refreshes during a slow check do not queue another within
        // the interval. The job takes copies of the accounts and the desktop pointer and leaves
        // the model's members alone.
        lastCopyCheck_ = now;
        services_.scheduler->offThread(
            this,
            [accounts = profiles_, desktop = services_.desktop] { return pm::refreshStaleCopies(accounts, *desktop); },
            [this](std::vector<std::string> names) {
                if (names.empty())
                    return;
                std::string line = "Updated Claude for: ";
                for (std::size_t i = 0; i < names.size(); ++i)
                    line += (i ? ", " : "") + names[i];
                setLastNotes({line + "."});
            });
    }

    std::vector<std::pair<std::string, std::string>> discovered;
    for (const auto& profile : profiles_) {
        if (auto dir = profile.sessionsDir())
            discovered.emplace_back(*dir, profile.isDefault ? std::string("Default") : profile.name);
    }
    // Merged in a copy: when merge returns false, config_ stays as it is and nothing is written.
    messaging::TrellConfig merged = config_;
    if (merged.merge(discovered)) {
        store(config_, std::move(merged), Field::config);
        if (save)
            persist();
        else
            (void)messaging::ConfigStore::save(config_);
    }
}

// Answers from the statuses of the last refresh, not from a new look at the processes.
std::set<std::string> AppModel::runningProfileIDs() const {
    std::set<std::string> running;
    for (const auto& [id, status] : statuses_) {
        if (status.desktopRunning)
            running.insert(id);
    }
    return running;
}

void AppModel::applyPendingArchives() {
    sessions::PendingArchives::apply(runningProfileIDs());
}

} // namespace ambervale::app
