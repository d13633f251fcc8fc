// The model's cleanup of an account's Code-tab sessions: at once, queued until its Claude desktop
// closes, or after quitting it. Claude desktop rewrites its records while it runs, so nothing is
// cleared while an instance of the account may still be running: a quit that did not end every
// instance, or a process listing that shows one again, turns the cleanup into the queue. The file
// work and the listing run off the GUI thread; the answer comes back on it.

#include "app/model/AppModel.h"

#include "core/profiles/DesktopInstances.h"
#include "core/profiles/ProfileManager.h"

#include <algorithm>
#include <memory>

namespace ambervale::app {

namespace {

using sessions::AppSession;

std::string count(std::size_t n) {
    return std::to_string(n) + (n == 1 ? " session" : " sessions");
}

} // namespace

struct CleanupFlow {
    AppModel& model;
    std::vector<AppSession> asked; // what the user chose
    std::vector<AppSession> clear; // of those, what is not live now
    profiles::ClaudeProfile profile;
    bool toTrash;
    CleanupWhen when;
    std::function<void(CleanupOutcome)> done;

    using Run = std::shared_ptr<CleanupFlow>;

    std::string word() const { return toTrash ? "moved to the Trash" : "archived"; }
    std::string name() const { return profile.displayName(); }
    std::optional<std::string> codeFolder() const { return sessions::SessionMover::codeFolder(profile); }
    std::size_t notCleared(std::size_t cleared) const { return asked.size() - std::min(cleared, asked.size()); }

    // The message of a cleanup that cleared `cleared` of the sessions asked for, with what it could
    // not do added, so a partial cleanup never reads as a whole one.
    CleanupOutcome outcome(std::size_t cleared, std::string message) const {
        const std::size_t missing = notCleared(cleared);
        if (missing == 0)
            return {true, std::move(message)};
        return {false, message + " " + std::to_string(missing) + " could not be " + word() + "."};
    }

    static void start(Run run) {
        run->model.liveSessionsNow(run->profile, [run](std::vector<messaging::SessionRecord> live) {
            std::set<std::string> running;
            for (const auto& record : live) {
                if (record.sessionId)
                    running.insert(*record.sessionId);
            }
            // A session that started since the plan was made is left alone.
            for (const auto& session : run->asked) {
                if (!running.contains(session.cliSessionId))
                    run->clear.push_back(session);
            }
            // Every session chosen runs now: nothing to do, and nothing to quit Claude desktop for.
            if (run->clear.empty() && !run->asked.empty())
                return run->done(run->outcome(0, count(0) + " " + run->word() + "."));
            AppModel& m = run->model;
            if (!m.desktopRunning(run->profile))
                return clearAtOnce(run, false);
            if (run->when == CleanupWhen::whenClosed)
                return queue(run);
            for (const auto& record : live) {
                if (record.status == "busy")
                    return run->done({false, "Claude " + run->name() + " is working in " + quotedName(record.name) +
                                                 ". Try again when it's idle, or choose \"when it next closes\"."});
            }
            m.quitDesktop(run->profile, [run](bool ended) {
                if (!ended)
                    return queue(run);
                clearAtOnce(run, true);
            });
        });
    }

    static void queue(Run run) {
        run->model.scheduler().offThread(
            &run->model,
            [sessions = run->clear, id = run->profile.id(), toTrash = run->toTrash, folder = run->codeFolder()] {
                return sessions::SessionCleanup::queue(sessions, id, toTrash, folder);
            },
            [run](Result<void> queued) {
                if (!queued.ok())
                    return run->done({false, "The sessions couldn't be queued: " + queued.error().message});
                const std::size_t n = run->clear.size();
                run->done(run->outcome(n, count(n) + " will be " + run->word() + " the next time Claude " +
                                              run->name() + " closes."));
            });
    }

    // Clears the sessions, unless a listing read right before shows the account's Claude desktop
    // running (again, or still, as the last refresh may be seconds old): then they are queued.
    static void clearAtOnce(Run run, bool reopen) {
        struct Cleared {
            bool running = false;
            std::size_t cleared = 0;
        };
        AppModel& m = run->model;
        m.scheduler().offThread(
            &m,
            [sessions = run->clear, id = run->profile.id(), profiles = m.profiles(), toTrash = run->toTrash,
             folder = run->codeFolder(), trash = m.services().trash, processList = m.services().processList] {
                Cleared out;
                if (sessions.empty())
                    return out;
                const std::string listing = processList ? processList() : profiles::ProfileManager::runningCommands();
                const auto instances = profiles::DesktopInstances::find(listing, profiles);
                out.running = std::any_of(instances.begin(), instances.end(),
                                          [&](const profiles::DesktopInstance& i) { return i.profileID == id; });
                if (!out.running)
                    out.cleared = std::size_t(sessions::SessionCleanup::apply(sessions, toTrash, folder, *trash));
                return out;
            },
            [run, reopen](Cleared result) {
                if (result.running)
                    return queue(run);
                AppModel& model = run->model;
                // A failure to open it again shows in lastError; the cleanup itself went through.
                if (reopen)
                    model.openDesktop(run->profile);
                const std::string tail = reopen ? " restarted without them." : " shows the change when you open it.";
                model.refreshProfiles(true, [run, result, tail] {
                    run->done(run->outcome(result.cleared, count(result.cleared) + " " + run->word() + ". Claude " +
                                                               run->name() + tail));
                });
            });
    }
};

void AppModel::runCleanup(std::vector<AppSession> chosen, const profiles::ClaudeProfile& profile, bool toTrash,
                          CleanupWhen when, std::function<void(CleanupOutcome)> done) {
    auto run = std::make_shared<CleanupFlow>(CleanupFlow{.model = *this,
                                                         .asked = std::move(chosen),
                                                         .clear = {},
                                                         .profile = profile,
                                                         .toTrash = toTrash,
                                                         .when = when,
                                                         .done = std::move(done)});
    CleanupFlow::start(std::move(run));
}

} // namespace ambervale::app
