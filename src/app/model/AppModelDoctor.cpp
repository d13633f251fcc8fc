// The model's side of the setup checks: the facts it knows gathered on the GUI thread, the rest
// (the running Claude desktops' environments, the machine's files and programs, the Code-tab
// sessions) off it, and the list stored back on it; and the fixes the user picks.

#include "app/model/AppModel.h"

#include "app/services/links/WebPages.h"
#include "core/common/Text.h"
#include "core/profiles/ProfileColors.h"
#include "core/profiles/ProfileCopies.h"
#include "core/profiles/ProfileManager.h"
#include "core/sessions/SessionCleanup.h"

namespace ambervale::app {

namespace {

using doctor::Doctor::Fix;

// Untrusted entries whose text starts with this never reach the checks; runDoctor drops them while
// it copies the rest.
constexpr std::string_view peerProtocolPrefix = "peer protocol";
// Both delays give a step that isn't waited for time to take effect before the next run copies the
// model's facts: refreshProfiles for this one, openDesktop for the longer one.
constexpr Seconds recheckDelay{1.0};
constexpr Seconds restartRecheckDelay{3.0};
// What counts as clutter for the checks: unused for a month, empty for an hour.
const sessions::SessionCleanup::Options sidebarOptions{.unusedDays = 30, .emptyGrace = Seconds(3600.0)};

} // namespace

// Copies what the model holds into values, then hands them through countSidebars to
// checkOffThread, so the background work doesn't read the model's own members. Runs may overlap:
// each takes its own number here, and that number decides at the end whether its result is still
// shown.
void AppModel::runDoctor() {
    const std::uint64_t run = ++doctorStarted_;
    store(doctorRunning_, true, Field::doctorRunning);

    doctor::Doctor::Facts facts;
    facts.profiles = profiles_;
    facts.statuses = statuses_;
    facts.trellEnabled = config_.enabled;
    facts.trellStatus = snapshot_.status;
    for (const messaging::UntrustedEntry& entry : snapshot_.untrustedVersions) {
        const std::string text = entry.text();
        if (!startsWith(text, peerProtocolPrefix))
            facts.untrustedVersions.push_back(text);
    }
    facts.socketDir = config_.socketDir;
    facts.trellName = config_.trellName;
    for (const messaging::SessionRecord& session : snapshot_.sessions) {
        if (session.name != config_.trellName)
            continue;
        // The label stands in for the raw account ID; a session whose account isn't in the
        // settings still counts, as "?".
        const messaging::AccountConfig* account = config_.account(session.accountID);
        facts.sessionsNamedLikeTrell.push_back(account ? account->label : "?");
    }
    // There is no update framework of its own on this platform: updates come through gh.
    facts.usesSparkle = false;

    RunningDesktops running;
    for (const profiles::DesktopInstance& instance : instances_) {
        if (instance.profileID)
            running.emplace_back(*instance.profileID, instance.pid);
    }

    std::vector<profiles::ClaudeProfile> withSidebar;
    for (const auto& profile : profiles_) {
        if (profile.desktop && profile.code)
            withSidebar.push_back(profile);
    }
    countSidebars(run, std::move(facts), std::move(running), std::move(withSidebar));
}

// Works through the list one profile at a time, calling itself from the callback of each plan.
// With two profiles it asks for two plans, and the third call finds the list empty and goes on to
// the checks. The facts travel by move from call to call, so one step holds them at a time.
void AppModel::countSidebars(std::uint64_t run, doctor::Doctor::Facts facts, RunningDesktops running,
                             std::vector<profiles::ClaudeProfile> left) {
    if (left.empty()) {
        checkOffThread(run, std::move(facts), std::move(running));
        return;
    }
    profiles::ClaudeProfile profile = std::move(left.front());
    left.erase(left.begin());
    const profiles::ClaudeProfile& asked = profile;
    // The callback keeps the ID by value because the local profile is gone by the time the plan
    // arrives. It is mutable so that the captured facts and lists can be moved on instead of
    // copied.
    cleanupPlan(asked, sidebarOptions,
                [this, run, facts = std::move(facts), running = std::move(running), left = std::move(left),
                 id = profile.id()](sessions::SessionCleanup::Plan plan) mutable {
                    facts.sidebarCounts[id].removable = int(plan.total());
                    countSidebars(run, std::move(facts), std::move(running), std::move(left));
                });
}

void AppModel::checkOffThread(std::uint64_t run, doctor::Doctor::Facts facts, RunningDesktops running) {
    services_.scheduler->offThread(
        this,
        [facts = std::move(facts), running = std::move(running), processes = services_.processes,
         gather = services_.gatherFacts, appSessions = services_.appSessions]() mutable {
            // Completes the entries countSidebars made: removable came from the plan, listed is
            // the number of app sessions read here.
            for (auto& [id, count] : facts.sidebarCounts) {
                for (const auto& profile : facts.profiles) {
                    if (profile.id() == id)
                        count.listed = int(
                            (appSessions ? appSessions(profile) : sessions::SessionMover::appSessions(profile)).size());
                }
            }
            for (const auto& [id, pid] : running) {
                if (auto dir = doctor::Doctor::configDir(pid, *processes))
                    facts.runningConfigDirs[id] = *dir;
            }
            // Called after the collecting above, so what it sets wins over those values.
            if (gather)
                gather(facts);
            return doctor::Doctor::run(facts);
        },
        [this, run](std::vector<doctor::Doctor::Check> checks) {
            // A run that started before the one shown would bring back what a fix has mended since.
            if (run > doctorShown_) {
                doctorShown_ = run;
                store(doctorChecks_, std::move(checks), Field::doctorChecks);
            }
            // If runs 1 and 2 are under way and 2 arrives first, its list is shown and this turns
            // false; 1 is then dropped, and it stays false. If 1 arrives first, it is shown and
            // this stays true, as 2 > 1.
            store(doctorRunning_, doctorStarted_ > doctorShown_, Field::doctorRunning);
            if (doctorShown_ == run)
                store(doctorCheckedAt_, std::optional(services_.scheduler->now()), Field::doctorCheckedAt);
        });
}

// Does the checks in the calling thread with the facts it is given, without the sidebar and config
// folder steps.
void AppModel::runDoctorNow(doctor::Doctor::Facts facts) {
    if (services_.gatherFacts)
        services_.gatherFacts(facts);
    std::vector<doctor::Doctor::Check> checks = doctor::Doctor::run(facts);
    // Taking the newest number and marking it shown at once makes a background run that is still
    // under way too old to replace this list.
    doctorShown_ = ++doctorStarted_;
    store(doctorChecks_, std::move(checks), Field::doctorChecks);
    store(doctorCheckedAt_, std::optional(services_.scheduler->now()), Field::doctorCheckedAt);
}

void AppModel::refreshAndRecheck() {
    refreshProfiles(true);
    services_.scheduler->after(recheckDelay, this, [this] { runDoctor(); });
}

// Cases that break share the recheck at the end. The ones that hand work to the background return
// instead, and start the recheck from their callbacks, once the fix has been tried.
void AppModel::apply(const Fix& fix) {
    namespace pm = profiles::ProfileManager;
    const profiles::ClaudeProfile* profile = fix.profile.empty() ? nullptr : profileWithID(fix.profile);
    switch (fix.kind) {
    case Fix::Kind::updateCopy:
    case Fix::Kind::reapplyColor: {
        const bool copy = fix.kind == Fix::Kind::updateCopy;
        // The fix may be stale: the profile can have been removed or lost its color since the list
        // was made. Then nothing is changed and the list is made anew.
        if (!profile || !services_.desktop || (!copy && !(profile->desktop && profile->desktop->color))) {
            refreshAndRecheck();
            return;
        }
        services_.scheduler->offThread(
            this,
            [copy, profile = *profile, desktop = services_.desktop,
             processList = services_.processList]() -> Result<void> {
                if (copy) {
                    const std::string listing = processList ? processList() : pm::runningCommands();
                    if (auto copied = pm::ensureCopy(profile, true, listing, *desktop); !copied.ok())
                        return copied.error();
                    return success();
                }
                return profiles::ProfileColors::apply(profile.desktop->color, profile, *desktop);
            },
            [this](Result<void>&& fixed) {
                setLastError(fixed);
                refreshAndRecheck();
            });
        return;
    }
    case Fix::Kind::restartDesktop: {
        if (!profile) {
            refreshAndRecheck();
            return;
        }
        // The account's registry as it is now, also for an account outside messaging.
        liveSessionsNow(*profile, [this, id = profile->id()](std::vector<messaging::SessionRecord> live) {
            // Looked up again by ID at each stage: the pointer from before may no longer be valid
            // once the profiles have been read again.
            const profiles::ClaudeProfile* now = profileWithID(id);
            if (!now)
                return refreshAndRecheck();
            // One busy session anywhere in the account is enough to stop here; the message is set,
            // and neither a quit nor a recheck follows.
            for (const messaging::SessionRecord& session : live) {
                if (session.status == "busy") {
                    setLastError("Claude " + now->displayName() + " is working in " + quotedName(session.name) +
                                 ". Try again when it's idle.");
                    return;
                }
            }
            quitDesktop(*now, [this, id](bool) {
                if (const profiles::ClaudeProfile* reopened = profileWithID(id))
                    openDesktop(*reopened);
                services_.scheduler->after(restartRecheckDelay, this, [this] { runDoctor(); });
            });
        });
        return;
    }
    case Fix::Kind::cleanUp:
        return;
    case Fix::Kind::trustVersions:
        trustCurrentVersions();
        break;
    case Fix::Kind::turnTrellOn: {
        messaging::TrellConfig on = config_;
        on.enabled = true;
        setConfig(std::move(on));
        persist();
        break;
    }
    case Fix::Kind::installClaude:
        open(WebPages::claudeDownload(services_.information));
        break;
    case Fix::Kind::installGH:
        open(WebPages::githubCLI(services_.information));
        break;
    case Fix::Kind::revealLog:
        open(service_->logFile().string());
        break;
    }
    refreshAndRecheck();
}

} // namespace ambervale::app
