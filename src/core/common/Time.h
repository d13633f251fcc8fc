#pragma once
// Wall-clock time, ISO 8601 text, and the clock seam that tests drive by hand.

#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace ambervale {

using TimePoint = std::chrono::system_clock::time_point;
using Seconds = std::chrono::duration<double>;

// "2026-12-22T06:22:01.123Z" (fractional: three decimals) or "2026-12-22T06:22:01Z", always UTC.
std::string formatISO8601(TimePoint t, bool fractional = true);
// Accepts both forms, any number of decimals, and "Z" or a "+hh:mm"/"-hh:mm" offset.
std::optional<TimePoint> parseISO8601(std::string_view text);

// Seconds since the Unix epoch, as a double (the form Claude Code and our JSON use for dates).
double toEpochSeconds(TimePoint t);
TimePoint fromEpochSeconds(double seconds);

class Clock {
public:
    virtual ~Clock() = default;
    virtual TimePoint now() const = 0;
    // The process's real clock.
    static Clock& system();
};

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
