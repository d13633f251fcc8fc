#pragma once
// Counts messages per sender in a sliding one-minute window. A refused message is not counted; time
// comes in as an argument. Not thread-safe: the service uses it on its one queue.

#include "core/common/Time.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <unordered_map>

namespace ambervale::messaging {

class RateLimiter {
public:
    static constexpr std::chrono::seconds window{60};

    RateLimiter() = default;

    // Whether `key` may send one more message at `now`; an allowed message is counted. A `perMinute`
    // of 0 or less refuses everything.
    bool allow(std::string_view key, std::int64_t perMinute, TimePoint now);

    // How many senders are remembered (for tests of the memory bound).
    std::size_t trackedSenders() const { return hits_.size(); }

private:
    void forgetIdleSenders(TimePoint now);

    std::unordered_map<std::string, std::deque<TimePoint>> hits_;
    std::size_t sweepAt_ = 1024;
};

} // namespace ambervale::messaging
