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

    // The rate of the longest table prefix that matches the id, or none. A prefix matches where the
    // id ends after it or goes on with something other than a digit, so a dated id such as
    // "claude-fable-5-20260101" is priced as "claude-fable-5", not as "claude-fable-5-2".
    static std::optional<Rate> rate(std::string_view model);
    // Estimated dollars of one reply, or none when its model has no rate. A fast reply costs double.
    static std::optional<double> cost(const UsageRecord& record);

    Pricing() = delete;
};

} // namespace ambervale::usage
