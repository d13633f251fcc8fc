#pragma once
// Gregorian calendar days in the process's time zone (the TZ variable, else the system's zone),
// through the C library: libstdc++ 12 has no time-zone database. The C library keeps one zone per
// process, so every calendar reads the zone in force when it is asked.

#include "core/common/Time.h"

#include <compare>
#include <string>

namespace ambervale::usage {

struct CivilDate {
    int year = 1970;
    int month = 1; // 1-12
    int day = 1;   // 1-31
    auto operator<=>(const CivilDate&) const = default;
};

class LocalCalendar {
public:
    // The local date that holds `t`.
    CivilDate date(TimePoint t) const;
    // The first instant of the local day that holds `t`: midnight, or the first moment after it on
    // a day whose midnight a clock change skips.
    TimePoint startOfDay(TimePoint t) const;
    // The first instant of a local date.
    TimePoint startOf(CivilDate date) const;
    // The date `days` calendar days after (or before) `date`.
    static CivilDate addDays(CivilDate date, int days);
    // Monday at the start of the ISO week that holds `t`.
    TimePoint startOfISOWeek(TimePoint t) const;
    // "yyyy-MM-dd".
    static std::string dayText(CivilDate date);
};

} // namespace ambervale::usage
