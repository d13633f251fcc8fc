// Totals, periods in several time zones, the daily series, grouping and the CSV report.

#include "core/usage/UsageReport.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <ctime>

using namespace ambervale;
using namespace ambervale::usage;

namespace {

// Sets TZ for one test and puts the old value back.
class Zone {
public:
    // Copies the old value before setenv, which may invalidate the pointer from getenv. When TZ
    // was not set at all, saved_ stays empty, and the destructor then removes the variable instead
    // of setting it to an empty string.
    explicit Zone(const char* tz) {
        if (const char* old = std::getenv("TZ"))
            saved_ = old;
        setenv("TZ", tz, 1);
        tzset();
    }
    // TZ belongs to the whole process, so a Zone has to outlive the local-time calls it is meant
    // for. The tzset call makes the C library take up the restored value.
    ~Zone() {
        if (saved_)
            setenv("TZ", saved_->c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

private:
    std::optional<std::string> saved_;
};

// The parse result is dereferenced without a check, so pass valid times only.
TimePoint at(const char* iso) {
    return *parseISO8601(iso);
}

std::string utc(TimePoint t) {
    return formatISO8601(t, false);
}

// The defaults cost exactly 5 dollars, one million input tokens of claude-opus-4 at 5 dollars per
// million, which keeps the expected sums below simple.
UsageRecord record(const char* iso, std::string model = "claude-opus-4", std::int64_t input = 1000000,
                   std::string project = "p") {
    return UsageRecord{.time = at(iso), .model = std::move(model), .input = input, .project = std::move(project)};
}

} // namespace

TEST(UsageTotalsTest, SumsCountsAndPricedCosts) {
    EXPECT_EQ(UsageTotals::of(UsageRecords{}), UsageTotals{});
    std::vector<UsageRecord> list;
    for (int i = 0; i < 10; ++i)
        list.push_back(record("2026-12-20T10:00:00Z", i < 2 ? "gpt" : "claude-opus-4"));
    // The cache writes go on a "gpt" record, which has no price. They raise the tokens to 10 times
    // 1,000,000 plus 150, while the cost stays that of the eight priced records, 40 dollars.
    list[0].cacheWrite5m = 100;
    list[0].cacheWrite1h = 50;
    const UsageTotals t = UsageTotals::of(list);
    EXPECT_EQ(t.requests, 10);
    EXPECT_EQ(t.unpriced, 2);
    EXPECT_DOUBLE_EQ(t.cost, 8 * 5.0);
    EXPECT_EQ(t.cacheWrite, 150);
    EXPECT_EQ(t.tokens, 10'000'150);

    UsageTotals big;
    big.add(UsageRecord{.model = "x", .input = INT64_MAX});
    // The second add would overflow both the input sum and the token sum, and each has to stop at
    // the maximum.
    big.add(UsageRecord{.model = "x", .input = INT64_MAX});
    EXPECT_EQ(big.input, INT64_MAX) << "saturates";
    EXPECT_EQ(big.tokens, INT64_MAX);
}

TEST(UsagePeriodTest, RawValuesAndTitles) {
    EXPECT_EQ(usagePeriodFrom("today"), UsagePeriod::today);
    EXPECT_EQ(usagePeriodFrom("month"), UsagePeriod::month);
    EXPECT_EQ(usagePeriodFrom("year"), std::nullopt);
    EXPECT_EQ(title(UsagePeriod::week), "7 days");
    EXPECT_EQ(rawValue(UsagePeriod::month), "month");
}

TEST(UsagePeriodTest, StartsInTheProcessZone) {
    struct Case {
        const char* tz;
        const char* now;
        UsagePeriod period;
        const char* start; // UTC
    };
    // A period counts today as its first day. The week therefore goes back six days, from 23 to 17
    // December, and the month 29 days, to 24 November. In Tokyo 15:00 UTC is already midnight of
    // the 24th, so today begins at that very moment.
    const Case cases[] = {
        // Wednesday 15:00 local: the week starts on the Thursday before.
        {"UTC", "2026-12-23T15:00:00Z", UsagePeriod::week, "2026-12-17T00:00:00Z"},
        {"UTC", "2026-12-23T15:00:00Z", UsagePeriod::today, "2026-12-23T00:00:00Z"},
        {"UTC", "2026-12-23T15:00:00Z", UsagePeriod::month, "2026-11-24T00:00:00Z"},
        {"Asia/Tokyo", "2026-12-23T15:00:00Z", UsagePeriod::today, "2026-12-23T15:00:00Z"},
        {"America/New_York", "2026-12-23T03:00:00Z", UsagePeriod::today, "2026-12-22T05:00:00Z"},
        // Across the spring change (8 March 2026): six calendar days back is a day of 23 hours less.
        {"America/New_York", "2026-03-12T12:00:00Z", UsagePeriod::week, "2026-03-06T05:00:00Z"},
        {"Europe/Berlin", "2026-03-30T12:00:00Z", UsagePeriod::week, "2026-03-23T23:00:00Z"},
        // Santiago's clocks skip from 00:00 to 01:00 on 6 September 2026: that day begins at 01:00.
        {"America/Santiago", "2026-09-06T15:00:00Z", UsagePeriod::today, "2026-09-06T04:00:00Z"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.tz) + " " + c.now + " " + std::string(rawValue(c.period)));
        // Made inside the loop, so the old zone is back before the next case sets its own.
        Zone zone(c.tz);
        EXPECT_EQ(utc(start(c.period, at(c.now))), c.start);
    }
}

TEST(UsageReportTest, WeekStartIsMondayMidnightLocal) {
    struct Case {
        const char* tz;
        const char* now;
        const char* start;
    };
    // Unlike UsagePeriod::week, this goes back to the last Monday, by nought to six days. The two
    // Berlin cases give starts 167 hours apart instead of 168, because the week between them holds
    // the change to summer time.
    const Case cases[] = {
        {"UTC", "2026-12-21T00:30:00Z", "2026-12-21T00:00:00Z"},                 // Monday 00:30
        {"UTC", "2026-12-27T21:00:00Z", "2026-12-21T00:00:00Z"},                 // Sunday evening
        {"Asia/Tokyo", "2026-12-20T16:00:00Z", "2026-12-20T15:00:00Z"},          // already Monday in Tokyo
        {"America/Los_Angeles", "2026-12-21T04:00:00Z", "2026-12-14T08:00:00Z"}, // still Sunday there
        {"Europe/Berlin", "2026-03-30T12:00:00Z", "2026-03-29T22:00:00Z"},       // the Monday after the change
        {"Europe/Berlin", "2026-03-29T12:00:00Z", "2026-03-22T23:00:00Z"},       // the Sunday of the change
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.tz) + " " + c.now);
        Zone zone(c.tz);
        EXPECT_EQ(utc(UsageReport::weekStart(at(c.now))), c.start);
    }
}

