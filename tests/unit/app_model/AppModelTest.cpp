// The application model: construction, change announcements, timers and start-up tasks, and its
// link to the messaging service, driven by a manual scheduler and fakes.

#include "app/model/AppModel.h"
#include "app/model/ProfilePhotos.h"
#include "app/model/TrellServiceLink.h"
#include "app/services/plugins/PluginBoard.h"
#include "app/services/updates/Updater.h"
#include "app/shell/Composition.h"

#include "core/common/FileIO.h"
#include "core/common/Text.h"
#include "core/messaging/ConfigStore.h"
#include "platform/linux/LinuxDesktopPlatform.h"
#include "platform/linux/LinuxProcessTable.h"
#include "support/FakePlatform.h"
#include "support/ManualScheduler.h"
#include "support/TempHome.h"

#include <QCoreApplication>
#include <QImage>
#include <QTest>

#include <gtest/gtest.h>

#include <thread>
#include <unistd.h>

using namespace ambervale;
using namespace ambervale::app;
using ambervale::messaging::InboxMessage;
using ambervale::messaging::SessionRecord;
using ambervale::messaging::TrellConfig;
using ambervale::messaging::TrellSnapshot;
using ambervale::testing::TempHome;
using Field = AppModel::Field;

namespace {

// Stands in for the messaging service; its callbacks run on a thread of their own, as the real
// service's do.
class FakeService final : public MessagingService {
public:
    // Shared by the test and the fake services built on it, so calls can still be counted after a
    // model has destroyed its service. The counts add up over all models of one test.
    struct State {
        SnapshotHandler onChange;
        int starts = 0;
        int shutdowns = 0;
        std::vector<TrellConfig> updates;
        std::vector<std::pair<SessionRecord, std::string>> sends;
        // Copied at the moment of sending, so a test has to set it before it calls send().
        Result<void> sendResult;
    };

