// The loop the messaging service runs on: task order and the shutdown's place ahead of queued work,
// the repeating timer and one-shot deadlines, descriptors unwatched inside a batch, and a loop let go
// from one of its own tasks.

#include "core/messaging/EventLoop.h"

#include <atomic>
#include <chrono>
#include <future>
#include <gtest/gtest.h>
#include <mutex>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace ambervale::messaging {
namespace {

using namespace std::chrono_literals;
using Steady = std::chrono::steady_clock;

TEST(EventLoop, RunsTasksInOrderWithSyncFirstAheadOfThePendingOnes) {
    EventLoop loop("test.loop");
    std::vector<int> order;
    std::promise<void> release;
    auto blocked = release.get_future().share();
    loop.async([blocked] { blocked.wait(); }); // holds the loop while the rest is queued
    for (int i = 1; i <= 3; ++i)
        loop.async([&order, i] { order.push_back(i); });
    std::thread first([&] { loop.syncFirst([&] { order.push_back(0); }); });
    std::this_thread::sleep_for(50ms);
    release.set_value();
    first.join();
    loop.sync([&] { order.push_back(4); });
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
    EXPECT_FALSE(loop.isCurrent());
    bool current = false;
    loop.sync([&] {
        current = loop.isCurrent();
        loop.sync([&] { order.push_back(5); }); // in place: waiting for itself would never end
    });
    EXPECT_TRUE(current);
    EXPECT_EQ(order.back(), 5);
}

TEST(EventLoop, SyncFirstForGivesUpOnAStuckLoopAndTheTaskStillRunsLater) {
    EventLoop loop("test.loop");
    std::promise<void> release, started;
    auto blocked = release.get_future().share();
    loop.async([blocked, &started] {
        started.set_value();
        blocked.wait();
    });
    started.get_future().wait();
    auto ran = std::make_shared<std::atomic<bool>>(false);
    EXPECT_FALSE(loop.syncFirstFor([ran] { *ran = true; }, 50ms));
    release.set_value();
    loop.sync([] {});
    EXPECT_TRUE(*ran);
}

TEST(EventLoop, TimerRepeatsAndDeadlinesFireOnceInTheirOrderUnlessCancelled) {
    EventLoop loop("test.loop");
    std::mutex lock;
    std::vector<std::string> fired;
    auto record = [&](std::string what) {
        std::lock_guard guard(lock);
        fired.push_back(std::move(what));
    };
    std::atomic<int> ticks{0};
    loop.startTimer(10ms, [&] { ++ticks; });
    loop.sync([&] {
        const auto now = Steady::now();
        loop.at(now + 60ms, [&] { record("late"); });
        loop.at(now + 20ms, [&] { record("early"); });
        const auto cancelled = loop.at(now + 40ms, [&] { record("cancelled"); });
        loop.cancel(cancelled);
        loop.at(now - 1s, [&] { record("passed"); });
    });
    std::this_thread::sleep_for(150ms);
    loop.cancelTimer();
    const int counted = ticks;
    EXPECT_GE(counted, 5);
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(ticks, counted) << "a cancelled timer fires no more";
    std::lock_guard guard(lock);
    EXPECT_EQ(fired, (std::vector<std::string>{"passed", "early", "late"}));
}

TEST(EventLoop, AHandlerThatUnwatchesAnotherReadyDescriptorKeepsItFromBeingCalled) {
    EventLoop loop("test.loop");
    int a[2], b[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, a), 0);
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, b), 0);
    std::atomic<int> calls{0};
    std::uint64_t ids[2] = {0, 0};
    loop.sync([&] {
        // Whichever is called first unwatches both; the other, ready in the same batch, is not called.
        auto handler = [&](std::uint32_t events) {
            EXPECT_TRUE(events & EPOLLIN);
            ++calls;
            loop.unwatch(ids[0]);
            loop.unwatch(ids[1]);
        };
        ids[0] = loop.watch(a[0], EPOLLIN, handler);
        ids[1] = loop.watch(b[0], EPOLLIN, handler);
    });
    ASSERT_NE(ids[0], 0u);
    ASSERT_NE(ids[1], 0u);
    // Both made ready while the loop is busy, so one turn sees both.
    loop.sync([&] {
        ASSERT_EQ(::write(a[1], "x", 1), 1);
        ASSERT_EQ(::write(b[1], "y", 1), 1);
    });
    std::this_thread::sleep_for(50ms);
    loop.sync([] {});
    EXPECT_EQ(calls, 1);
    loop.sync([&] { EXPECT_EQ(loop.watch(-1, EPOLLIN, [](std::uint32_t) {}), 0u) << "a bad descriptor is refused"; });
    for (int fd : {a[0], a[1], b[0], b[1]})
        ::close(fd);
}

TEST(EventLoop, MayBeLetGoFromOneOfItsOwnTasks) {
    auto loop = std::make_shared<EventLoop>("test.loop");
    std::promise<void> done;
    auto finished = done.get_future();
    auto* raw = loop.get();
    raw->async([&, owner = std::move(loop)]() mutable {
        owner.reset(); // the last owner goes inside the task: the thread finishes on its own
        done.set_value();
    });
    EXPECT_EQ(finished.wait_for(5s), std::future_status::ready);
}

} // namespace
} // namespace ambervale::messaging
