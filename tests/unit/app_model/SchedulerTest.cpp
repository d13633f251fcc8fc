// The timer seam: the manual scheduler's order of firing, and the real scheduler's hand-over of
// background results to the GUI thread.

#include "app/model/Scheduler.h"
#include "core/common/Log.h"
#include "support/ManualScheduler.h"

#include <QObject>
#include <QTest>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace ambervale;
using namespace ambervale::app;

TEST(ManualScheduler, FiresDueTasksInTimeOrderWithTheClockAtTheirDueTime) {
    ManualScheduler scheduler;
    const TimePoint start = scheduler.now();
    QObject owner;
    std::vector<std::pair<std::string, double>> fired;
    // The returned task notes its name and the seconds since the start. The name is captured by
    // value because the parameter is gone by the time the task fires; the rest refers to locals of
    // the test.
    auto at = [&](const char* name) {
        return [&, name] { fired.emplace_back(name, std::chrono::duration<double>(scheduler.now() - start).count()); };
    };
    scheduler.every(Seconds(3), &owner, at("watch"));
    scheduler.every(Seconds(10), &owner, at("tick"));
    scheduler.after(Seconds(5), &owner, at("usage"));
    scheduler.after(Seconds(10), &owner, at("late")); // same time as the first tick, scheduled later

    // One call covers ten seconds, yet the clock has to stop at each due time on the way. If it
    // jumped straight to the end, each entry would read 10 instead of 3, 5, 6 and so on.
    scheduler.advance(Seconds(10));
    EXPECT_EQ(fired, (std::vector<std::pair<std::string, double>>{
                         {"watch", 3}, {"usage", 5}, {"watch", 6}, {"watch", 9}, {"tick", 10}, {"late", 10}}));
    EXPECT_EQ(scheduler.now(), start + std::chrono::seconds(10));

    // Tasks of an owner that is gone never run.
    fired.clear();
    {
        // It is destroyed at the closing brace, a second before its task is due. In the two
        // seconds that follow only "watch" falls due, at 12; "tick" waits until 20.
        QObject shortLived;
        scheduler.after(Seconds(1), &shortLived, at("gone"));
    }
    scheduler.advance(Seconds(2));
    EXPECT_EQ(fired, (std::vector<std::pair<std::string, double>>{{"watch", 12}}));
}

TEST(ManualScheduler, BackgroundWorkWaitsUntilRunAndSkipsContinuationsOfGoneOwners) {
    ManualScheduler scheduler;
    auto owner = std::make_unique<QObject>();
    int result = 0;
    scheduler.offThread(
        owner.get(), [] { return 42; }, [&](int value) { result = value; });
    // Handing over the work runs nothing yet; both the work and its continuation wait for
    // runBackground, which returns how many pieces of work it ran.
    EXPECT_EQ(result, 0);
    EXPECT_EQ(scheduler.runBackground(), 1);
    EXPECT_EQ(result, 42);

    scheduler.offThread(
        owner.get(), [] { return 7; }, [&](int value) { result = value; });
    // The owner goes after the work was queued but before it runs, so the 7 must not replace the
    // 42.
    owner.reset();
    scheduler.runBackground();
    EXPECT_EQ(result, 42);
}

TEST(ManualScheduler, AResultOfAValueThatOnlyMovesReachesItsContinuationWhole) {
    ManualScheduler scheduler;
    QObject owner;
    std::unique_ptr<int> got;
    std::optional<std::string> failure;
    const auto work = [](bool fails) {
        // The return type is spelled out because the two returns have different types, an Error
        // and a pointer, and the compiler could not deduce one from them.
        return [fails]() -> Result<std::unique_ptr<int>> {
            if (fails)
                return Error("It failed.");
            return std::make_unique<int>(42);
        };
    };
    // A unique_ptr cannot be copied, so the result arrives as an rvalue and is moved out. A
    // scheduler that copied results on the way would not compile with this test.
    const auto done = [&](Result<std::unique_ptr<int>>&& result) {
        if (result.ok())
            got = std::move(*result);
        else
            failure = result.error().message;
    };
    scheduler.offThread(&owner, work(false), done);
    scheduler.offThread(&owner, work(true), done);
    EXPECT_EQ(scheduler.runBackground(), 2);
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(*got, 42);
    EXPECT_EQ(failure, "It failed.");
}

