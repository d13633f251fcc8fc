#pragma once
// The built-in price table and the cost of one reply. Pure and stateless: call from any thread.

#include "core/usage/UsageRecord.h"

#include <optional>
#include <string_view>

namespace ambervale::usage {

class Pricing {
public:
    // Dollars per million tokens. Cache writes have no price of their own: they cost the input
    // price times 1.25 (5-minute cache) or 2 (1-hour cache).
    struct Rate {
        double input = 0;
        double output = 0;
        double cacheRead = 0;
        bool operator==(const Rate&) const = default;
    };

    // The rate of the longest table prefix of the id, or none. The test is a plain, case-sensitive
    // prefix test with no boundary after it: "claude-opus-4" prices "claude-opus-4-1" and
    // "claude-opus-45", and "claude-fable-5-2" prices "claude-fable-5-20260101".
    static std::optional<Rate> rate(std::string_view model);
    // Estimated dollars of one reply, or none when its model has no rate. A fast reply costs double.
    static std::optional<double> cost(const UsageRecord& record);
    // The same at a rate already looked up for the record's model, for sums over many records of
    // a few models.
    static double cost(const UsageRecord& record, const Rate& rate);

    Pricing() = delete;
};

} // namespace ambervale::usage
