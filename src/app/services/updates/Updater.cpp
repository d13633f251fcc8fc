/*
 * Drives self-update as a small state machine: a timer, a command-line switch or the update
 * command calls check(), which may lead to install(), and each step reports through setState() and
 * changed(). The slow work goes to the Scheduler's offThread(), whose completion callback picks
 * the next state. The state also serves as the lock that keeps checks from overlapping, so it has
 * to be set before the work is handed off.
 */
#include "app/services/updates/Updater.h"

#include <algorithm>

namespace ambervale::app {

namespace {

using updates::Updates::Release;

constexpr Seconds firstCheckDelay{20};
constexpr Seconds checkInterval{21'600};

bool contains(const std::vector<std::string>& arguments, const std::string& value) {
    return std::find(arguments.begin(), arguments.end(), value) != arguments.end();
}

// The argument after "--pretend-version", when there is one.
std::optional<std::string> pretendVersion(const std::vector<std::string>& arguments) {
    auto it = std::find(arguments.begin(), arguments.end(), "--pretend-version");
    // A flag that comes last has no value, so it counts as absent; this keeps the dereference
    // below inside the vector.
    if (it == arguments.end() || it + 1 == arguments.end())
        return std::nullopt;
    return *(it + 1);
}

} // namespace

Updater::Updater(Defaults& defaults, Scheduler& scheduler, UpdaterServices services, QObject* parent)
    : QObject(parent), defaults_(defaults), scheduler_(scheduler), services_(std::move(services)),
      autoCheck_(defaults.boolean("autoCheckUpdates").valueOr(true)),
      autoInstall_(defaults.boolean("autoInstallUpdates").valueOr(false)) {
    // Reads services_, since the parameter has been moved from. The argument wins over the bundle:
    // "--pretend-version 1.2.0" in a 2.0.0 bundle gives 1.2.0, and with neither the version is
    // "0.0.0".
    currentVersion_ = pretendVersion(services_.arguments).value_or(services_.bundleVersion.value_or("0.0.0"));
}

void Updater::setState(State state) {
    // Compares all fields, so a second failure with another text still emits, while an identical
    // one stays silent.
    if (state_ == state)
        return;
    state_ = std::move(state);
    emit changed();
}

void Updater::setAutoCheck(bool value) {
    (void)defaults_.set("autoCheckUpdates", value);
    // The default is stored before this test: a value equal to the built-in fallback still gets
    // recorded, only the signal is skipped.
    if (autoCheck_ == value)
        return;
    autoCheck_ = value;
    emit changed();
}

void Updater::setAutoInstall(bool value) {
    (void)defaults_.set("autoInstallUpdates", value);
    if (autoInstall_ == value)
        return;
    autoInstall_ = value;
    emit changed();
}

void Updater::start() {
    // Outside a bundle there is nothing this program could replace: no schedule at all. There is no
    // update framework with a feed of its own here, so the gh path is the only one.
    if (!services_.bundle || started_)
        return;
    started_ = true;
    // The switch is read when the timer fires, so turning it off or on needs no rescheduling.
    scheduler_.after(firstCheckDelay, this, [this] {
        if (autoCheck_)
            check(false, false);
    });
    scheduler_.every(checkInterval, this, [this] {
        if (autoCheck_)
            check(false, false);
    });
    if (contains(services_.arguments, "--update-now"))
        check(true, true);
}

void Updater::check(bool userInitiated, bool installIfFound) {
    // A call dropped here loses its flags too: installIfFound is not passed on to the running
    // check.
    if (state_.kind == State::Kind::checking || state_.kind == State::Kind::downloading)
        return;
    setState({.kind = State::Kind::checking});
    scheduler_.offThread(this, services_.latest, [this, userInitiated, installIfFound](Result<Release> release) {
        if (!release) {
            // A check the user did not ask for fails quietly.
            setState(userInitiated ? State{.kind = State::Kind::failed, .text = release.error().message}
                                   : State{.kind = State::Kind::idle});
            return;
        }
        if (!updates::Updates::isNewer(release->version, currentVersion_)) {
            setState({.kind = State::Kind::upToDate});
            return;
        }
        setState({.kind = State::Kind::available, .version = release->version, .release = *release});
        if (installIfFound || autoInstall_)
            install(*release);
    });
}

void Updater::install(Release release) {
    // Refused before anything is downloaded: only a bundle can be swapped for the new one.
    if (!services_.bundle) {
        setState({.kind = State::Kind::failed, .text = updates::Updates::notInBundleText});
        return;
    }
    // Stays in place after success as well, so check() keeps returning early until the program
    // quits.
    setState({.kind = State::Kind::downloading});
    const std::filesystem::path bundle = *services_.bundle;
    scheduler_.offThread(
        this,
        [download = services_.download, install = services_.installAndRelaunch, release, bundle,
         pid = services_.pid]() -> Result<void> {
            auto app = download(release);
            if (!app)
                return app.error();
            return install(*app, bundle, pid);
        },
        [this](Result<void> installed) {
            if (!installed) {
                setState({.kind = State::Kind::failed, .text = installed.error().message});
                return;
            }
            // The installer waits for this process to end: hand over, then quit.
            beforeInstall();
            services_.quit();
        });
}

void Updater::runUpdateAction() {
    // After a failure or an up-to-date result this checks again, as user-initiated, so an error is
    // shown.
    if (state_.kind == State::Kind::available && state_.release)
        install(*state_.release);
    else
        check(true, false);
}

void Updater::setFound(std::optional<Offer> offer) {
    if (found_ == offer)
        return;
    found_ = std::move(offer);
    emit changed();
}

} // namespace ambervale::app
