#pragma once
// The tests' clock: it moves only when told.

#include "core/common/Time.h"

#include <atomic>

namespace ambervale {

// A clock that moves only when told; safe to read from any thread.
class ManualClock final : public Clock {
public:
    explicit ManualClock(TimePoint start = fromEpochSeconds(1'800'000'000.0))
        : now_(start.time_since_epoch().count()) {}
    TimePoint now() const override { return TimePoint(TimePoint::duration(now_.load())); }
    void set(TimePoint t) { now_.store(t.time_since_epoch().count()); }
    void advance(Seconds by) { now_.fetch_add(std::chrono::duration_cast<TimePoint::duration>(by).count()); }

private:
    std::atomic<TimePoint::rep> now_;
};

} // namespace ambervale
