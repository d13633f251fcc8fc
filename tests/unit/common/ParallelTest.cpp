/*
 * Checks how parallelFor() hands out turns and how coreThreads() picks a number of threads. The
 * callbacks record what they see in atomics or under a mutex, and the results are compared once
 * parallelFor() has returned, which relies on it waiting for all its turns.
 */
#include "core/common/Parallel.h"

#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <mutex>
#include <set>
#include <thread>

using namespace ambervale;

TEST(ParallelFor, EveryTurnRunsOnceOnAtMostTheThreadsAsked) {
    struct Case {
        std::size_t turns;
        unsigned threads;
    };
    // Covers no turns at all, fewer turns than threads, one thread, a request for zero threads,
    // and many turns on a few threads.
    for (const Case c : {Case{0, 4}, Case{1, 4}, Case{3, 8}, Case{100, 1}, Case{100, 0}, Case{1000, 4}}) {
        SCOPED_TRACE(testing::Message() << c.turns << " turns on " << c.threads << " threads");
        std::vector<std::atomic<int>> runs(c.turns);
        std::mutex lock;
        std::set<std::thread::id> threadsSeen;
        std::set<unsigned> workersSeen;
        parallelFor(c.turns, c.threads, [&](std::size_t i, unsigned worker) {
            runs[i].fetch_add(1);
            // The sets are shared by all workers and need the lock; the counters in runs are
            // atomic and do without it.
            std::lock_guard guard(lock);
            threadsSeen.insert(std::this_thread::get_id());
            workersSeen.insert(worker);
        });
        for (std::size_t i = 0; i < c.turns; ++i)
            EXPECT_EQ(runs[i].load(), 1) << "turn " << i;
        // Three turns on 8 threads allow 3, 100 turns on 0 threads allow 1, and no turns still
        // give 1, which keeps the bound valid for an empty set.
        const std::size_t most = std::max<std::size_t>(1, std::min<std::size_t>(c.turns, std::max(1u, c.threads)));
        EXPECT_LE(threadsSeen.size(), most);
        EXPECT_EQ(threadsSeen.size(), workersSeen.size()) << "each thread has a number of its own";
        for (unsigned w : workersSeen)
            EXPECT_LT(w, most);
        if (c.turns > 0 && c.threads <= 1) {
            EXPECT_EQ(threadsSeen, std::set{std::this_thread::get_id()}) << "one thread: the caller's";
        }
    }
}

TEST(ParallelFor, TurnsRunAtOnce) {
    // Four turns that each wait for all four to have started see that only when they run at once.
    std::atomic<int> started{0};
    std::atomic<int> sawAll{0};
    parallelFor(4, 4, [&](std::size_t, unsigned) {
        started.fetch_add(1);
        // The time limit turns a serial run into a failed count instead of a test that hangs.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (started.load() < 4 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::yield();
        // The count of started turns never goes down, so a turn that leaves the loop late still
        // reads 4.
        if (started.load() == 4)
            sawAll.fetch_add(1);
    });
    EXPECT_EQ(sawAll.load(), 4);
}

TEST(ParallelFor, CoreThreadsAreTheMachinesCoresWithinALimit) {
    // hardware_concurrency() may return 0 when the number is not known, hence the floor of 1.
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    EXPECT_EQ(coreThreads(), cores);
    EXPECT_EQ(coreThreads(1), 1u);
    EXPECT_EQ(coreThreads(100000), cores);
}
