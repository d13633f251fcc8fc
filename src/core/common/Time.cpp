/*
 * Turns time points into ISO 8601 text in UTC and back, by way of seconds and milliseconds since
 * the Unix epoch. The parser walks the text from left to right: fixed date and time fields,
 * optional decimals, then a required zone, and it refuses whatever is left over. Clock::system()
 * hands out one shared clock for the process.
 */
#include "core/common/Time.h"

#include <cmath>
#include <cstdio>
#include <ctime>

namespace ambervale {

namespace {

class SystemClock final : public Clock {
public:
    TimePoint now() const override { return std::chrono::system_clock::now(); }
};

bool digits(std::string_view s, size_t pos, size_t count, int& out) {
    if (pos + count > s.size())
        return false;
    out = 0;
    for (size_t i = pos; i < pos + count; ++i) {
        if (s[i] < '0' || s[i] > '9')
            return false;
        out = out * 10 + (s[i] - '0');
    }
    return true;
}

} // namespace

Clock& Clock::system() {
    static SystemClock clock;
    return clock;
}

double toEpochSeconds(TimePoint t) {
    return std::chrono::duration<double>(t.time_since_epoch()).count();
}

TimePoint fromEpochSeconds(double seconds) {
    // Rounded, since a double holds most decimal fractions slightly off and cutting could lose a
    // tick.
    return TimePoint(std::chrono::round<TimePoint::duration>(std::chrono::duration<double>(seconds)));
}

std::string formatISO8601(TimePoint t, bool fractional) {
    using namespace std::chrono;
    // Rounding before the split lets a carry reach the seconds: 1.9996 s becomes 2.000, not
    // 1.1000.
    auto ms = round<milliseconds>(t.time_since_epoch()).count();
    long long secs = ms / 1000;
    long long rem = ms % 1000;
    // Before 1970 the remainder can be negative: -1 ms gives 0 and -1, corrected to second -1 and
    // 999 ms.
    if (rem < 0) {
        rem += 1000;
        secs -= 1;
    }
    std::time_t tt = static_cast<std::time_t>(secs);
    std::tm tm{};
    gmtime_r(&tt, &tm);
    char buf[64];
    if (fractional)
        std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03lldZ", tm.tm_year + 1900, tm.tm_mon + 1,
                      tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, rem);
    else
        std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02dZ", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                      tm.tm_hour, tm.tm_min, tm.tm_sec);
    return buf;
}

std::optional<TimePoint> parseISO8601(std::string_view s) {
    int year, month, day, hour, minute, second;
    // The length test must come before s[4] is read; the digits calls check their own bounds.
    if (!digits(s, 0, 4, year) || s.size() < 19 || s[4] != '-' || !digits(s, 5, 2, month) || s[7] != '-' ||
        !digits(s, 8, 2, day) || (s[10] != 'T' && s[10] != 't') || !digits(s, 11, 2, hour) || s[13] != ':' ||
        !digits(s, 14, 2, minute) || s[16] != ':' || !digits(s, 17, 2, second))
        return std::nullopt;
    // Second 60 lets a leap second through; timegm carries it into the next minute.
    if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60)
        return std::nullopt;
    size_t pos = 19;
    double fraction = 0;
    if (pos < s.size() && s[pos] == '.') {
        ++pos;
        double scale = 0.1;
        size_t start = pos;
        while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
            fraction += (s[pos] - '0') * scale;
            scale /= 10;
            ++pos;
        }
        if (pos == start)
            return std::nullopt;
    }
    long offsetSeconds = 0;
    if (pos < s.size() && (s[pos] == 'Z' || s[pos] == 'z')) {
        ++pos;
    } else if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) {
        int oh, om;
        int sign = s[pos] == '-' ? -1 : 1;
        if (!digits(s, pos + 1, 2, oh))
            return std::nullopt;
        size_t mpos = pos + 3;
        if (mpos < s.size() && s[mpos] == ':')
            ++mpos;
        if (!digits(s, mpos, 2, om))
            return std::nullopt;
        // Subtracted below because the offset is how far local time is ahead: 06:22+02:00 is 04:22
        // UTC.
        offsetSeconds = sign * (oh * 3600L + om * 60L);
        pos = mpos + 2;
    } else {
        return std::nullopt;
    }
    if (pos != s.size())
        return std::nullopt;
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    // timegm reads the fields as UTC, where mktime would apply the machine's time zone.
    std::time_t base = timegm(&tm);
    return fromEpochSeconds(static_cast<double>(base - offsetSeconds) + fraction);
}

} // namespace ambervale
