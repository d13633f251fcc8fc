/*
 * Adds usage records into running totals, working out a record's cost first when the caller has
 * not, and turns a period into its raw text, its title or the moment it begins.
 */
#include "core/usage/UsageTotals.h"

#include <limits>

namespace ambervale::usage {

std::int64_t saturatingAdd(std::int64_t a, std::int64_t b) {
    std::int64_t sum = 0;
    if (!__builtin_add_overflow(a, b, &sum))
        return sum;
    // Two numbers overflow only when they share a sign, so the sign of b alone tells which limit
    // was passed: max + 1 stays at max, min + -1 stays at min.
    return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
}

void UsageTotals::add(const UsageRecord& record) {
    add(record, record.cost());
}

void UsageTotals::add(const UsageRecord& record, std::optional<double> dollars) {
    tokens = saturatingAdd(tokens, record.totalTokens());
    input = saturatingAdd(input, record.input);
    output = saturatingAdd(output, record.output);
    cacheWrite = saturatingAdd(cacheWrite, saturatingAdd(record.cacheWrite5m, record.cacheWrite1h));
    cacheRead = saturatingAdd(cacheRead, record.cacheRead);
    requests = saturatingAdd(requests, 1);
    // A cost of 0.0 still counts as priced; a missing one leaves the dollars alone, though the
    // record's tokens are already in the counts above.
    if (dollars)
        cost += *dollars;
    else
        unpriced = saturatingAdd(unpriced, 1);
}

std::string_view rawValue(UsagePeriod period) {
    switch (period) {
    case UsagePeriod::today:
        return "today";
    case UsagePeriod::week:
        return "week";
    case UsagePeriod::month:
        return "month";
    }
    return "week";
}

std::optional<UsagePeriod> usagePeriodFrom(std::string_view raw) {
    for (UsagePeriod p : {UsagePeriod::today, UsagePeriod::week, UsagePeriod::month})
        if (rawValue(p) == raw)
            return p;
    return std::nullopt;
}

std::string_view title(UsagePeriod period) {
    switch (period) {
    case UsagePeriod::today:
        return "Today";
    case UsagePeriod::week:
        return "7 days";
    case UsagePeriod::month:
        return "30 days";
    }
    return "7 days";
}

TimePoint start(UsagePeriod period, TimePoint now, const LocalCalendar& calendar) {
    // Today is one of the days counted, so "7 days" goes back 6: on the 10th the week starts on
    // the 4th.
    const int back = period == UsagePeriod::today ? 0 : period == UsagePeriod::week ? 6 : 29;
    return calendar.startOf(LocalCalendar::addDays(calendar.date(now), -back));
}

} // namespace ambervale::usage
