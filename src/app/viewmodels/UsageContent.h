#pragma once
// What the usage page says, from plain values: the stored period, the figures of each account
// worked out in one pass over its records (the period's totals, its projects and models, the
// charted days and the week's cost), the header, the chart's points, dollar marks and day labels,
// the placeholder and the footnote. The page recomputes these once per model change and lays them
// out; nothing here is worked out while painting.

#include "core/common/DateText.h"
#include "core/common/Time.h"
#include "core/usage/LocalCalendar.h"
#include "core/usage/UsageRecord.h"
#include "core/usage/UsageReport.h"
#include "core/usage/UsageTotals.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ambervale::app::usagepage {

// The user default that holds the period's raw value.
inline constexpr const char* periodKey = "usagePeriod";
// "today" and "month" are theirs; every other value, none included, is the week.
usage::UsagePeriod period(const std::optional<std::string>& stored);
// The periods in the picker's order.
inline constexpr usage::UsagePeriod periods[] = {usage::UsagePeriod::today, usage::UsagePeriod::week,
                                                 usage::UsagePeriod::month};

// Where the periods of one render begin, at one instant.
struct Window {
    usage::UsagePeriod period = usage::UsagePeriod::week;
    TimePoint periodStart; // records at or after it are the period's
    TimePoint weekStart;   // Monday 00:00 of the ISO week: the budget's week
    // The starts of the charted days, oldest first, and the start of tomorrow after them.
    std::vector<TimePoint> dayStarts;
    std::size_t days() const { return dayStarts.empty() ? 0 : dayStarts.size() - 1; }
};
// 30 days for the month, 7 otherwise (the today period too charts a week).
int chartDays(usage::UsagePeriod period);
Window window(usage::UsagePeriod period, TimePoint now, const usage::LocalCalendar& calendar = {});

// One account's figures: what AppModel::records(of:in:) with UsageTotals::of and
// UsageReport::grouped, UsageReport::daily over the month's records and AppModel::weekCost give,
// in one pass over all its records, each record priced once. The period's records are also added
// to `pageTotal` when given, so that the totals of accounts handed in one after the other are
// those of their records in that order (the page's header).
struct Figures {
    usage::UsageTotals totals;                       // the period's
    std::vector<usage::UsageReport::Group> projects; // the period's, by project
    std::vector<usage::UsageReport::Group> models;   // the period's, by model id
    std::vector<double> days;                        // dollars per charted day, oldest first
    double weekCost = 0;                             // dollars since the week's start
};
Figures figures(const usage::UsageRecords& records, const Window& window, usage::UsageTotals* pageTotal = nullptr);

// Header.
struct Header {
    std::string total;  // the period's dollars
    std::string counts; // "12.3M tokens, 456 replies"
    bool operator==(const Header&) const = default;
};
Header header(const usage::UsageTotals& total);
inline constexpr const char* apiNote =
    "What this use would cost at API prices. With a Claude plan you don't pay these amounts.";
inline constexpr const char* refreshTitle = "Refresh";
inline constexpr const char* exportTitle = "Export Last 30 Days as CSV…";
// The actions menu's symbol.
std::string_view menuSymbol(bool loading);
// Whether showing the page starts a scan: more than 60 s since the last one started.
bool refreshOnShow(TimePoint now, TimePoint lastScan);

// Content: the placeholder while the model holds no account's usage.
inline constexpr const char* placeholder = "Reading Claude Code's history… the first time can take a minute.";
inline constexpr const char* footnoteText =
    "Counts Claude Code only, read from each account's history on this Mac; Claude for Mac chats aren't "
    "stored locally. Costs are what the same tokens would cost on the Claude API. On a Pro or Max plan you pay the "
    "plan price, not this: read it as the value you got. ";
// The footnote, with "Updated <short time>." once a scan has finished.
std::string footnote(const std::optional<TimePoint>& updatedAt, const DateLocale& where = {});

// Chart.
// One bar segment: an account's dollars on a day.
struct Point {
    TimePoint day;
    std::string account; // the display name
    double cost = 0;
    // The account name followed by the day's seconds since 1970 as a double is written ("…1767225600.0").
    std::string id() const;
    bool operator==(const Point&) const = default;
};
struct AccountDays {
    std::string name;         // the display name
    std::vector<double> days; // Figures::days
};
// N points per account, the accounts in order, days without use at 0.
std::vector<Point> points(const std::vector<AccountDays>& accounts, const Window& window);
// The dollar marks of an axis that reaches `maximum`: 0 and steps of 1, 2 or 5 times a power of
// ten (never below a cent, never a fraction of a dollar from $100 up) up to the first mark at or
// above it, two to five marks in all. No use at all charts up to $1.
std::vector<double> ticks(double maximum);
// A mark's label in the dollar format; none for a value that is not a number.
std::string tickLabel(double value);
// The marks under the chart: every charted day, or for the month every fifth day counted back
// from today, each with its grid line and the day of the month with the abbreviated month in the
// locale's order (ICU skeleton "MMMd": "Dec 27", "27. Dez.").
struct DayMark {
    std::size_t day = 0; // the index of the charted day
    std::string label;
    bool operator==(const DayMark&) const = default;
};
std::vector<DayMark> dayMarks(const Window& window, const DateLocale& where = {});

} // namespace ambervale::app::usagepage
