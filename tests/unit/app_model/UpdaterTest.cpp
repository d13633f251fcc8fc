// The update driver on a ManualScheduler, with the release look-up, the download and the installer
// answered by the test.

#include "app/services/updates/Updater.h"
#include "support/ManualScheduler.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

namespace ambervale::app {
namespace {

using updates::Updates::Release;
using Kind = Updater::State::Kind;

// It is newer than the 1.0 that services() gives the bundle, so a check finds an update unless a
// test changes the answer.
const Release release2{"2.0", "v2.0", "Notes", "Ambervale-2.0.zip"};

class UpdaterTest : public ::testing::Test {
protected:
    // What the fakes saw and how they answer.
    struct World {
        int looks = 0;
        int downloads = 0;
        std::string downloadedVersion;
        int installs = 0;
        int quits = 0;
        int handovers = 0;
        Result<Release> answer = release2;
        // Nothing opens this path; the fake installer ignores it.
        Result<std::filesystem::path> downloaded = std::filesystem::path("/tmp/VeltraneUpdate-x/Ambervale.app");
        // A default-made result is a success, so installs work until a test puts an Error here.
        Result<void> installed;
        std::filesystem::path installedOver;
    };

    // The defaults describe a program that runs from a bundle at version 1.0 without arguments.
    // Passing no bundle stands for a program started outside one.
    UpdaterServices services(std::vector<std::string> arguments = {},
                             std::optional<std::filesystem::path> bundle = "/opt/Ambervale.app") {
        UpdaterServices s;
        // The fakes hold the fixture, not copies of its answers, so a test can change world after
        // the updater is made and the next call sees it.
        s.latest = [this] {
            ++world.looks;
            return world.answer;
        };
        s.download = [this](const Release& release) {
            ++world.downloads;
            world.downloadedVersion = release.version;
            return world.downloaded;
        };
        s.installAndRelaunch = [this](const std::filesystem::path&, const std::filesystem::path& oldApp, pid_t) {
            ++world.installs;
            world.installedOver = oldApp;
            return world.installed;
        };
        // It only counts, so the test goes on and can look at the state the updater is left in.
        s.quit = [this] { ++world.quits; };
        s.bundle = std::move(bundle);
        s.bundleVersion = "1.0";
        s.arguments = std::move(arguments);
        s.pid = 1234;
        return s;
    }

    std::unique_ptr<Updater> make(UpdaterServices s) {
        auto updater = std::make_unique<Updater>(defaults, scheduler, std::move(s));
        updater->beforeInstall = [this] {
            ++world.handovers;
            // The final counts could not show the order of the two, so it is checked at the moment
            // of the hand-over.
            EXPECT_EQ(world.quits, 0) << "the hand-over comes before the quit";
        };
        return updater;
    }

    // Lets the scheduled time pass and the background work finish.
    void pass(Seconds by) {
        // Time moves first because the timers that fire queue the background work. A finished
        // check may queue a download, and so on, hence the loop until a round runs nothing. With
        // zero seconds it just clears what is waiting.
        scheduler.advance(by);
        while (scheduler.runBackground() > 0) {
        }
    }

