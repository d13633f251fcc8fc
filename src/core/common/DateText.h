#pragma once
// Dates and times written for the user, in the user's locale and time zone (ICU). Pure apart from
// reading the process's locale and zone; callable from any thread.

#include "core/common/Time.h"

#include <string>
#include <string_view>

namespace ambervale {

// Where a date is written for: an ICU locale id ("en_US", "de_DE") and an Olson time-zone id
// ("Europe/Berlin"). Empty parts mean the process's own: the default locale (from LANG/LC_*) and
// the zone in force now (the TZ variable, else the system's).
struct DateLocale {
    std::string locale;
    std::string timeZone;
};

// The time of day in the locale's short time style, without the date ("4:05 PM", "16:05").
std::string shortTime(TimePoint t, const DateLocale& where = {});
// The date alone in the locale's abbreviated style ("Dec 27, 2026", "27.12.2026").
std::string abbreviatedDate(TimePoint t, const DateLocale& where = {});
// The date written from an ICU skeleton: the fields the skeleton names, in the order and with the
// punctuation the locale uses ("MMMd" gives "Dec 27" and "27. Dez."). An invalid skeleton gives
// the abbreviated date.
std::string dateFromSkeleton(TimePoint t, std::string_view skeleton, const DateLocale& where = {});
// How long ago (or ahead) `t` lies from `now`, in words, with named forms where the locale has
// them ("now", "yesterday", "last week", "3 days ago", "in 2 hours"). The unit is the largest
// calendar unit that differs (years, months, weeks, days, hours, minutes, seconds), counted as
// whole elapsed units, so 23 hours ago reads "23 hours ago" and 25 hours ago "yesterday".
std::string relativeDate(TimePoint t, TimePoint now, const DateLocale& where = {});

} // namespace ambervale
