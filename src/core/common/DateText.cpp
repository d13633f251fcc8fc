/*
 * Writes a point in time as text through ICU. The absolute forms each build an ICU format and hand
 * it to one helper, which sets the zone and converts the result to UTF-8; the relative form counts
 * calendar units instead. Where a skeleton or a relative phrase can't be produced, the abbreviated
 * date is returned in its place. Locale and zone are worked out again for each call, and nothing
 * is kept between calls.
 */
#include "core/common/DateText.h"

#include <memory>
#include <unicode/calendar.h>
#include <unicode/datefmt.h>
#include <unicode/dtptngen.h>
#include <unicode/reldatefmt.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

namespace ambervale {

namespace {

icu::Locale localeOf(const DateLocale& where) {
    return where.locale.empty() ? icu::Locale::getDefault() : icu::Locale::createCanonical(where.locale.c_str());
}

// Read afresh on every call, so a changed TZ is seen as the C library sees it.
std::unique_ptr<icu::TimeZone> zoneOf(const DateLocale& where) {
    if (where.timeZone.empty())
        return std::unique_ptr<icu::TimeZone>(icu::TimeZone::detectHostTimeZone());
    // ICU answers an id it doesn't know with a zone that behaves like GMT, not with null, so a
    // misspelt id gives GMT times and no error.
    return std::unique_ptr<icu::TimeZone>(icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(where.timeZone)));
}

// ICU counts in milliseconds since the epoch, held as a double.
UDate udate(TimePoint t) {
    return toEpochSeconds(t) * 1000.0;
}

std::string utf8(const icu::UnicodeString& text) {
    std::string out;
    text.toUTF8String(out);
    return out;
}

// Takes ownership of `format`. A null one, which ICU returns when it can't build a style, gives an
// empty string.
std::string formatWith(icu::DateFormat* format, TimePoint t, const DateLocale& where) {
    if (!format)
        return {};
    std::unique_ptr<icu::DateFormat> owned(format);
    // The format starts out with ICU's default zone, so it must be replaced before formatting; the
    // format then owns the new one, hence the release.
    owned->adoptTimeZone(zoneOf(where).release());
    icu::UnicodeString out;
    owned->format(udate(t), out);
    return utf8(out);
}

} // namespace

std::string shortTime(TimePoint t, const DateLocale& where) {
    return formatWith(icu::DateFormat::createTimeInstance(icu::DateFormat::kShort, localeOf(where)), t, where);
}

std::string abbreviatedDate(TimePoint t, const DateLocale& where) {
    return formatWith(icu::DateFormat::createDateInstance(icu::DateFormat::kMedium, localeOf(where)), t, where);
}

std::string dateFromSkeleton(TimePoint t, std::string_view skeleton, const DateLocale& where) {
    const icu::Locale locale = localeOf(where);
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::DateTimePatternGenerator> generator(
        icu::DateTimePatternGenerator::createInstance(locale, status));
    // This fallback also covers an empty skeleton, which names no fields to write.
    if (U_FAILURE(status) || !generator || skeleton.empty())
        return abbreviatedDate(t, where);
    const icu::UnicodeString pattern = generator->getBestPattern(
        icu::UnicodeString::fromUTF8(icu::StringPiece(skeleton.data(), static_cast<int32_t>(skeleton.size()))), status);
    if (U_FAILURE(status) || pattern.isEmpty())
        return abbreviatedDate(t, where);
    auto format = std::make_unique<icu::SimpleDateFormat>(pattern, locale, status);
    if (U_FAILURE(status))
        return abbreviatedDate(t, where);
    return formatWith(format.release(), t, where);
}

std::string relativeDate(TimePoint t, TimePoint now, const DateLocale& where) {
    const icu::Locale locale = localeOf(where);
    UErrorCode status = U_ZERO_ERROR;
    // The calendar takes ownership of the zone, even when creation fails.
    std::unique_ptr<icu::Calendar> calendar(icu::Calendar::createInstance(zoneOf(where).release(), locale, status));
    if (U_FAILURE(status))
        return abbreviatedDate(t, where);
    calendar->setTime(udate(now), status);
    struct Step {
        UCalendarDateFields field;
        URelativeDateTimeUnit unit;
    };
    static constexpr Step steps[] = {
        {UCAL_YEAR, UDAT_REL_UNIT_YEAR},         {UCAL_MONTH, UDAT_REL_UNIT_MONTH},
        {UCAL_WEEK_OF_YEAR, UDAT_REL_UNIT_WEEK}, {UCAL_DATE, UDAT_REL_UNIT_DAY},
        {UCAL_HOUR_OF_DAY, UDAT_REL_UNIT_HOUR},  {UCAL_MINUTE, UDAT_REL_UNIT_MINUTE},
        {UCAL_SECOND, UDAT_REL_UNIT_SECOND},
    };
    // Each difference moves the calendar on by the whole units counted, so the next finer field
    // counts only what is left.
    int32_t offset = 0;
    URelativeDateTimeUnit unit = UDAT_REL_UNIT_SECOND;
    // Goes from coarse to fine and stops at the first unit that differs. For 25 hours ago, years,
    // months and weeks give 0 and days give -1, so the result is "yesterday"; the hour left over
    // is dropped. The sign is negative when `t` is before `now`.
    for (const Step& step : steps) {
        offset = calendar->fieldDifference(udate(t), step.field, status);
        if (U_FAILURE(status))
            return abbreviatedDate(t, where);
        // Set before the test, so when nothing differs the loop ends with 0 seconds, which reads
        // as "now".
        unit = step.unit;
        if (offset != 0)
            break;
    }
    icu::RelativeDateTimeFormatter formatter(locale, nullptr, UDAT_STYLE_LONG, UDISPCTX_CAPITALIZATION_NONE, status);
    if (U_FAILURE(status))
        return abbreviatedDate(t, where);
    icu::UnicodeString out;
    // This call picks named forms such as "yesterday" where the locale has them; formatNumeric
    // would write "1 day ago".
    formatter.format(static_cast<double>(offset), unit, out, status);
    if (U_FAILURE(status))
        return abbreviatedDate(t, where);
    return utf8(out);
}

} // namespace ambervale