    testing::TempHome home;
    // Members are initialised in the order they are declared, so home must stay above defaults,
    // which takes its path from it.
    Defaults defaults{home.paths().defaultsFile()};
    ManualScheduler scheduler;
    World world;
};

TEST_F(UpdaterTest, OutsideABundleNothingStartsAndAnInstallIsRefusedBeforeAnyDownload) {
    auto updater = make(services({"--update-now"}, std::nullopt));
    updater->start();
    // Thirty seconds go past the first check at 20, and the next line goes past the six-hour one,
    // so neither timer may have been started.
    pass(Seconds(30));
    pass(Seconds(21'600));
    EXPECT_EQ(world.looks, 0);
    updater->install(release2);
    EXPECT_EQ(updater->state().kind, Kind::failed);
    EXPECT_EQ(updater->state().text, "Ambervale can update itself only when it runs from its application bundle.");
    pass(Seconds(1));
    EXPECT_EQ(world.downloads, 0);
    EXPECT_EQ(world.quits, 0);
}

TEST_F(UpdaterTest, ChecksAfter20SecondsThenEvery6HoursWhileAutomaticChecksAreOn) {
    // The version equals the bundle's own, so each look ends in upToDate and leads to no download.
    world.answer = Release{"1.0", "v1.0", "", "a.zip"};
    auto updater = make(services());
    updater->start();
    pass(Seconds(19));
    EXPECT_EQ(world.looks, 0);
    pass(Seconds(1));
    EXPECT_EQ(world.looks, 1);
    EXPECT_EQ(updater->state().kind, Kind::upToDate);
    // The clock stands at 20 seconds, so this brings it to exactly 21,600 after the start: the six
    // hours count from the start, not from the first check.
    pass(Seconds(21'600 - 20));
    EXPECT_EQ(world.looks, 2);
    updater->setAutoCheck(false);
    // The fallback is true, so this passes only if false was really written to the settings.
    EXPECT_EQ(defaults.boolean("autoCheckUpdates").valueOr(true), false);
    pass(Seconds(21'600));
    EXPECT_EQ(world.looks, 2);
    updater->setAutoCheck(true);
    // The count goes from 2 to 3, so turning checks on again does not add a look of its own to the
    // one the timer makes.
    pass(Seconds(21'600));
    EXPECT_EQ(world.looks, 3);
}

TEST_F(UpdaterTest, AutomaticChecksOffAtStartSkipTheFirstCheck) {
    ASSERT_TRUE(defaults.set("autoCheckUpdates", false).ok());
    auto updater = make(services());
    updater->start();
    pass(Seconds(21'600));
    EXPECT_EQ(world.looks, 0);
}

TEST_F(UpdaterTest, AScheduledFailureIsQuietAndAUserCheckShowsIt) {
    world.answer = Error("The GitHub CLI (gh) is needed for updates: install it and run gh auth login.", "noGH");
    auto updater = make(services());
    updater->start();
    pass(Seconds(20));
    // The look-up did fail, but nobody asked for it, so the state shows nothing. The same error
    // becomes visible below, when the check comes from the user.
    EXPECT_EQ(updater->state().kind, Kind::idle);
    updater->check(true, false);
    pass(Seconds(0));
    EXPECT_EQ(updater->state().kind, Kind::failed);
    EXPECT_EQ(updater->state().text, "The GitHub CLI (gh) is needed for updates: install it and run gh auth login.");
    // After a failure a check starts again.
    world.answer = release2;
    updater->check(true, false);
    pass(Seconds(0));
    EXPECT_EQ(updater->state().kind, Kind::available);
    EXPECT_EQ(updater->state().version, "2.0");
    EXPECT_EQ(world.downloads, 0) << "found, not installed";
}

TEST_F(UpdaterTest, ACheckWhileCheckingIsIgnored) {
    auto updater = make(services());
    updater->check(true, false);
    updater->check(true, false);
    // It is counted before any work runs, which shows that the second call queued nothing.
    EXPECT_EQ(scheduler.pendingBackground(), 1u);
    pass(Seconds(0));
    EXPECT_EQ(world.looks, 1);
}

TEST_F(UpdaterTest, UpdateNowInstallsAtOnceEvenWithAutomaticChecksOff) {
    ASSERT_TRUE(defaults.set("autoCheckUpdates", false).ok());
    auto updater = make(services({"--update-now"}));
    updater->start();
    // No time passes here, so the look, download, install and quit do not wait for the 20-second
    // timer.
    pass(Seconds(0));
    EXPECT_EQ(world.looks, 1);
    EXPECT_EQ(world.downloads, 1);
    EXPECT_EQ(world.installs, 1);
    EXPECT_EQ(world.installedOver, "/opt/Ambervale.app");
    EXPECT_EQ(world.handovers, 1);
    EXPECT_EQ(world.quits, 1);
    EXPECT_EQ(updater->state().kind, Kind::downloading) << "stays so while the program quits";
}

TEST_F(UpdaterTest, AutomaticInstallOnAScheduledCheck) {
    // Automatic checks are not set here and count as on, so the ordinary check at 20 seconds goes
    // on to install by itself.
    ASSERT_TRUE(defaults.set("autoInstallUpdates", true).ok());
    auto updater = make(services());
    updater->start();
    pass(Seconds(20));
    EXPECT_EQ(world.installs, 1);
    EXPECT_EQ(world.handovers, 1);
    EXPECT_EQ(world.quits, 1);
}

TEST_F(UpdaterTest, FailedDownloadOrInstallerShowsTheTextAndDoesNotQuit) {
    auto updater = make(services());
    world.downloaded = Error("The download's signature does not match. Not installed.", "badSignature");
    updater->install(release2);
    // The state changes within install itself, before the queued download has run.
    EXPECT_EQ(updater->state().kind, Kind::downloading);
    pass(Seconds(0));
    EXPECT_EQ(updater->state().kind, Kind::failed);
    EXPECT_EQ(updater->state().text, "The download's signature does not match. Not installed.");
    EXPECT_EQ(world.installs, 0);

    // The second try starts from the failed state, and now the download succeeds so that the
    // installer is reached and fails instead.
    world.downloaded = std::filesystem::path("/tmp/x/Ambervale.app");
    world.installed = Error("Could not start the installer: no bus", "badBundle");
    updater->install(release2);
    pass(Seconds(0));
    EXPECT_EQ(updater->state().text, "Could not start the installer: no bus");
    // The hand-over waits for the installer to have started, so a failed start leaves both it and
    // the quit undone.
    EXPECT_EQ(world.handovers, 0);
    EXPECT_EQ(world.quits, 0);
}

TEST_F(UpdaterTest, TheVersionComparedWith) {
    struct Case {
        std::vector<std::string> arguments;
        std::optional<std::string> bundleVersion;
        std::string expected;
    };
    // A pretended version wins over the bundle's, but the option without a value after it is
    // ignored. With neither, 0.0.0 is used.
    const Case cases[] = {
        {{}, "1.4.0", "1.4.0"},
        {{"--pretend-version", "0.1"}, "1.4.0", "0.1"},
        {{"--pretend-version"}, "1.4.0", "1.4.0"},
        {{}, std::nullopt, "0.0.0"},
    };
    for (const auto& c : cases) {
        auto s = services(c.arguments);
        // services() always fills in 1.0, so the row's value, or its absence, has to be put in
        // afterwards.
        s.bundleVersion = c.bundleVersion;
        EXPECT_EQ(make(std::move(s))->currentVersion(), c.expected);
    }
}

TEST_F(UpdaterTest, TheUpdateCommandInstallsWhatIsAvailableElseChecks) {
    auto updater = make(services());
    updater->runUpdateAction();
    pass(Seconds(0));
    EXPECT_EQ(updater->state().kind, Kind::available);
    EXPECT_EQ(world.downloads, 0);
    // The same command now finds a release on offer and goes on to download it, where the first
    // call only looked.
    updater->runUpdateAction();
    pass(Seconds(0));
    EXPECT_EQ(world.downloads, 1);
    EXPECT_EQ(world.downloadedVersion, release2.version) << "the release that was offered, whole";
    EXPECT_EQ(world.quits, 1);
}

} // namespace
} // namespace ambervale::app
