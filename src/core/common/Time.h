#pragma once
// Wall-clock time, ISO 8601 text, and the clock seam that tests drive by hand.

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

} // namespace ambervale