TEST(UsageReportTest, DailySeriesByLocalDay) {
    Zone zone("Europe/Berlin");
    const TimePoint now = at("2026-12-23T12:00:00Z");
    // Days without records still get an entry, oldest first, keyed by local midnight. In Berlin 23
    // December begins at 23:00 UTC on the 22nd, and the first of the seven days is the 17th.
    auto empty = UsageReport::daily({}, 7, now);
    ASSERT_EQ(empty.size(), 7u);
    EXPECT_EQ(utc(empty.back().first), "2026-12-22T23:00:00Z");
    EXPECT_EQ(utc(empty.front().first), "2026-12-16T23:00:00Z");
    for (const auto& [day, dollars] : empty)
        EXPECT_EQ(dollars, 0);
    EXPECT_TRUE(UsageReport::daily({}, 0, now).empty());

    // 23:59 and 00:01 Berlin time fall on two days; one before the window is left out.
    const UsageRecords records(std::vector<UsageRecord>{record("2026-12-21T22:59:00Z"), record("2026-12-21T23:01:00Z"),
                                                        record("2026-12-10T10:00:00Z")});
    const auto series = UsageReport::daily(records, 7, now);
    ASSERT_EQ(series.size(), 7u);
    // Index 0 is 17 December, so 4 is the 21st, 5 the 22nd and 6 today, which has no record.
    EXPECT_DOUBLE_EQ(series[4].second, 5.0);
    EXPECT_DOUBLE_EQ(series[5].second, 5.0);
    EXPECT_DOUBLE_EQ(series[6].second, 0);
}

