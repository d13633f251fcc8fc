#pragma once
// The update driver: checks the release repository through gh 20 s after start and every 6 hours
// (while automatic checks are on), and downloads, verifies and installs a newer release, then quits
// so the installer can swap the bundle and start the new one. Only a program that runs from its
// application bundle (".../Ambervale.app/Contents/MacOS/Veltrane") updates itself. Lives on the GUI
// thread; gh, unzip and the launcher run off it through the Scheduler.

#include "app/model/Scheduler.h"
#include "core/common/Defaults.h"
#include "core/common/Result.h"
#include "core/updates/Updates.h"

#include <QObject>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace ambervale::app {

// What the updater is built on; the shell composes the real ones (shell/Composition), tests hand in
// fakes.
struct UpdaterServices {
    std::function<Result<updates::Updates::Release>()> latest;
    std::function<Result<std::filesystem::path>(const updates::Updates::Release&)> download;
    std::function<Result<void>(const std::filesystem::path& newApp, const std::filesystem::path& oldApp, pid_t)>
        installAndRelaunch;
    // Ends the program in the ordinary way (its normal quit handling runs).
    std::function<void()> quit;
    // The bundle the running program lives in; none outside a bundle.
    std::optional<std::filesystem::path> bundle;
    // The bundle's CFBundleShortVersionString, when it has one.
    std::optional<std::string> bundleVersion;
    std::vector<std::string> arguments; // the command line, without the program
    pid_t pid = 0;
};

class Updater final : public QObject {
    Q_OBJECT

public:
    struct State {
        enum class Kind { idle, checking, upToDate, available, downloading, failed };
        Kind kind = Kind::idle;
        std::string version;                              // for available: the offered version
        std::string text;                                 // for failed: the sentence for the user
        std::optional<updates::Updates::Release> release; // for available
        bool operator==(const State&) const = default;
    };

    // An update found by an update framework of its own; none on this platform, so only the snapshot
    // sets one.
    struct Offer {
        std::string version;
        bool ready = false;
        bool operator==(const Offer&) const = default;
    };

    // Idle; the two switches come from the user defaults "autoCheckUpdates" (on when absent) and
    // "autoInstallUpdates" (off when absent).
    Updater(Defaults& defaults, Scheduler& scheduler, UpdaterServices services, QObject* parent = nullptr);

    // Run after a downloaded update has been handed to its installer, just before the application
    // quits. Does nothing until the model sets it.
    std::function<void()> beforeInstall = [] {};

    // Starts the schedule; does nothing outside an application bundle.
    void start();
    // Checks now, unless a check or a download is under way.
    void check(bool userInitiated, bool installIfFound);
    // Downloads, verifies and installs `release`, then quits.
    // By value: the release held in state_ may be handed in, and the first state change replaces it.
    void install(updates::Updates::Release release);
    // The menu's and the settings' update command: install what is available, else check.
    void runUpdateAction();

    const State& state() const { return state_; }
    const std::optional<Offer>& found() const { return found_; }
    // Records an offer made outside the release check (the snapshot's update menus).
    void setFound(std::optional<Offer> offer);
    bool autoCheck() const { return autoCheck_; }
    bool autoInstall() const { return autoInstall_; }
    // Writes the user default at once.
    void setAutoCheck(bool value);
    void setAutoInstall(bool value);
    const std::string& currentVersion() const { return currentVersion_; }

signals:
    void changed();

private:
    void setState(State state);

    Defaults& defaults_;
    Scheduler& scheduler_;
    UpdaterServices services_;
    State state_;
    std::optional<Offer> found_;
    bool autoCheck_ = true;
    bool autoInstall_ = false;
    std::string currentVersion_;
    bool started_ = false;
};

} // namespace ambervale::app
