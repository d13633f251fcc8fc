// ISO 8601 text of times, with and without a fraction.

#include "core/common/Time.h"

#include <gtest/gtest.h>

using namespace ambervale;

TEST(Time, ISO8601RoundTripsWithAndWithoutFraction) {
    // A quarter of a second is exact in binary, so the three digits carry no rounding.
    auto t = fromEpochSeconds(1766384521.25);
    EXPECT_EQ(formatISO8601(t), "2025-12-22T06:22:01.250Z");
    EXPECT_EQ(formatISO8601(t, false), "2025-12-22T06:22:01Z");
    // 07:22 at +01:00 is 06:22 in UTC, and .25 equals .250, so both texts name the same instant.
    for (const char* text : {"2025-12-22T06:22:01.250Z", "2025-12-22T07:22:01.25+01:00"}) {
        auto parsed = parseISO8601(text);
        ASSERT_TRUE(parsed) << text;
        EXPECT_NEAR(toEpochSeconds(*parsed), 1766384521.25, 1e-6) << text;
    }
    EXPECT_TRUE(parseISO8601("2025-12-22T06:22:01Z"));
    // A space in place of the "T" and a month of 13 are both refused.
    EXPECT_FALSE(parseISO8601("2025-12-22 06:22:01"));
    EXPECT_FALSE(parseISO8601("2025-13-22T06:22:01Z"));
}
