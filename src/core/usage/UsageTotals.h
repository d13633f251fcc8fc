#pragma once
// Sums over lists of usage records, and the three periods the user can choose.

#include "core/common/Time.h"
#include "core/usage/LocalCalendar.h"
#include "core/usage/UsageRecord.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ambervale::usage {

// a + b, held at the 64-bit limits instead of overflowing.
std::int64_t saturatingAdd(std::int64_t a, std::int64_t b);

struct UsageTotals {
    std::int64_t tokens = 0;
    std::int64_t input = 0;
    std::int64_t output = 0;
    std::int64_t cacheWrite = 0; // 5-minute and 1-hour cache writes together
    std::int64_t cacheRead = 0;
    double cost = 0;           // dollars of the records that have a price
    std::int64_t unpriced = 0; // records whose model has no price
    std::int64_t requests = 0; // records; each is one request

    // Adds one record; every count saturates rather than wrapping.
    void add(const UsageRecord& record);
    // The same with the record's cost already worked out (none: its model has no price).
    void add(const UsageRecord& record, std::optional<double> cost);
    // The totals of a sequence, added in its order (the dollar sum depends on the order).
    template <typename Records> static UsageTotals of(const Records& records) {
        UsageTotals totals;
        for (const UsageRecord& record : records)
            totals.add(record);
        return totals;
    }

    bool operator==(const UsageTotals&) const = default;
};

// Rolling calendar days ending today; not calendar weeks or months.
enum class UsagePeriod { today, week, month };

// "today", "week", "month".
std::string_view rawValue(UsagePeriod period);
// None for any other text.
std::optional<UsagePeriod> usagePeriodFrom(std::string_view raw);
// "Today", "7 days", "30 days".
std::string_view title(UsagePeriod period);
// Midnight of the day that holds `now`, then 0, 6 or 29 calendar days back.
TimePoint start(UsagePeriod period, TimePoint now, const LocalCalendar& calendar = {});

} // namespace ambervale::usage
