// Dates, times and relative dates written for the user, in fixed locales and zones.

#include "core/common/DateText.h"
#include "core/common/Text.h"

#include <gtest/gtest.h>

using namespace ambervale;

namespace {

// Both fixtures name locale and zone explicitly, so the expected texts do not depend on the
// settings of the machine.
const DateLocale us{"en_US", "America/New_York"};
const DateLocale german{"de_DE", "Europe/Berlin"};

// The text must be valid ISO 8601, as the parsed optional is dereferenced without a check.
TimePoint at(const char* iso) {
    return *parseISO8601(iso);
}

// ICU writes some blanks as narrow no-break spaces; the tests read them as plain ones.
std::string plain(std::string text) {
    text = replaceAll(text, "\xE2\x80\xAF", " ");
    return replaceAll(text, "\xC2\xA0", " ");
}

} // namespace

TEST(DateText, ShortTimeAndDatesFollowLocaleAndZone) {
    // 21:05 UTC is 16:05 in New York, five hours behind in winter, and 22:05 in Berlin, one hour
    // ahead.
    const TimePoint t = at("2026-12-27T21:05:09Z");
    EXPECT_EQ(plain(shortTime(t, us)), "4:05 PM");
    EXPECT_EQ(shortTime(t, german), "22:05");
    EXPECT_EQ(abbreviatedDate(t, us), "Dec 27, 2026");
    EXPECT_EQ(abbreviatedDate(t, german), "27.12.2026");
    // The skeleton names the wanted fields; their order and punctuation come from the locale,
    // hence "Dec 27" beside "27. Dez.".
    EXPECT_EQ(dateFromSkeleton(t, "MMMd", us), "Dec 27");
    EXPECT_EQ(dateFromSkeleton(t, "MMMd", german), "27. Dez.");
    // Past midnight in Berlin, not yet in New York.
    const TimePoint late = at("2026-12-31T23:30:00Z");
    EXPECT_EQ(dateFromSkeleton(late, "MMMd", us), "Dec 31");
    EXPECT_EQ(dateFromSkeleton(late, "MMMd", german), "1. Jan.");
    // An empty skeleton gives the same text as abbreviatedDate.
    EXPECT_EQ(dateFromSkeleton(t, "", us), "Dec 27, 2026");
}

TEST(DateText, ProcessZoneIsReadAtEachCall) {
    const char* before = std::getenv("TZ");
    // Copied before the first setenv, since the pointer from getenv may no longer be valid after
    // the variable changes.
    const std::string saved = before ? before : "";
    const TimePoint t = at("2026-06-01T12:00:00Z");
    setenv("TZ", "Asia/Tokyo", 1);
    // An empty zone name stands for the zone of the process. 12:00 UTC is 21:00 in Tokyo, and the
    // second call must follow the new TZ instead of a remembered zone.
    EXPECT_EQ(shortTime(t, {"de_DE", ""}), "21:00");
    setenv("TZ", "UTC", 1);
    EXPECT_EQ(shortTime(t, {"de_DE", ""}), "12:00");
    if (before)
        setenv("TZ", saved.c_str(), 1);
    else
        unsetenv("TZ");
}

TEST(DateText, RelativeDatesNameTheLargestUnitThatDiffers) {
    const TimePoint now = at("2026-12-27T15:00:00Z");
    // Elapsed time decides, not the calendar date: 23 hours back is already the day before but
    // still reads in hours, while 25 hours back reads "yesterday". Remainders are dropped, so 17
    // days give "2 weeks ago".
    struct Case {
        const char* when;
        const char* text;
    } cases[] = {
        {"2026-12-27T15:00:00Z", "now"},
        {"2026-12-27T14:59:30Z", "30 seconds ago"},
        {"2026-12-27T14:10:00Z", "50 minutes ago"},
        {"2026-12-26T16:00:00Z", "23 hours ago"},
        {"2026-12-26T14:00:00Z", "yesterday"},
        {"2026-12-28T15:00:00Z", "tomorrow"},
        {"2026-12-24T15:00:00Z", "3 days ago"},
        {"2026-12-20T12:00:00Z", "last week"},
        {"2026-12-10T15:00:00Z", "2 weeks ago"},
        {"2026-11-20T15:00:00Z", "last month"},
        {"2026-01-01T15:00:00Z", "11 months ago"},
        {"2024-12-01T15:00:00Z", "2 years ago"},
        {"2026-12-27T17:00:00Z", "in 2 hours"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.when);
        EXPECT_EQ(relativeDate(at(c.when), now, us), c.text);
    }
    EXPECT_EQ(relativeDate(at("2026-12-26T14:00:00Z"), now, german), "gestern");
}

TEST(Text, LocalizedCaseInsensitiveContains) {
    // Case is ignored but accents are not, and composed and decomposed forms of a letter match
    // each other. An empty search text is found everywhere, even in empty text.
    struct Case {
        const char* text;
        const char* search;
        bool found;
    } cases[] = {
        {"Superpowers", "POWER", true},
        {"superpowers", "Super", true},
        {"code-review", "view", true},
        {"code-review", "views", false},
        {"Caf\xC3\xA9", "CAF\xC3\x89", true},  // é and É
        {"Cafe\xCC\x81", "caf\xC3\xA9", true}, // decomposed and composed é
        {"Caf\xC3\xA9", "cafe", false},        // accents count
        {"", "a", false},
        {"anything", "", true},
        {"", "", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.text) + " / " + c.search);
        EXPECT_EQ(localizedCaseInsensitiveContains(c.text, c.search), c.found);
    }
}
