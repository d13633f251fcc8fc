// The profile refresh off the GUI thread: the reading runs elsewhere while the event loop turns,
// the results are stored in the refresh's order, and refreshes asked for meanwhile are merged.

#include "support/AppModelFixture.h"

#include "app/model/ProfilePhotos.h"
#include "app/shell/Composition.h"
#include "core/profiles/ProfileRegistry.h"

#include <QImage>
#include <QTest>
#include <QTimer>

#include <atomic>
#include <condition_variable>

using namespace ambervale;
using namespace ambervale::app;
using Field = AppModel::Field;

namespace {

// A process listing that the test holds: every call after the first waits until released.
struct HeldListing {
    std::mutex mutex;
    std::condition_variable cv;
    bool released = false;
    std::atomic<int> calls{0};
    std::atomic<bool> waiting{false};

    std::string list() {
        if (calls++ == 0)
            return {};
        std::unique_lock lock(mutex);
        waiting = true;
        cv.wait(lock, [&] { return released; });
        waiting = false;
        return {};
    }
    void release() {
        std::lock_guard lock(mutex);
        released = true;
        cv.notify_all();
    }
};

class AppModelRefreshTest : public fixtures::AppModelFixture {};

TEST_F(AppModelRefreshTest, TheEventLoopTurnsWhileAListingIsHeld) {
    auto held = std::make_shared<HeldListing>();
    auto s = services(std::make_shared<QtScheduler>());
    s.processList = [held] { return held->list(); };
    auto model = std::make_unique<AppModel>(false, Composition::withSystemDefaults(std::move(s)));
    ASSERT_EQ(held->calls, 1) << "construction reads once, before the event loop runs";

    bool done = false;
    model->refreshProfiles(true, [&] { done = true; });
    EXPECT_TRUE(model->refreshing());

    int turns = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] { ++turns; });
    ticker.start(5);
    ASSERT_TRUE(QTest::qWaitFor([&] { return held->waiting && turns >= 10; }, 10'000))
        << "the GUI thread kept turning while the listing was held (" << turns << " turns)";
    EXPECT_FALSE(done);

    // Asked for twice more while the first one reads: one more refresh follows, not two.
    bool mergedDone = false;
    model->refreshProfiles(false);
    model->refreshProfiles(true, [&] { mergedDone = true; });
    held->release();
    ASSERT_TRUE(QTest::qWaitFor([&] { return mergedDone; }, 10'000));
    EXPECT_TRUE(done);
    EXPECT_FALSE(model->refreshing());
    EXPECT_EQ(held->calls, 3) << "construction, the held refresh and one merged refresh";
    QTest::qWait(50);
    EXPECT_EQ(held->calls, 3);
}

TEST_F(AppModelRefreshTest, ResultsAreStoredOnlyWhenTheReadingComesBack) {
    auto model = makeModel();
    scheduler->runBackground(); // the stale-copy check the first reading started
    ASSERT_TRUE(ProfilePhotos::save(QImage(8, 8, QImage::Format_RGB32), "(default)").ok());
    changes.clear();

    model->refreshProfiles(true);
    EXPECT_TRUE(changes.empty()) << "nothing is read on the calling thread";
    EXPECT_TRUE(model->photos().empty());
    EXPECT_EQ(scheduler->pendingBackground(), 1u);

    // A second and third request while the first is out become one refresh after it.
    int thens = 0;
    model->refreshProfiles(false, [&] { ++thens; });
    model->refreshProfiles(false, [&] { ++thens; });
    EXPECT_EQ(scheduler->pendingBackground(), 1u);
    EXPECT_EQ(scheduler->runBackground(), 2) << "the refresh and the one merged after it";
    EXPECT_EQ(thens, 2) << "both callers hear back after the merged refresh";
    EXPECT_EQ(count(Field::photos), 1);
    EXPECT_TRUE(model->photo("(default)"));
    EXPECT_FALSE(model->refreshing());
}

TEST_F(AppModelRefreshTest, AnAccountAddedMeanwhileReachesTheConfigurationAndIsSaved) {
    auto model = makeModel();
    const auto updates = service->updates.size();
    profiles::ClaudeProfile work;
    work.name = "work";
    work.code = profiles::ClaudeProfile::Code{.configDir = (home.path() / ".claude-work").string()};
    ASSERT_TRUE(profiles::ProfileRegistry::add(work).ok());

    refresh(*model);
    ASSERT_EQ(model->profiles().size(), 2u);
    ASSERT_EQ(model->config().accounts.size(), 2u);
    EXPECT_EQ(model->config().accounts[1].label, "work");
    EXPECT_EQ(service->updates.size(), updates + 1) << "saved through persist(), so the service has it";
    EXPECT_EQ(model->sidebarSessions().at("work"), std::vector<sessions::AppSession>{});
}

} // namespace
