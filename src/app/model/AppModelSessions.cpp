// The model's view of one account's sessions, its allow lists, and opening sessions, Claude
// desktop and windows. Every step that starts a program runs off the GUI thread; waits are timers
// that re-arm themselves, never a nested event loop.

#include "app/model/AppModel.h"

#include "core/common/Log.h"
#include "core/common/Text.h"
#include "core/profiles/ProfileCopies.h"
#include "core/profiles/ProfileLaunchers.h"
#include "core/profiles/ProfileManager.h"
#include "core/sessions/SessionMover.h"

#include <algorithm>
#include <cctype>
#include <stdexcept>

namespace ambervale::app {

namespace {

constexpr int desktopTries = 30;
constexpr Seconds desktopTryInterval{1.0};
constexpr Seconds desktopSettleDelay{3.0};

} // namespace

// The Claude Code session ids of Code-tab sessions that Claude desktop runs as scheduled tasks.
std::set<std::string> AppModel::scheduledRuns() const {
    std::set<std::string> ids;
    for (const auto& [id, list] : sidebarSessions_) {
        for (const auto& session : list) {
            if (session.scheduledTaskId)
                ids.insert(session.cliSessionId);
        }
    }
    return ids;
}

namespace {

// A Claude Code session id as it may stand in a link: letters, digits and hyphens only.
bool linkSafe(const std::string& id) {
    return !id.empty() &&
           std::all_of(id.begin(), id.end(), [](unsigned char c) { return std::isalnum(c) || c == '-'; });
}

// Whether the process runs the executable of the bundle at `appPath`.
bool runsBundle(const platform::RunningApplication& app, const std::string& appPath) {
    return app.executable.rfind(appPath + "/Contents/MacOS/", 0) == 0;
}

} // namespace

const profiles::ClaudeProfile* AppModel::profileFor(const messaging::AccountConfig& account) const {
    for (const auto& profile : profiles_) {
        if (profile.sessionsDir() == account.sessionsDir)
            return &profile;
    }
    return nullptr;
}

const profiles::ClaudeProfile* AppModel::profileWithID(const std::string& id) const {
    for (const auto& profile : profiles_) {
        if (profile.id() == id)
            return &profile;
    }
    return nullptr;
}

std::vector<messaging::SessionRecord> AppModel::sessions(const messaging::AccountConfig& account) const {
    const auto scheduled = scheduledRuns();
    std::vector<messaging::SessionRecord> allowed;
    std::vector<messaging::SessionRecord> others;
    for (const auto& record : snapshot_.sessions) {
        if (record.accountID != account.sessionsDir || scheduled.contains(record.sessionId.value_or("")))
            continue;
        // The account's switch is not consulted: an allowed session of a disabled account still leads.
        const messaging::AccountConfig* own = config_.account(record.accountID);
        const bool onList = own && std::find(own->allowedSessions.begin(), own->allowedSessions.end(), record.name) !=
                                       own->allowedSessions.end();
        (onList ? allowed : others).push_back(record);
    }
    allowed.insert(allowed.end(), others.begin(), others.end());
    return allowed;
}

void AppModel::setAllowed(const std::string& name, const messaging::AccountConfig& account, bool on) {
    auto entry = std::find_if(config_.accounts.begin(), config_.accounts.end(),
                              [&](const messaging::AccountConfig& a) { return a.sessionsDir == account.sessionsDir; });
    if (entry == config_.accounts.end())
        return;
    std::vector<std::string> list = entry->allowedSessions;
    std::erase(list, name);
    if (on)
        list.push_back(name);
    std::sort(list.begin(), list.end());
    entry->allowedSessions = std::move(list);
    emit changed(Field::config);
    persist();
}

std::vector<sessions::AppSession> AppModel::idleSidebarSessions(const messaging::AccountConfig& account) const {
    const profiles::ClaudeProfile* profile = profileFor(account);
    if (!profile)
        return {};
    std::set<std::string> live;
    for (const auto& record : sessions(account)) {
        if (record.sessionId)
            live.insert(*record.sessionId);
    }
    std::vector<sessions::AppSession> idle;
    auto it = sidebarSessions_.find(profile->id());
    if (it == sidebarSessions_.end())
        return idle;
    for (const auto& session : it->second) {
        if (!live.contains(session.cliSessionId) && !session.scheduledTaskId)
            idle.push_back(session);
    }
    return idle;
}

void AppModel::resumeInRunningApp(const profiles::DesktopInstance& instance, const std::string& cliSessionId) {
    // The session id goes into a link: anything but a plain id is not passed on.
    if (!linkSafe(cliSessionId) || !services_.desktop)
        return;
    // Opening the link with the bundle would do nothing while it runs: the opener only starts what
    // does not run yet. A second start on the same data folder hands the link to the running one.
    services_.scheduler->offThread(
        this,
        [desktop = services_.desktop, instance, cliSessionId] {
            return sessions::SessionMover::addToRunningApp(instance, cliSessionId, desktop->opener);
        },
        [](Result<void> handed) {
            if (!handed.ok())
                log::warning("Claude didn't take the session: " + handed.error().message);
        });
}

void AppModel::openInClaude(const sessions::AppSession& session, const messaging::AccountConfig& account) {
    const profiles::ClaudeProfile* profile = profileFor(account);
    if (!profile)
        return;
    const std::string id = profile->id();
    auto instance = std::find_if(instances_.begin(), instances_.end(),
                                 [&](const profiles::DesktopInstance& i) { return i.profileID == id; });
    if (instance != instances_.end()) {
        resumeInRunningApp(*instance, session.cliSessionId);
        if (services_.applications) {
            // Only the process that runs this very bundle; a copy started from elsewhere is not it.
            if (auto app = services_.applications->find(instance->pid); app && runsBundle(*app, instance->appPath))
                services_.applications->activate(*app);
        }
        return;
    }
    openDesktop(*profile);
    waitForDesktop(id, session.cliSessionId, desktopTries);
}

void AppModel::waitForDesktop(std::string profileID, std::string cliSessionId, int tries) {
    if (tries <= 0)
        return;
    services_.scheduler->after(desktopTryInterval, this, [this, profileID, cliSessionId, tries] {
        refreshProfiles(true, [this, profileID, cliSessionId, tries] {
            auto instance = std::find_if(instances_.begin(), instances_.end(),
                                         [&](const profiles::DesktopInstance& i) { return i.profileID == profileID; });
            if (instance == instances_.end()) {
                waitForDesktop(profileID, cliSessionId, tries - 1);
                return;
            }
            services_.scheduler->after(desktopSettleDelay, this, [this, started = *instance, cliSessionId] {
                resumeInRunningApp(started, cliSessionId);
            });
        });
    });
}

void AppModel::openDesktop(const profiles::ClaudeProfile& profile, std::function<void(Result<void>)> done) {
    if (auto status = statuses_.find(profile.id());
        status != statuses_.end() && !status->second.desktopPIDs.empty() && services_.applications) {
        // A recorded pid that ended, or that another program took over, falls through to opening.
        auto app = services_.applications->find(status->second.desktopPIDs.front());
        if (app && app->executable.find(".app/Contents/MacOS/") != std::string::npos) {
            services_.applications->activate(*app);
            if (done)
                done(success());
            return;
        }
    }
    if (!services_.desktop) {
        if (done)
            done(Error("nothing here can start Claude."));
        return;
    }
    services_.scheduler->offThread(
        this,
        [desktop = services_.desktop, profile, processList = services_.processList]() -> Result<void> {
            namespace pm = profiles::ProfileManager;
            if (!profile.isDefault && !pm::launcherUsesCLIHelper(profile, *desktop)) {
                const std::string listing = processList ? processList() : pm::runningCommands();
                if (auto copied = pm::ensureCopy(profile, false, listing, *desktop); !copied.ok())
                    return copied.error();
            }
            return pm::openDesktop(profile, *desktop);
        },
        [this, done = std::move(done)](Result<void>&& opened) {
            if (done)
                done(std::move(opened));
            else
                setLastError(opened);
        });
}

void AppModel::show(const std::string& id) {
    if (auto section = mainSectionFromString(id)) {
        setMainSection(*section);
        openWindow("main");
    } else {
        openWindow(id);
    }
    activateApplication();
}

void AppModel::open(const std::string& target) {
    if (!services_.desktop || target.empty())
        return;
    services_.scheduler->offThread(
        this,
        [desktop = services_.desktop, target]() -> Result<void> {
            const bool link = platform::isURL(target);
            // The opener's sentence for a link never repeats it; a file's name is left out too, also from
            // what an open that threw says, so that nothing the caller passes in reaches the screen or
            // the log.
            const auto hidden = [&](std::string_view text) {
                return replaceAll(text, target, link ? "the link" : "the file");
            };
            Result<void> opened = success();
            try {
                opened = desktop->opener.open(platform::OpenRequest{.target = target});
            } catch (const std::exception& e) {
                throw std::runtime_error(hidden(e.what()));
            }
            if (opened.ok())
                return success();
            if (opened.error().code == "missing")
                return Error("That file is not there any more.", "missing");
            return Error(std::string(link ? "Could not open the link: " : "Could not open the file: ") +
                         hidden(opened.error().message));
        },
        [this](Result<void>&& opened) {
            if (!opened)
                setLastError(opened.error().message);
        });
}

void AppModel::openBring(const relay::RemoteSession& session, const relay::PairedMac& mac) {
    showBring(session, mac);
    activateApplication();
}

void AppModel::openInvite() {
    relay().createInvite();
    openWindow("invite");
    activateApplication();
}

void AppModel::openJoin() {
    openWindow("join");
    activateApplication();
}

std::vector<std::string> AppModel::warnings() const {
    std::vector<std::string> lines;
    for (const auto& profile : profiles_) {
        auto status = statuses_.find(profile.id());
        if (status == statuses_.end())
            continue;
        if (status->second.openOnWrongAccount)
            lines.push_back(profile.displayName() +
                            "'s Claude is open on the Default account instead. Quit it and open it from here.");
        if (!status->second.sharesAccountWith.empty()) {
            const std::string& otherID = status->second.sharesAccountWith.front();
            const profiles::ClaudeProfile* other = profileWithID(otherID);
            if (other && profile.id() < otherID)
                lines.push_back(profile.displayName() + " and " + other->displayName() +
                                " are signed in to the same Claude account. Sign out of one and sign in again with "
                                "nothing else open.");
        }
    }
    return lines;
}

} // namespace ambervale::app