    explicit FakeService(std::shared_ptr<State> state) : state_(std::move(state)) {}
    void start() override { ++state_->starts; }
    void update(const TrellConfig& config) override { state_->updates.push_back(config); }
    void sendFromUser(const SessionRecord& to, const std::string& text, SendCompletion completion) override {
        state_->sends.emplace_back(to, text);
        // The completion runs on another thread but has returned before this method does, because
        // of the join. Tests need no waiting and can still see whether the model brings the result
        // back to the GUI thread.
        std::thread([completion, result = state_->sendResult] { completion(result); }).join();
    }
    void shutdown() override { ++state_->shutdowns; }

private:
    std::shared_ptr<State> state_;
};

InboxMessage message(std::string id, std::string from, std::string text) {
    // Date and account are fixed, so two messages with the same id, sender and text are equal and
    // a repeated snapshot compares equal too.
    return InboxMessage{.id = std::move(id),
                        .date = fromEpochSeconds(1'800'000'000),
                        .from = std::move(from),
                        .account = "Work",
                        .text = std::move(text)};
}

class AppModelTest : public ::testing::Test {
protected:
    // With startTrell false the model is only built; with true it also starts the service, its
    // timers and the click handler. withSystemDefaults() fills in the services not set here.
    std::unique_ptr<AppModel> makeModel(bool startTrell) {
        AppModel::Services s;
        // The model's snapshot handler is kept in the shared state, where publish() finds it. A
        // second model in the same test replaces it.
        s.messaging = [state = service](const TrellConfig&, MessagingService::SnapshotHandler onChange) {
            state->onChange = std::move(onChange);
            return std::make_unique<FakeService>(state);
        };
        s.scheduler = scheduler;
        s.notifier = notifier;
        s.loginItem = loginItem;
        s.desktop = desktop;
        s.defaults = defaults;
        s.applicationPath = applicationPath;
        // One command is found and the other is not, so the two look-ups can be told apart.
        s.pellmoorCLI = [] { return std::optional<std::string>("/usr/local/bin/pellmoor"); };
        s.claudeCLI = [] { return std::optional<std::string>(); };
        // Other tests' stand-in Claude processes must not show up as running instances here.
        s.processList = [] { return std::string(); };
        // Kept in the temporary home, so a test neither reads nor writes the user's own usage
        // cache.
        s.usageCache = home.path() / "usage.json";
        auto model = std::make_unique<AppModel>(startTrell, Composition::withSystemDefaults(std::move(s)));
        // Connected after construction, so changes never holds what the constructor itself
        // announced.
        QObject::connect(model.get(), &AppModel::changed, [this](Field f) { changes.push_back(f); });
        return model;
    }

    // Publishes from another thread, then delivers the queued hand-over to the model.
    void publish(const TrellSnapshot& snapshot) {
        auto handler = service->onChange;
        // The join makes sure the hand-over is queued before the events are delivered. Without it
        // the delivery could run first and the test would still see the old snapshot.
        std::thread([handler, snapshot] { handler(snapshot); }).join();
        QCoreApplication::sendPostedEvents();
    }

    int count(Field f) const { return int(std::count(changes.begin(), changes.end(), f)); }

    // Declared first because the defaults file below takes its path from it. Members are built in
    // this order and destroyed in reverse, so the folder outlasts them.
    TempHome home;
    std::shared_ptr<FakeService::State> service = std::make_shared<FakeService::State>();
    std::shared_ptr<ManualScheduler> scheduler = std::make_shared<ManualScheduler>();
    std::shared_ptr<platform::FakeNotifier> notifier = std::make_shared<platform::FakeNotifier>();
    std::shared_ptr<platform::FakeLoginItem> loginItem = std::make_shared<platform::FakeLoginItem>();
    std::shared_ptr<platform::LinuxDesktopPlatform> linuxDesktop = std::make_shared<platform::LinuxDesktopPlatform>();
    // Points at the services inside linuxDesktop but shares ownership of the whole object, so the
    // platform lives as long as anyone holds this pointer. It has to be declared after
    // linuxDesktop.
    std::shared_ptr<const platform::DesktopPlatform> desktop{linuxDesktop, &linuxDesktop->services()};
    std::shared_ptr<Defaults> defaults = std::make_shared<Defaults>(home.paths().defaultsFile());
    // Read when a model is built, so a test that needs another path sets it before makeModel().
    std::string applicationPath = "/usr/bin/Veltrane";
    std::vector<Field> changes;
};

TEST_F(AppModelTest, BuiltWithoutStartingFillsItsFieldsAndRunsNothing) {
    auto model = makeModel(false);

    ASSERT_FALSE(model->profiles().empty());
    EXPECT_TRUE(model->profiles().front().isDefault);
    EXPECT_TRUE(model->statuses().contains("(default)"));
    // The default account's Claude Code folder joins the messaging configuration, written directly.
    ASSERT_EQ(model->config().accounts.size(), 1u);
    EXPECT_EQ(model->config().accounts[0].label, "Default");
    EXPECT_EQ(messaging::ConfigStore::load(), model->config());
    EXPECT_EQ(model->snapshot(), TrellSnapshot{});
    EXPECT_TRUE(model->autoFixWrongAccount());
    EXPECT_EQ(model->mainSection(), MainSection::accounts);

    // Well past the start-up delays of 5 s and 20 s and many 10 s ticks, so the checks below show
    // that no timer was set, not that one is still to come.
    scheduler->advance(Seconds(120));
    scheduler->runBackground();
    EXPECT_EQ(service->starts, 0);
    EXPECT_FALSE(notifier->clickHandler) << "nobody listens for clicks";
    EXPECT_FALSE(model->usageLoading());
    EXPECT_FALSE(model->usageUpdatedAt());
    EXPECT_FALSE(model->doctorCheckedAt());
    EXPECT_FALSE(model->cliPath()) << "the command look-ups never ran";
    EXPECT_TRUE(service->updates.empty());
}

TEST_F(AppModelTest, EqualValuesAreStoredSilently) {
    auto model = makeModel(false);
    changes.clear();

    model->setLastError("Something failed.");
    model->setLastError("Something failed.");
    // A new model already shows the accounts section, so this call is silent. Of the eight setter
    // calls here only three bring a new value.
    model->setMainSection(MainSection::accounts);
    model->setMainSection(MainSection::usage);
    model->setMainSection(MainSection::usage);
    model->setMoveRequest(MoveRequest{.from = "work", .session = "s-1"});
    model->setMoveRequest(MoveRequest{.from = "work", .session = "s-1"});
    model->setConfig(model->config());
    EXPECT_EQ(changes, (std::vector<Field>{Field::lastError, Field::mainSection, Field::moveRequest}));

    changes.clear();
    model->setAutoFixWrongAccount(true);
    EXPECT_TRUE(changes.empty());
    // A new Defaults object reads the file again, so the check covers what was written to disk and
    // not what the shared object remembers.
    EXPECT_FALSE(Defaults(home.paths().defaultsFile()).contains("autoFixWrongAccount"))
        << "an equal value writes no user default";
    model->setAutoFixWrongAccount(false);
    EXPECT_EQ(changes, std::vector<Field>{Field::autoFixWrongAccount});
    EXPECT_EQ(Defaults(home.paths().defaultsFile()).boolean("autoFixWrongAccount").valueOr(true), false);
}

TEST_F(AppModelTest, AutoFixDefaultOfTheWrongTypeCountsAsOn) {
    ASSERT_TRUE(defaults->set("autoFixWrongAccount", "no").ok());
    EXPECT_TRUE(makeModel(false)->autoFixWrongAccount());
    // Only a real false turns the repair off; the string before it was passed over as if the key
    // were absent. Each model reads the switch when it is built, hence a new one for each value.
    ASSERT_TRUE(defaults->set("autoFixWrongAccount", false).ok());
    EXPECT_FALSE(makeModel(false)->autoFixWrongAccount());
}

TEST_F(AppModelTest, StartUpTasksRunAfterTheirDelays) {
    auto model = makeModel(true);
    EXPECT_EQ(service->starts, 1);
    EXPECT_TRUE(notifier->clickHandler);

    // The command look-ups run off the GUI thread, one after the other.
    EXPECT_FALSE(model->cliPath());
    scheduler->runBackground();
    EXPECT_EQ(model->cliPath(), "/usr/local/bin/pellmoor");
    EXPECT_FALSE(model->claudeCLIInstalled());

    // 4.9 s and a further 0.1 s close in on the delay of 5 s. The timer only starts the scan, and
    // its reading waits in the background queue, so the loading state can be seen before
    // runBackground() ends it.
    scheduler->advance(Seconds(4.9));
    EXPECT_FALSE(model->usageLoading());
    scheduler->advance(Seconds(0.1));
    EXPECT_TRUE(model->usageLoading()) << "the usage scan starts 5 s after start";
    // This is the time the scan started, while usageUpdatedAt() is the time it finished. They
    // agree here because the clock does not move while the queue runs.
    EXPECT_EQ(model->lastUsageScan(), scheduler->now());
    scheduler->runBackground();
    EXPECT_FALSE(model->usageLoading());
    EXPECT_EQ(model->usageUpdatedAt(), scheduler->now());

    // The clock stands at 5 s, so this brings it to 19.9 s and the next step to exactly 20 s.
    scheduler->advance(Seconds(14.9));
    EXPECT_FALSE(model->doctorRunning());
    scheduler->advance(Seconds(0.1));
    EXPECT_TRUE(model->doctorRunning()) << "the setup checks run 20 s after start";
    scheduler->runBackground();
    EXPECT_FALSE(model->doctorRunning());
    EXPECT_EQ(model->doctorCheckedAt(), scheduler->now());
}

TEST_F(AppModelTest, MainTickRefreshesThenFollowsThenRescansUsageAfter300Seconds) {
    auto model = makeModel(true);
    scheduler->runBackground();
    // What the plugin board had done whenever the model announced a change.
    std::vector<std::pair<Field, int>> seen;
    // Each change is stored with the number of follow ticks so far, which shows the order of the
    // two within one tick.
    QObject::connect(model.get(), &AppModel::changed,
                     [&](Field f) { seen.emplace_back(f, model->plugins().followTicks()); });

    scheduler->advance(Seconds(5)); // the start-up scan
    scheduler->runBackground();
    const TimePoint firstScan = model->lastUsageScan();
    scheduler->advance(Seconds(300)); // ticks at 10 … 300 s: the last scan is never more than 300 s old
    scheduler->runBackground();
    // The clock is at 305 s and ticks come every 10 s, so the thirtieth was at 300 s. The scan
    // from 5 s was then 295 s old, too young to be repeated.
    EXPECT_EQ(model->plugins().followTicks(), 30);
    EXPECT_EQ(model->lastUsageScan(), firstScan);

    // A photo appears, so the next refresh announces it; that tick also rescans.
    ASSERT_TRUE(ProfilePhotos::save(QImage(8, 8, QImage::Format_RGB32), "(default)").ok());
    seen.clear();
    // This fires the tick at 310 s, when the scan is 305 s old and so past the limit of 300 s.
    scheduler->advance(Seconds(10));
    EXPECT_EQ(model->plugins().followTicks(), 31);
    EXPECT_GT(model->lastUsageScan(), firstScan);
    EXPECT_TRUE(model->refreshing()) << "the refresh started first and reads off the GUI thread";
    // The count is already 31, so the plugin board had its turn before the scan was announced. The
    // photo is missing because the refresh's reading still waits in the background queue.
    EXPECT_EQ(seen, (std::vector<std::pair<Field, int>>{{Field::usageLoading, 31}}));
    scheduler->runBackground();
    // The second usageLoading is the value going back to false when the scan ends.
    EXPECT_EQ(
        seen,
        (std::vector<std::pair<Field, int>>{
            {Field::usageLoading, 31}, {Field::photos, 31}, {Field::usageLoading, 31}, {Field::usageUpdatedAt, 31}}))
        << "the refresh's reading comes back first, then the usage scan's";
}

TEST_F(AppModelTest, TheTickStartsAFollowPassWhenOneIsDue) {
    // One stored follow is enough for a pass to become due. The file is written before the model
    // is built, so it is there at the first tick.
    ASSERT_TRUE(plugins::PluginFollowStore::save({{"work", plugins::PluginFollow("(default)")}},
                                                 plugins::PluginFollowStore::file())
                    .ok());
    auto model = makeModel(true);
    scheduler->runBackground();
    const TimePoint start = scheduler->now();
    scheduler->advance(Seconds(10));
    EXPECT_EQ(model->plugins().lastFollow(), start + std::chrono::seconds(10))
        << "the first tick finds a follow and an idle queue";
    scheduler->runBackground(); // without `claude` the quiet pass ends and says nothing
    EXPECT_TRUE(model->plugins().queueIdle());
    EXPECT_FALSE(model->plugins().message());
    scheduler->advance(Seconds(60)); // ticks at 20 … 70 s; the one at 70 s comes exactly 60 s later
    scheduler->runBackground();
    // Exactly 60 s since the last pass is not enough: the tick at 70 s leaves the pass of 10 s
    // standing, and the one at 80 s starts the next.
    EXPECT_EQ(model->plugins().lastFollow(), start + std::chrono::seconds(10));
    scheduler->advance(Seconds(10));
    EXPECT_EQ(model->plugins().lastFollow(), start + std::chrono::seconds(80));
}

TEST_F(AppModelTest, AScanStillRunningIsNotStartedAgain) {
    auto model = makeModel(true);
    // One jump passes both the scan's start at 5 s and the tick at 10 s. The background queue is
    // not run, so the scan is still loading when the tick comes, and its start time must stay at 5
    // s.
    scheduler->advance(Seconds(10));
    EXPECT_TRUE(model->usageLoading());
    EXPECT_EQ(model->lastUsageScan(), scheduler->now() - std::chrono::seconds(5));
}

TEST_F(AppModelTest, SnapshotsAnnounceOnlyNewRepliesFoundByIdentity) {
    auto model = makeModel(true);
    changes.clear();

    publish(TrellSnapshot{});
    EXPECT_EQ(count(Field::snapshot), 0) << "equal to the empty snapshot";

    TrellSnapshot three;
    // The inbox lists the newest reply first, so the single notice takes its sender and text from
    // "m3".
    three.inbox = {message("m3", "reviewer", "third"), message("m2", "reviewer", "second"),
                   message("m1", "writer", "first")};
    publish(three);
    // The same snapshot again: it is equal to the one held, so it brings neither an announcement
    // nor a notice.
    publish(three);
    EXPECT_EQ(count(Field::snapshot), 1);
    ASSERT_EQ(notifier->posted.size(), 1u) << "one notice for the three, none for the repeat";
    EXPECT_EQ(notifier->posted[0].title, "Reply from reviewer");
    EXPECT_EQ(notifier->posted[0].body, "third");
    EXPECT_EQ(model->unreadInboxCount(), 3);
    model->markInboxRead();
    EXPECT_EQ(model->unreadInboxCount(), 0);

    // A full inbox: a new reply pushes the oldest out, so the size stays at 100.
    TrellSnapshot full;
    // Counts down so that "f100", the newest, stands at the front.
    for (int i = 100; i >= 1; --i)
        full.inbox.push_back(message("f" + std::to_string(i), "worker", "reply " + std::to_string(i)));
    publish(full);
    // The hundred are marked read first, so the unread count at the end is that of "f101" alone.
    model->markInboxRead();
    notifier->posted.clear();
    TrellSnapshot next = full;
    // "f1" leaves at the back as "f101" enters at the front. A comparison of sizes would find
    // nothing new; only the ids show the one new reply.
    next.inbox.pop_back();
    next.inbox.insert(next.inbox.begin(), message("f101", "worker", "reply 101"));
    ASSERT_EQ(next.inbox.size(), TrellSnapshot::maxInbox);
    publish(next);
    ASSERT_EQ(notifier->posted.size(), 1u);
    EXPECT_EQ(notifier->posted[0].body, "reply 101");
    EXPECT_EQ(model->unreadInboxCount(), 1);
}

TEST_F(AppModelTest, AutoTrustedVersionsJoinTheConfigurationAndAreSaved) {
    auto model = makeModel(true);
    const auto updatesBefore = service->updates.size();
    TrellSnapshot snapshot;
    // One new version and the one already trusted, so the list grows from one to two.
    snapshot.autoTrusted = {"2.1.400", model->config().trustedVersions.front()};
    publish(snapshot);

    const auto& trusted = model->config().trustedVersions;
    EXPECT_EQ(std::count(trusted.begin(), trusted.end(), "2.1.400"), 1);
    EXPECT_EQ(trusted.size(), 2u) << "a version already trusted is not added twice";
    EXPECT_EQ(messaging::ConfigStore::load().trustedVersions, trusted);
    EXPECT_EQ(service->updates.size(), updatesBefore) << "the service already holds them";

    // The added event makes this snapshot differ from the last, so it is not dropped as equal. The
    // same trusted versions arrive again and must add nothing.
    snapshot.events.push_back(messaging::TrellEvent{});
    publish(snapshot);
    EXPECT_EQ(model->config().trustedVersions.size(), 2u);
}

TEST_F(AppModelTest, TrustingByHandSkipsPeerProtocolsAndAlwaysSavesAndUpdates) {
    auto model = makeModel(true);
    struct Case {
        const char* name;
        std::vector<messaging::UntrustedEntry> untrusted;
        std::size_t added;
    };
    using messaging::UntrustedEntry;
    // The cases share one model and build on each other: "2.1.500" counts as already trusted in
    // the third because the first added it.
    const Case cases[] = {
        {"version and protocol", {UntrustedEntry::ofVersion("2.1.500"), UntrustedEntry::ofProtocol(2)}, 1},
        {"only protocols", {UntrustedEntry::ofProtocol(3)}, 0},
        {"already trusted", {UntrustedEntry::ofVersion("2.1.500")}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TrellSnapshot snapshot;
        snapshot.untrustedVersions = c.untrusted;
        publish(snapshot);
        // Taken after the snapshot has arrived, so the difference below comes from
        // trustCurrentVersions() alone.
        const auto before = model->config().trustedVersions.size();
        const auto updates = service->updates.size();
        model->trustCurrentVersions();
        EXPECT_EQ(model->config().trustedVersions.size(), before + c.added);
        // One update in each case, including the two that add no version.
        EXPECT_EQ(service->updates.size(), updates + 1);
        EXPECT_EQ(messaging::ConfigStore::load().trustedVersions, model->config().trustedVersions);
    }
}

TEST_F(AppModelTest, FailedSaveIsShownAndTheServiceStillGetsTheConfiguration) {
    auto model = makeModel(true);
    // The support folder's place is taken by a file, so nothing can be written there.
    std::filesystem::remove_all(home.paths().supportDir());
    ASSERT_TRUE(writeFileAtomic(home.paths().supportDir(), "not a folder").ok());
    const auto updates = service->updates.size();
    model->persist();
    ASSERT_TRUE(model->lastError());
    // Only the fixed beginning is compared, because the rest is the reason for the failure.
    EXPECT_TRUE(startsWith(*model->lastError(), "Could not save settings: ")) << *model->lastError();
    EXPECT_EQ(service->updates.size(), updates + 1);
}

TEST_F(AppModelTest, NoticeBodiesAreCutTo300UserPerceivedCharacters) {
    auto model = makeModel(false);
    // 298 letters, then an e with a combining accent, a thumbs-up with a skin tone, and more.
    const std::string accent = "e\xCC\x81";
    // The accented e is 3 bytes and the thumb 8, each made of two code points, but a reader sees
    // one character in each.
    const std::string thumb = "\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD";
    const std::string body = std::string(298, 'a') + accent + thumb + "tail";
    const std::string title(400, 't');
    model->notify(title, body);
    ASSERT_EQ(notifier->posted.size(), 1u);
    EXPECT_EQ(notifier->posted[0].title, title) << "the title is never cut";
    // 298 letters and two combined characters make 300. That is 309 bytes and 302 code points, so
    // a limit counted in either would have cut earlier and could have split a character.
    EXPECT_EQ(notifier->posted[0].body, std::string(298, 'a') + accent + thumb);
    EXPECT_EQ(graphemeCount(notifier->posted[0].body), 300u);

    model->notify("short", "fits");
    EXPECT_EQ(notifier->posted[1].body, "fits");
}

TEST_F(AppModelTest, SendAsksForAlertsAndHandsTheResultBackOnTheGuiThread) {
    auto model = makeModel(true);
    // Set before sending, because the fake copies the result when send() reaches it.
    service->sendResult = Error("The session is gone.");
    std::optional<Result<void>> result;
    std::thread::id ranOn;
    model->send(SessionRecord{.accountID = "/acc/sessions", .pid = 42, .name = "worker"}, "hello",
                [&](Result<void> sent) {
                    result = std::move(sent);
                    ranOn = std::this_thread::get_id();
                });
    // The fake's completion has already run on its own thread by now, so an empty result shows
    // that the model only queued the hand-over.
    EXPECT_FALSE(result) << "handed over by a queued call, not at once";
    // Delivers the queued call on this thread, which is the one ranOn is compared with below.
    QCoreApplication::sendPostedEvents();
    ASSERT_TRUE(result);
    ASSERT_FALSE(result->ok());
    EXPECT_EQ(result->error().message, "The session is gone.");
    EXPECT_EQ(ranOn, std::this_thread::get_id());
    EXPECT_EQ(notifier->authorizationRequests, 1);
    ASSERT_EQ(service->sends.size(), 1u);
    EXPECT_EQ(service->sends[0].second, "hello");
}

TEST_F(AppModelTest, DestroyingTheModelStopsTheServiceAndLateCallbacksReachNothing) {
    auto model = makeModel(true);
    model->shutdownService();
    // The second call must do nothing, as the count of one shows.
    model->shutdownService();
    EXPECT_EQ(service->shutdowns, 1);
    model.reset();
    EXPECT_EQ(service->shutdowns, 1) << "not shut down twice";

    // The new model works on the same service state, so the count goes on from one and the second
    // shutdown is the destructor's.
    auto fresh = makeModel(true);
    fresh.reset();
    EXPECT_EQ(service->shutdowns, 2) << "the destructor shuts the service down";
    TrellSnapshot late;
    late.inbox = {message("x", "worker", "too late")};
    // The shared state still holds the handler this model gave its service, so the call does reach
    // the model's side after the model has been destroyed.
    publish(late); // must find the model gone, not crash
    // Passes the times at which the model's start-up tasks and ticks would have come due, had they
    // survived it.
    scheduler->advance(Seconds(60));
    EXPECT_TRUE(notifier->posted.empty());
}

TEST_F(AppModelTest, BeforeAnUpdateInstallsTheServiceStopsOnceAndGetsNoMoreConfiguration) {
    auto model = makeModel(true);
    // The model has put its own hook here, which stops the service before an update is installed.
    model->updater().beforeInstall();
    EXPECT_EQ(service->shutdowns, 1);
    const auto updates = service->updates.size();
    // The configuration may still be saved after the stop; the count below covers only what is
    // handed to the service.
    model->persist();
    EXPECT_EQ(service->updates.size(), updates) << "a stopped service is not handed the configuration";
    model.reset();
    EXPECT_EQ(service->shutdowns, 1) << "the destructor finds it stopped";
}

TEST_F(AppModelTest, AnApplicationLaunchRereadsTheProfilesAfterAShortDelay) {
    auto model = makeModel(true);
    // Saved straight to disk without telling the model, so only a new reading of the profiles can
    // find it.
    ASSERT_TRUE(ProfilePhotos::save(QImage(8, 8, QImage::Format_RGB32), "(default)").ok());
    changes.clear();
    model->applicationLaunched();
    // The two steps close in on the delay of 0.8 s. The first regular tick is 10 s away, so the
    // refresh can come only from the launch.
    scheduler->advance(Seconds(0.7));
    EXPECT_EQ(count(Field::photos), 0);
    scheduler->advance(Seconds(0.1));
    scheduler->runBackground();
    EXPECT_EQ(count(Field::photos), 1) << "the refresh 0.8 s after the launch found the new photo";
}

TEST_F(AppModelTest, WelcomeAndLaunchAtLogin) {
    struct Case {
        const char* name;
        bool inApplications;
        bool alreadyEnabled;
        std::vector<bool> loginCalls;
    };
    // Launch at login is switched on only if the application lies in the applications folder and
    // is not a login item yet. The middle case alone meets both, so it alone makes a call.
    const Case cases[] = {
        {"outside /Applications", false, false, {}},
        {"inside /Applications", true, false, {true}},
        {"already a login item", true, true, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The applications folder is the one from the test's paths, so the path counts as inside
        // it without anything being installed there.
        applicationPath = c.inApplications ? (home.paths().systemApplications / "Veltrane" / "Veltrane").string()
                                           : "/usr/bin/Veltrane";
        loginItem->enabled = c.alreadyEnabled;
        // The fake outlives a case, so calls recorded for the one before would be counted again.
        loginItem->calls.clear();
        auto model = makeModel(false);
        model->welcomeShown();
        EXPECT_EQ(Defaults(home.paths().defaultsFile()).boolean("welcomeShown").valueOr(false), true);
        EXPECT_EQ(loginItem->calls, c.loginCalls);
    }

    loginItem->enabled = false;
    auto model = makeModel(false);
    // The fake now refuses the change. The model has to report the reason and show the state that
    // is really in force, not the one asked for.
    loginItem->failure = Error("not allowed");
    model->setLaunchAtLogin(true);
    EXPECT_EQ(model->lastError(), "Launch at login: not allowed");
    EXPECT_FALSE(model->launchAtLogin()) << "the real state, read again";
    loginItem->failure.reset();
    model->setLaunchAtLogin(true);
    EXPECT_TRUE(model->launchAtLogin());
}

TEST_F(AppModelTest, PreviewScanFillsTheSessionsWithoutTheService) {
    // A live session (this test's parent process) in the default account's sessions folder.
    auto model = makeModel(false);
    const std::string sessionsDir = model->config().accounts.at(0).sessionsDir;
    // The entry needs the pid of a process that is really running, and the parent process stays
    // alive while the test runs.
    const auto parent = std::int32_t(::getppid());
    ASSERT_TRUE(createDirectories(sessionsDir).ok());
    ASSERT_TRUE(writeFileAtomic(std::filesystem::path(sessionsDir) / (std::to_string(parent) + ".json"),
                                "{\"pid\":" + std::to_string(parent) + ",\"name\":\"worker\",\"status\":\"idle\"}")
                    .ok());
    changes.clear();
    model->previewScan();
    // This has to be an ASSERT, since the next line reads the first session.
    ASSERT_EQ(model->snapshot().sessions.size(), 1u);
    EXPECT_EQ(model->snapshot().sessions[0].name, "worker");
    // The scan reports a running status by itself, although the service was never started.
    EXPECT_EQ(model->snapshot().status, messaging::TrellStatus::running());
    EXPECT_EQ(changes, std::vector<Field>{Field::snapshot});
    EXPECT_EQ(service->starts, 0);
}

TEST_F(AppModelTest, WithTheRealServiceSnapshotsArriveOnTheGuiThreadAndDestructionStopsIt) {
    // The services are put together by hand because makeModel() plugs in the fake service.
    AppModel::Services s;
    s.messaging = Composition::trellService(std::make_shared<platform::LinuxProcessTable>());
    s.scheduler = scheduler;
    s.notifier = notifier;
    s.loginItem = loginItem;
    s.desktop = desktop;
    s.defaults = defaults;
    s.pellmoorCLI = [] { return std::optional<std::string>(); };
    s.claudeCLI = [] { return std::optional<std::string>(); };
    s.usageCache = home.path() / "usage.json";
    // This service works on threads of its own and not on the manual scheduler, so the test has to
    // turn the real event loop and wait, for at most 10 s.
    auto model = std::make_unique<AppModel>(true, Composition::withSystemDefaults(std::move(s)));
    // One account only: the service's first tick reports that it waits for a second one.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return model->snapshot().status.kind() == messaging::TrellStatus::Case::waiting; }, 10000));
    EXPECT_EQ(model->snapshot().status, messaging::TrellStatus::waitingForSecondAccount());
    model.reset();
    // Delivers whatever the service had queued before it stopped; none of it may reach the
    // destroyed model.
    QCoreApplication::sendPostedEvents();
}

} // namespace
