/*
 * Acquire blocks on a condition variable until two mutex-guarded counters leave room; release,
 * given the same size, lowers them.
 */
#include "core/messaging/LineBudget.h"

#include <algorithm>

namespace ambervale::messaging {

bool LineBudget::acquire(std::size_t bytes) {
    std::unique_lock guard(lock_);
    // With maxBytes_ at 100, a 150-byte line waits until lines_ is 0.
    room_.wait(guard, [&] { return closed_ || lines_ == 0 || (lines_ < maxLines_ && bytes_ + bytes <= maxBytes_); });
    if (closed_)
        return false;
    bytes_ += bytes;
    ++lines_;
    return true;
}

void LineBudget::release(std::size_t bytes) {
    std::lock_guard guard(lock_);
    bytes_ -= std::min(bytes, bytes_);
    if (lines_ > 0)
        --lines_;
    // Waiters need different amounts of room, so waking one alone could pick one that still does
    // not fit.
    room_.notify_all();
}

void LineBudget::close() {
    std::lock_guard guard(lock_);
    closed_ = true;
    room_.notify_all();
}

std::size_t LineBudget::bytesWaiting() const {
    std::lock_guard guard(lock_);
    return bytes_;
}

std::size_t LineBudget::linesWaiting() const {
    std::lock_guard guard(lock_);
    return lines_;
}

} // namespace ambervale::messaging