TEST(QtScheduler, BackgroundWorkRunsOffTheGuiThreadAndItsResultComesBackOnIt) {
    QtScheduler scheduler;
    const auto gui = std::this_thread::get_id();
    auto owner = std::make_unique<QObject>();
    std::thread::id workedOn;
    std::thread::id doneOn;
    int result = 0;
    scheduler.offThread(
        owner.get(),
        [&] {
            workedOn = std::this_thread::get_id();
            return 5;
        },
        [&](int value) {
            doneOn = std::this_thread::get_id();
            result = value;
        });
    // The wait runs the event loop, which the continuation needs in order to reach this thread.
    // The continuation sets result last, so both thread ids are filled in once the wait succeeds.
    ASSERT_TRUE(QTest::qWaitFor([&] { return result == 5; }, 10000));
    EXPECT_NE(workedOn, gui);
    EXPECT_EQ(doneOn, gui);

    // A result that arrives after its owner is gone is dropped.
    std::atomic<bool> worked{false};
    bool delivered = false;
    // It holds the worker back until the owner has been deleted, so the work cannot finish while
    // the owner is still there.
    std::atomic<bool> release{false};
    scheduler.offThread(
        owner.get(),
        [&] {
            while (!release)
                std::this_thread::yield();
            worked = true;
            return 1;
        },
        [&](int) { delivered = true; });
    owner.reset();
    release = true;
    ASSERT_TRUE(QTest::qWaitFor([&] { return worked.load(); }, 10000));
    // A result already posted to this thread gets its chance to set delivered before the check.
    QCoreApplication::sendPostedEvents();
    EXPECT_FALSE(delivered);
}

TEST(QtScheduler, AnExceptionInBackgroundWorkIsCaughtLoggedAndHandedBack) {
    QtScheduler scheduler;
    auto owner = std::make_unique<QObject>();
    std::vector<std::string> logged;
    // The sink can be called from a worker as well as from this thread, so the list needs a lock.
    std::mutex loggedMutex;
    log::setSink([&](log::Level, std::string_view text) {
        std::lock_guard lock(loggedMutex);
        logged.emplace_back(text);
    });

    // Work whose result is a Result gets the Error.
    std::optional<Result<int>> handed;
    // The return type must be written out: a lambda that only throws would be deduced to return
    // void, and there would be no Result to carry the error.
    scheduler.offThread(
        owner.get(), []() -> Result<int> { throw std::runtime_error("the random source failed"); },
        [&](Result<int> r) { handed = std::move(r); });
    ASSERT_TRUE(QTest::qWaitFor([&] { return handed.has_value(); }, 10000));
    ASSERT_FALSE(handed->ok());
    EXPECT_NE(handed->error().message.find("the random source failed"), std::string::npos);

    // Any other work, and a continuation or a timer's task that throws, is logged; the program and
    // the scheduler go on.
    bool otherDone = false;
    scheduler.offThread(
        owner.get(), []() -> int { throw std::logic_error("not a Result"); }, [&](int) { otherDone = true; });
    scheduler.offThread(
        owner.get(), [] { return 1; }, [](int) { throw std::runtime_error("in the continuation"); });
    // An int is not a std::exception and has no message to log, which is why "unknown type" is
    // looked for below.
    scheduler.after(Seconds(0), owner.get(), [] { throw 42; });
    int after = 0;
    scheduler.offThread(
        owner.get(), [] { return 3; }, [&](int value) { after = value; });
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            std::lock_guard lock(loggedMutex);
            // Four lines are due: from the Result work, the int work, the continuation and the
            // timer. The last work may finish before they are all written, so the wait needs both
            // conditions.
            return after == 3 && logged.size() >= 4;
        },
        10000));
    EXPECT_FALSE(otherDone);
    // The sink refers to the list and the mutex in this function, so it has to go before they do.
    log::setSink(nullptr);
    std::string all;
    for (const auto& line : logged)
        all += line + "\n";
    for (const char* text : {"the random source failed", "not a Result", "in the continuation", "unknown type"})
        EXPECT_NE(all.find(text), std::string::npos) << text << " in:\n" << all;
}
