// Creating, removing and giving an own copy to accounts, for the screens: each runs off the GUI
// thread with the desktop services and the Trash the model was built with. And showing an
// account's folders in the file manager.

#include "app/model/AppModel.h"

#include "core/profiles/ProfileCopies.h"

namespace ambervale::app {

// Falls back to opening the parent folder when there is no reveal service or it answers that it
// showed nothing: for /a/b/c that is /a/b.
void AppModel::reveal(const std::string& path) {
    // The answer may come after the model is gone, so the callback holds a QPointer, which is then
    // null, and an already computed folder instead of a bare this.
    auto openFolder = [self = QPointer<AppModel>(this), folder = std::filesystem::path(path).parent_path().string()] {
        if (self)
            self->open(folder);
    };
    if (!services_.reveal) {
        openFolder();
        return;
    }
    services_.reveal->reveal(path, [openFolder](bool shown) {
        if (!shown)
            openFolder();
    });
}

Environment AppModel::environment() const {
    return services_.environment ? *services_.environment : currentEnvironment();
}

// Without desktop services, done runs with the error before this call returns; otherwise it gets
// the result of the off-thread job.
void AppModel::createProfile(profiles::NewProfileRequest request, AccountAnswer done) {
    if (!services_.desktop) {
        done(Error("The desktop services are not available."));
        return;
    }
    // The environment is read here, before the job is handed over, and the job captures no this,
    // so it never reads the model from another thread.
    services_.scheduler->offThread(
        this,
        [request = std::move(request), desktop = services_.desktop, environment = environment()] {
            return profiles::ProfileManager::create(
                request,
                profiles::CreationContext{.environment = environment, .clock = &Clock::system(), .platform = *desktop});
        },
        std::move(done));
}

void AppModel::removeProfile(profiles::ClaudeProfile profile, profiles::ProfileManager::RemoveOptions options,
                             AccountAnswer done) {
    if (!services_.desktop) {
        done(Error("The desktop services are not available."));
        return;
    }
    // The job owns its profile and options, so the caller's may change or go away meanwhile.
    services_.scheduler->offThread(
        this,
        [profile = std::move(profile), options, desktop = services_.desktop, trash = services_.trash] {
            return profiles::ProfileManager::remove(profile, options, *trash, *desktop);
        },
        std::move(done));
}

void AppModel::adoptCopy(const profiles::ClaudeProfile& profile, std::function<void()> done) {
    if (!services_.desktop)
        return;
    services_.scheduler->offThread(
        this, [profile, desktop = services_.desktop] { return profiles::ProfileManager::adoptCopy(profile, *desktop); },
        [this, done = std::move(done)](Result<std::vector<std::string>> adopted) {
            // A success replaces the notes and clears the previous error; a failure sets the error
            // and leaves the earlier notes standing.
            if (adopted) {
                setLastNotes(std::move(adopted).value());
                setLastError(std::nullopt);
            } else {
                setLastError(adopted.error().message);
            }
            // Refreshes after a failure too, and hands done to the refresh instead of calling it
            // here.
            refreshProfiles(true, done);
        });
}

} // namespace ambervale::app
