#include "core/usage/LocalCalendar.h"

#include <chrono>
#include <cstdio>
#include <ctime>

namespace ambervale::usage {

namespace {

using namespace std::chrono;

std::time_t toTimeT(TimePoint t) {
    return static_cast<std::time_t>(floor<seconds>(t.time_since_epoch()).count());
}

CivilDate dateOf(std::time_t t) {
    std::tm tm{};
    localtime_r(&t, &tm);
    return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday};
}

} // namespace

CivilDate LocalCalendar::date(TimePoint t) const {
    return dateOf(toTimeT(t));
}

TimePoint LocalCalendar::startOf(CivilDate day) const {
    std::tm tm{};
    tm.tm_year = day.year - 1900;
    tm.tm_mon = day.month - 1;
    tm.tm_mday = day.day;
    tm.tm_isdst = -1;
    std::time_t guess = std::mktime(&tm);
    // mktime answers for a midnight that does not exist with some instant near it; the start of the
    // day is the first second whose local date is `day`. Check the guess, and search when it is off.
    if (dateOf(guess) != day || dateOf(guess - 1) >= day) {
        std::time_t low = guess - 36 * 3600;  // local date before `day`
        std::time_t high = guess + 36 * 3600; // local date `day` or later
        while (high - low > 1) {
            const std::time_t mid = low + (high - low) / 2;
            (dateOf(mid) >= day ? high : low) = mid;
        }
        guess = high;
    }
    return TimePoint(seconds(guess));
}

TimePoint LocalCalendar::startOfDay(TimePoint t) const {
    return startOf(date(t));
}

CivilDate LocalCalendar::addDays(CivilDate day, int days) {
    // Days from the civil date, in the proleptic Gregorian calendar (no zone involved).
    const year_month_day ymd{year{day.year}, month{static_cast<unsigned>(day.month)},
                             std::chrono::day{static_cast<unsigned>(day.day)}};
    const year_month_day moved{sys_days(ymd) + std::chrono::days(days)};
    return {static_cast<int>(moved.year()), static_cast<int>(static_cast<unsigned>(moved.month())),
            static_cast<int>(static_cast<unsigned>(moved.day()))};
}

TimePoint LocalCalendar::startOfISOWeek(TimePoint t) const {
    const CivilDate today = date(t);
    const year_month_day ymd{year{today.year}, month{static_cast<unsigned>(today.month)},
                             std::chrono::day{static_cast<unsigned>(today.day)}};
    const unsigned sinceMonday = (weekday(sys_days(ymd)).iso_encoding() + 6) % 7;
    return startOf(addDays(today, -static_cast<int>(sinceMonday)));
}

std::string LocalCalendar::dayText(CivilDate day) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d", day.year, day.month, day.day);
    return buffer;
}

} // namespace ambervale::usage
