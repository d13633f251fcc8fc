#pragma once
// How many received lines, and how many of their bytes, may wait on the service queue at once. A
// reader thread with a line that does not fit waits for room (it keeps the line; the sender is held
// back by its socket's buffer filling up), so a flood slows its senders instead of growing memory.
// A line bigger than the whole budget still goes through, alone.
//
// Thread-safe: reader threads acquire, the service queue releases, the owner closes.

#include <condition_variable>
#include <cstddef>
#include <mutex>

namespace ambervale::messaging {

class LineBudget {
public:
    LineBudget(std::size_t maxBytes, std::size_t maxLines) : maxBytes_(maxBytes), maxLines_(maxLines) {}

    // Waits until a line of `bytes` fits, then counts it. False, without counting, once closed.
    bool acquire(std::size_t bytes);
    void release(std::size_t bytes);
    // Wakes every waiter; acquire fails from now on. For the teardown, so no reader waits forever.
    void close();

    std::size_t bytesWaiting() const;
    std::size_t linesWaiting() const;

private:
    const std::size_t maxBytes_;
    const std::size_t maxLines_;
    mutable std::mutex lock_;
    std::condition_variable room_;
    std::size_t bytes_ = 0;
    std::size_t lines_ = 0;
    bool closed_ = false;
};

} // namespace ambervale::messaging
