#pragma once
// A loop whose turns run on several threads at once.

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <thread>
#include <vector>

namespace ambervale {

// Calls job(i, worker) for every i below n on up to `threads` threads, the calling thread among
// them; `worker` numbers the thread (0 for the caller, below `threads`), so a job can use state of
// its own thread without a lock. Each thread takes the next index as it finishes one, so turns of
// uneven length share out evenly. Returns once every turn has ended. With one thread (or 0), or
// one turn, everything runs on the caller's thread. The job must not throw.
template <typename Job> void parallelFor(std::size_t n, unsigned threads, const Job& job) {
    std::atomic<std::size_t> next{0};
    auto worker = [&](unsigned t) {
        for (std::size_t i; (i = next.fetch_add(1, std::memory_order_relaxed)) < n;)
            job(i, t);
    };
    std::vector<std::jthread> pool;
    const std::size_t helpers = std::min<std::size_t>(n, std::max(1u, threads)) - (n > 0 ? 1 : 0);
    pool.reserve(helpers);
    for (unsigned t = 1; t <= helpers; ++t)
        pool.emplace_back(worker, t);
    worker(0);
}

// How many threads a job of the machine's cores may use: the cores, at most `limit` (0: no limit).
inline unsigned coreThreads(unsigned limit = 0) {
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    return limit == 0 ? cores : std::min(cores, limit);
}

} // namespace ambervale
