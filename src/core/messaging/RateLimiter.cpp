#include "core/messaging/RateLimiter.h"

#include <algorithm>

namespace ambervale::messaging {

bool RateLimiter::allow(std::string_view key, std::int64_t perMinute, TimePoint now) {
    if (hits_.size() >= sweepAt_)
        forgetIdleSenders(now);
    auto& times = hits_[std::string(key)];
    // Times are kept in ascending order (a clock set back inserts in place), so the hits that left the
    // window are a prefix: pruning costs only what it removes.
    while (!times.empty() && now - times.front() >= window)
        times.pop_front();
    if (perMinute <= 0 || static_cast<std::int64_t>(times.size()) >= perMinute)
        return false;
    if (times.empty() || times.back() <= now)
        times.push_back(now);
    else
        times.insert(std::upper_bound(times.begin(), times.end(), now), now);
    return true;
}

// A sender whose hits have all left the window is indistinguishable from one never seen, so it can
// be forgotten. Sweeping only when the table has doubled keeps the cost per message constant, and
// keeps senders that make up new addresses from growing the table without bound.
void RateLimiter::forgetIdleSenders(TimePoint now) {
    std::erase_if(hits_, [&](const auto& entry) {
        return std::all_of(entry.second.begin(), entry.second.end(), [&](TimePoint t) { return now - t >= window; });
    });
    sweepAt_ = std::max<std::size_t>(1024, hits_.size() * 2);
}

} // namespace ambervale::messaging
