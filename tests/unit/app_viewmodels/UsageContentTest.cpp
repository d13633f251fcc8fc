// The usage page's figures, header, chart points, dollar marks and day labels, as tables.

#include "app/viewmodels/UsageContent.h"

#include "core/usage/UsageFormat.h"
#include "support/ScopedVariable.h"

#include <gtest/gtest.h>

#include <cmath>
#include <ctime>
#include <limits>
#include <set>

namespace ambervale::app::usagepage {
namespace {

using usage::UsagePeriod;
using usage::UsageRecord;
using usage::UsageRecords;

// The process's zone for one test.
class Zone {
public:
    // The member is initialised before the body runs, so TZ already holds the new zone when
    // tzset() makes the C library read it.
    explicit Zone(const char* tz) : tz_("TZ", std::string(tz)) { tzset(); }
    ~Zone() { tzset(); }

private:
    testing::ScopedVariable tz_;
};

// Expects well-formed ISO 8601 text, since the parsed result is used without a check.
TimePoint at(const char* iso) {
    return *parseISO8601(iso);
}

// Fills only time, model, input tokens and project; the remaining counts keep their defaults, so a
// test sets them itself when it needs them.
UsageRecord reply(const char* iso, std::string model = "claude-opus-4", std::int64_t input = 1'000'000,
                  std::string project = "p") {
    return UsageRecord{.time = at(iso), .model = std::move(model), .input = input, .project = std::move(project)};
}

// The stored text must match exactly: "Month" with a capital falls back to the week just as an
// unknown word, an empty text or no value does.
TEST(UsagePageContent, AnyStoredPeriodButTodayAndMonthIsTheWeek) {
    const std::pair<std::optional<std::string>, UsagePeriod> cases[] = {
        {"today", UsagePeriod::today}, {"week", UsagePeriod::week}, {"month", UsagePeriod::month},
        {"year", UsagePeriod::week},   {"", UsagePeriod::week},     {std::nullopt, UsagePeriod::week},
        {"Month", UsagePeriod::week},
    };
    for (const auto& [stored, expected] : cases) {
        SCOPED_TRACE(stored.value_or("(none)"));
        EXPECT_EQ(period(stored), expected);
    }
    // Today charts seven days as well, so the chart's length and the period's length are separate
    // things.
    EXPECT_EQ(chartDays(UsagePeriod::today), 7);
    EXPECT_EQ(chartDays(UsagePeriod::week), 7);
    EXPECT_EQ(chartDays(UsagePeriod::month), 30);
}

TEST(UsagePageContent, WindowHoldsThePeriodTheWeekAndTheChartedDays) {
    // Berlin is one hour ahead of UTC in December, so each local midnight shows as 23:00Z on the
    // day before.
    Zone zone("Europe/Berlin");
    const TimePoint now = at("2026-12-23T14:00:00Z"); // a Wednesday, 15:00 in Berlin
    const Window week = window(UsagePeriod::week, now);
    // The week period is today and the six days before it, 17 to 23 December. It differs from the
    // calendar week on the next line, which begins on Monday the 21st.
    EXPECT_EQ(formatISO8601(week.periodStart, false), "2026-12-16T23:00:00Z"); // Thursday before, 00:00
    EXPECT_EQ(formatISO8601(week.weekStart, false), "2026-12-20T23:00:00Z");   // Monday 00:00
    // There are 7 days but one more day start: the extra last entry is tomorrow's midnight, which
    // closes today.
    ASSERT_EQ(week.days(), 7u);
    EXPECT_EQ(formatISO8601(week.dayStarts.front(), false), "2026-12-16T23:00:00Z");
    EXPECT_EQ(formatISO8601(week.dayStarts[6], false), "2026-12-22T23:00:00Z");     // today
    EXPECT_EQ(formatISO8601(week.dayStarts.back(), false), "2026-12-23T23:00:00Z"); // tomorrow
    const Window today = window(UsagePeriod::today, now);
    EXPECT_EQ(today.periodStart, week.dayStarts[6]);
    EXPECT_EQ(today.days(), 7u) << "the today period charts a week too";
    // Thirty days ending on 23 December begin on 24 November, and here period and chart start
    // together.
    const Window month = window(UsagePeriod::month, now);
    EXPECT_EQ(month.days(), 30u);
    EXPECT_EQ(month.periodStart, month.dayStarts.front());
}

// The figures of one pass agree with the model's own sums: the period's totals, the grouped
// projects and models, the daily series over the month and the week's cost.
TEST(UsagePageContent, FiguresAgreeWithTheReportsFunctions) {
    Zone zone("America/New_York");
    const TimePoint now = at("2026-12-23T17:00:00Z");
    // New York is five hours behind UTC in December, so the 17th begins at 05:00Z. The records at
    // 04:59Z and 05:01Z lie on either side of that midnight, which is also where the week period
    // starts.
    std::vector<UsageRecord> list = {
        reply("2026-11-01T12:00:00Z", "claude-opus-4", 10),           // before the month
        reply("2026-11-25T05:30:00Z", "claude-sonnet-4", 2'000, "a"), // the month's first day
        reply("2026-12-17T04:59:00Z", "claude-opus-4", 3'000, "b"),   // 23:59 local, the 16th
        reply("2026-12-17T05:01:00Z", "claude-opus-4", 4'000, "b"),   // 00:01 local, the 17th
        reply("2026-12-21T06:00:00Z", "gpt-5", 5'000, "a"),           // Monday, unpriced
        reply("2026-12-22T12:00:00Z", "claude-haiku-4", 6'000, "c"),
        reply("2026-12-23T16:00:00Z", "claude-opus-4", 7'000, "a"), // today
        reply("2026-12-25T12:00:00Z", "claude-opus-4", 8'000, "a"), // later than now
    };
    // These fields are set before records is built from the list, so both sides of the comparison
    // see the same values.
    list[3].fast = true;
    list[5].cacheWrite5m = 100;
    list[5].cacheWrite1h = 50;
    const UsageRecords records(list);
    for (UsagePeriod p : periods) {
        SCOPED_TRACE(std::string(usage::rawValue(p)));
        const Window w = window(p, now);
        const Figures f = figures(records, w);
        // The expected records are picked by hand with a lower bound only, so the one dated after
        // now counts in the totals too. For today that leaves the last two records, 7,000 + 8,000
        // = 15,000 input tokens.
        std::vector<UsageRecord> inPeriod;
        for (const auto& r : list)
            if (r.time >= usage::start(p, now))
                inPeriod.push_back(r);
        const UsageRecords kept(inPeriod);
        EXPECT_EQ(f.totals, usage::UsageTotals::of(kept));
        EXPECT_EQ(f.projects, usage::UsageReport::grouped(kept, [](const UsageRecord& r) { return r.project.str(); }));
        EXPECT_EQ(f.models, usage::UsageReport::grouped(kept, [](const UsageRecord& r) { return r.model.str(); }));
        // The series comes from all records, not from kept: for today the chart reaches back six
        // days before the period starts.
        const auto daily = usage::UsageReport::daily(records, chartDays(p), now);
        // Sizes must match before the loop indexes three sequences side by side.
        ASSERT_EQ(f.days.size(), daily.size());
        for (std::size_t i = 0; i < daily.size(); ++i) {
            EXPECT_EQ(w.dayStarts[i], daily[i].first) << i;
            EXPECT_EQ(f.days[i], daily[i].second) << i;
        }
        // The week's cost counts from Monday whichever period is shown. A record without a price
        // adds 0 instead of making the sum unknown. The comparison is exact, and adding doubles in
        // another order could change the last bit.
        double week = 0;
        for (const auto& r : list)
            if (r.time >= usage::UsageReport::weekStart(now))
                week += r.cost().value_or(0);
        EXPECT_EQ(f.weekCost, week);
    }
}

TEST(UsagePageContent, RecordsOfOneModelInSeveralCopiesShareOneGroup) {
    const TimePoint now = at("2026-12-23T12:00:00Z");
    // Two transcripts: each holds its own copy of the same texts.
    std::vector<UsageRecord> first = {reply("2026-12-23T10:00:00Z", "claude-opus-4", 100, "site")};
    std::vector<UsageRecord> second = {reply("2026-12-23T11:00:00Z", "claude-opus-4", 200, "site")};
    UsageRecords records(first);
    // After the append one set holds equal texts from two sources. Grouping has to go by the text
    // and not by which copy it came from: one project with 2 requests, one model with 100 + 200 =
    // 300 input tokens.
    records.append(UsageRecords(second));
    const Figures f = figures(records, window(UsagePeriod::today, now));
    ASSERT_EQ(f.projects.size(), 1u);
    EXPECT_EQ(f.projects[0].second.requests, 2);
    ASSERT_EQ(f.models.size(), 1u);
    EXPECT_EQ(f.models[0].second.input, 300);
}

TEST(UsagePageContent, HeaderReadsTheTotalsInTheDollarFormat) {
    // Amounts below 100 show cents, and from 100 on they are rounded to whole dollars. 99.994
    // stays just under the limit as $99.99, while 234.6 becomes $235.
    const std::pair<double, const char*> cases[] = {{123.4, "$123"},    {12.3, "$12.30"}, {0, "$0.00"},
                                                    {99.994, "$99.99"}, {100, "$100"},    {234.6, "$235"}};
    for (const auto& [cost, text] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(header(usage::UsageTotals{.cost = cost}).total, text);
    }
    // Empty totals still give a full line with zeros. Large token counts are shortened, 12,345,678
    // to 12.3M.
    EXPECT_EQ(header({}).counts, "0 tokens, 0 replies");
    EXPECT_EQ(header(usage::UsageTotals{.tokens = 12'345'678, .requests = 456}).counts, "12.3M tokens, 456 replies");
}

TEST(UsagePageContent, MenuAndRefreshOnShow) {
    EXPECT_EQ(menuSymbol(true), "arrow.triangle.2.circlepath");
    EXPECT_EQ(menuSymbol(false), "ellipsis.circle");
    const TimePoint now = at("2026-12-23T12:00:00Z");
    EXPECT_FALSE(refreshOnShow(now, now - std::chrono::seconds(30)));
    // The limit itself doesn't count: a scan 60 seconds old is still fresh, one of 61 seconds is
    // not.
    EXPECT_FALSE(refreshOnShow(now, now - std::chrono::seconds(60)));
    EXPECT_TRUE(refreshOnShow(now, now - std::chrono::seconds(61)));
    // A default TimePoint is the clock's epoch, so its age is far beyond the limit and needs no
    // special case.
    EXPECT_TRUE(refreshOnShow(now, TimePoint{})) << "never scanned";
}

TEST(UsagePageContent, FootnoteAddsTheTimeOfTheLastScan) {
    EXPECT_EQ(footnote(std::nullopt), footnoteText);
    // The constant ends with a space so that the "Updated" sentence can be joined on directly.
    EXPECT_TRUE(std::string(footnoteText).ends_with("the value you got. "));
    // Locale and zone are passed in, so the result doesn't hang on the machine's settings. The
    // English form has a narrow no-break space, U+202F, before PM; the German one uses the 24-hour
    // clock.
    EXPECT_EQ(footnote(at("2026-12-23T16:05:00Z"), {"en_US", "UTC"}),
              std::string(footnoteText) + "Updated 4:05\u202fPM.");
    EXPECT_EQ(footnote(at("2026-12-23T16:05:00Z"), {"de_DE", "UTC"}), std::string(footnoteText) + "Updated 16:05.");
}

TEST(UsagePageContent, PointsCoverEveryDayOfEveryAccountInOrder) {
    Zone zone("UTC");
    const TimePoint now = at("2026-12-23T12:00:00Z");
    for (UsagePeriod p : {UsagePeriod::today, UsagePeriod::week, UsagePeriod::month}) {
        SCOPED_TRACE(std::string(usage::rawValue(p)));
        const Window w = window(p, now);
        const std::size_t n = std::size_t(chartDays(p));
        std::vector<double> used(n, 0.0);
        // Only the last day, today, has a cost, which shows whether values land on the right day.
        used[n - 1] = 2.5;
        // An account without use keeps one point per day, so it keeps its colour in the legend.
        const auto list = points({{"Default", used}, {"Work", std::vector<double>(n, 0.0)}}, w);
        // Points come account after account, n days each, so the second account's day i is at n +
        // i. For the week that makes 14 points, for the month 60.
        ASSERT_EQ(list.size(), 2 * n);
        for (std::size_t i = 0; i < n; ++i) {
            EXPECT_EQ(list[i].account, "Default");
            EXPECT_EQ(list[n + i].account, "Work");
            EXPECT_EQ(list[i].day, w.dayStarts[i]);
            EXPECT_EQ(list[n + i].cost, 0.0);
        }
        EXPECT_EQ(list[n - 1].cost, 2.5);
        // A set drops duplicates, so equal sizes prove that no two ids are the same.
        std::set<std::string> ids;
        for (const auto& point : list)
            ids.insert(point.id());
        EXPECT_EQ(ids.size(), list.size()) << "every point has its own identity";
    }
    const Point point{.day = at("2026-01-01T00:00:00Z"), .account = "Work", .cost = 1};
    // The id is the account name followed directly by the day's start in seconds since 1970, with
    // one decimal.
    EXPECT_EQ(point.id(), "Work1767225600.0");
}

TEST(UsagePageContent, TicksAreRoundDollarMarksThatReachTheHighestDay) {
    struct Case {
        double maximum;
        std::vector<double> marks;
    };
    // Marks climb in even steps and stop at the first one that reaches the maximum: 100 ends at
    // 100, but 101 needs 150. Zero, negative and NaN maxima get the axis from 0 to 1. For 0.003
    // the step is a whole cent, as finer marks would share a label.
    const Case cases[] = {
        {0, {0, 0.5, 1.0}},     {-3, {0, 0.5, 1.0}},       {std::numeric_limits<double>::quiet_NaN(), {0, 0.5, 1.0}},
        {0.003, {0, 0.01}},     {0.3, {0, 0.1, 0.2, 0.3}}, {1, {0, 0.5, 1.0}},
        {12.3, {0, 5, 10, 15}}, {37, {0, 10, 20, 30, 40}}, {99.5, {0, 50, 100}},
        {100, {0, 50, 100}},    {101, {0, 50, 100, 150}},  {1234, {0, 500, 1000, 1500}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.maximum);
        const auto marks = ticks(c.maximum);
        // This compares doubles exactly, so 0.3 must be the same value as the literal; multiplying
        // 0.1 by 3 gives a slightly larger one and would fail.
        EXPECT_EQ(marks, c.marks);
        std::set<std::string> labels;
        for (double mark : marks)
            labels.insert(tickLabel(mark));
        EXPECT_EQ(labels.size(), marks.size()) << "no two marks read alike";
        EXPECT_LE(marks.size(), 5u) << "no more labels than the chart's height holds";
    }
    EXPECT_EQ(tickLabel(0), "$0.00");
    EXPECT_EQ(tickLabel(0.5), "$0.50");
    EXPECT_EQ(tickLabel(150), "$150");
    // NaN gives an empty label, not a dollar sign with no number.
    EXPECT_EQ(tickLabel(std::numeric_limits<double>::quiet_NaN()), "");
}

TEST(UsagePageContent, DayMarksEveryDayOrEveryFifthInTheLocalesOrder) {
    Zone zone("UTC");
    const TimePoint now = at("2026-12-23T12:00:00Z");
    // Takes just the texts, so a mismatch prints readable labels.
    auto labels = [](const std::vector<DayMark>& marks) {
        std::vector<std::string> out;
        for (const auto& mark : marks)
            out.push_back(mark.label);
        return out;
    };
    const auto week = dayMarks(window(UsagePeriod::week, now), {"en_US", "UTC"});
    EXPECT_EQ(labels(week),
              (std::vector<std::string>{"Dec 17", "Dec 18", "Dec 19", "Dec 20", "Dec 21", "Dec 22", "Dec 23"}));
    // The day is an index into the window's days, not a date: 0 is the oldest and 6 is today.
    EXPECT_EQ(week.front().day, 0u);
    EXPECT_EQ(week.back().day, 6u);
    // Compares whole marks, index and label, between the two periods.
    EXPECT_EQ(dayMarks(window(UsagePeriod::today, now), {"en_US", "UTC"}), week) << "a label under every day";
    // The locale sets the order as well as the month's name: German puts the day first.
    EXPECT_EQ(dayMarks(window(UsagePeriod::week, now), {"de_DE", "UTC"}).back().label, "23. Dez.");

    // Counting runs back from today, index 29, in fives down to 4, so today is sure to have a
    // label. Index 0 is 24 November, which makes index 4 the 28th.
    const auto month = dayMarks(window(UsagePeriod::month, now), {"en_US", "UTC"});
    EXPECT_EQ(labels(month), (std::vector<std::string>{"Nov 28", "Dec 3", "Dec 8", "Dec 13", "Dec 18", "Dec 23"}))
        << "every fifth day, ending today";
    std::vector<std::size_t> days;
    for (const auto& mark : month)
        days.push_back(mark.day);
    EXPECT_EQ(days, (std::vector<std::size_t>{4, 9, 14, 19, 24, 29}));
}

} // namespace
} // namespace ambervale::app::usagepage