TEST(UsageReportTest, GroupsByCostThenTokens) {
    // The input order is the reverse of the expected one, so a grouping that did not sort would
    // fail. Both "gpt" groups cost nothing and are ordered by tokens, 500 before 10, while one
    // priced token is enough to come first.
    const UsageRecords records(std::vector<UsageRecord>{record("2026-12-21T10:00:00Z", "gpt", 10, "few"),
                                                        record("2026-12-21T10:00:00Z", "gpt", 500, "many"),
                                                        record("2026-12-21T10:00:00Z", "claude-opus-4", 1, "paid")});
    const auto groups = UsageReport::grouped(records, [](const UsageRecord& r) { return r.project; });
    ASSERT_EQ(groups.size(), 3u);
    EXPECT_EQ(groups[0].first, "paid");
    EXPECT_EQ(groups[1].first, "many");
    EXPECT_EQ(groups[2].first, "few");
}

TEST(UsageReportTest, CSVQuotesTextAndDisarmsFormulas) {
    Zone zone("UTC");
    // Accounts without records add no rows, but the header is still written.
    EXPECT_EQ(UsageReport::csv({{"Work", {}}, {"Home", {}}}),
              "date,account,project,model,requests,input,output,cache_write,cache_read,estimated_usd\n");

    UsageRecord a = record("2026-12-21T10:00:00Z", "claude-opus-4", 1000, "a,b|c");
    a.output = 10;
    a.cacheWrite5m = 3;
    a.cacheWrite1h = 4;
    a.cacheRead = 5;
    const UsageRecord formula = record("2026-12-20T10:00:00Z", "claude-opus-4", 1, "=HYPERLINK(\"x\")");
    // Same day, project and model as the record "a", so the two share one row with 2 requests,
    // 2000 input and 3 plus 4 cache-write tokens. The day is a local one: 23:00 UTC stays on the
    // 21st because of the zone set above.
    const UsageRecord later = record("2026-12-21T23:00:00Z", "claude-opus-4", 1000, "a,b|c");
    const UsageRecord other = record("2026-12-21T11:00:00Z", "@evil", 1, "-1+2");
    // The records go in out of date order, and the rows must come out by date. The model without a
    // price is written with a cost of 0.0000.
    const std::string csv = UsageReport::csv({{"Say \"hi\"", UsageRecords({a, formula, later, other})}});
    EXPECT_EQ(csv, "date,account,project,model,requests,input,output,cache_write,cache_read,estimated_usd\n"
                   "2026-12-20,\"Say \"\"hi\"\"\",\"'=HYPERLINK(\"\"x\"\")\",\"claude-opus-4\",1,1,0,0,0,0.0000\n"
                   "2026-12-21,\"Say \"\"hi\"\"\",\"'-1+2\",\"'@evil\",1,1,0,0,0,0.0000\n"
                   "2026-12-21,\"Say \"\"hi\"\"\",\"a,b|c\",\"claude-opus-4\",2,2000,10,7,5,0.0103\n");
    // A spreadsheet may read a cell that begins with one of these as a formula, so an apostrophe
    // goes in front. The failure message prints the character's number because a tab or carriage
    // return would not be visible.
    for (const char* start : {"=", "+", "-", "@", "\t", "\r"})
        EXPECT_EQ(csvTextCell(std::string(start) + "x"), "\"'" + std::string(start) + "x\"") << int(start[0]);
}

TEST(UsageReportTest, NumbersIgnoreTheProcessLocale) {
    // The application runs with the user's locale, where "%.4f" could write a decimal comma.
    // tools/setup.sh generates de_DE.UTF-8; without it the case proves nothing, so CI fails.
    if (!std::setlocale(LC_ALL, "de_DE.UTF-8")) {
        if (std::getenv("CI"))
            FAIL() << "the locale de_DE.UTF-8 is missing (tools/setup.sh generates it)";
        GTEST_SKIP() << "the locale de_DE.UTF-8 is missing; run tools/setup.sh";
    }
    char probe[16];
    // Taken while the German locale is active, to prove that it really changes printf output.
    // Without this the check on the CSV could pass for the wrong reason.
    std::snprintf(probe, sizeof probe, "%.1f", 1.5);
    Zone zone("UTC");
    const std::string csv = UsageReport::csv({{"A", UsageRecords({record("2026-12-21T10:00:00Z")})}});
    // Put back before the assertions, since a failed ASSERT leaves the test at once and later
    // tests would then run in the German locale.
    std::setlocale(LC_ALL, "C");
    ASSERT_STREQ(probe, "1,5") << "the locale writes a decimal comma";
    EXPECT_NE(csv.find(",5.0000\n"), std::string::npos) << csv;
}
