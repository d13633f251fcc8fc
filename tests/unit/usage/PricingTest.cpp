// Rates of model ids, costs of records and the dollar format.

#include "core/usage/Pricing.h"
#include "core/usage/UsageFormat.h"

#include <gtest/gtest.h>

using namespace ambervale::usage;

TEST(PricingTest, LongestPrefixThatEndsTheIdOrGoesOnWithANonDigitWins) {
    struct Case {
        const char* model;
        std::optional<Pricing::Rate> rate;
    };
    // Each rate holds the input, output and cache-read prices in dollars per million tokens. A
    // longer match goes first: claude-fable-5-1 has its own cache-read price of 0.25, while
    // claude-fable-5-20260101 falls back to the shorter prefix and gets 1.0.
    const Case cases[] = {
        {"claude-sonnet-5-5-thinking", Pricing::Rate{2, 10, 0.1}},
        {"claude-sonnet-5-5", Pricing::Rate{2, 10, 0.1}},
        {"claude-haiku-4-5-20251001", Pricing::Rate{1, 5, 0.1}},
        {"claude-fable-5-2-preview", Pricing::Rate{8, 40, 0.2}},
        {"claude-fable-5-3", Pricing::Rate{10, 50, 1.0}},
        {"claude-fable-5-1", Pricing::Rate{10, 50, 0.25}},
        {"claude-opus-4-20250514", Pricing::Rate{5, 25, 0.5}},
        {"claude-opus-4", Pricing::Rate{5, 25, 0.5}},
        // Dated ids: a date is not a minor version.
        {"claude-fable-5-20260101", Pricing::Rate{10, 50, 1.0}},
        {"claude-mythos-5-10", Pricing::Rate{10, 50, 1.0}},
        {"claude-sonnet-4-20250514", Pricing::Rate{3, 15, 0.3}},
        // A digit right after a prefix is another model.
        {"claude-opus-45", std::nullopt},
        {"claude-3-5-sonnet-20241022", std::nullopt},
        {"Claude-opus-4", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.model);
        EXPECT_EQ(Pricing::rate(c.model), c.rate);
    }
}

TEST(PricingTest, CostFollowsTheFormulaAndFastDoubles) {
    // At 3, 15 and 0.3 dollars per million this is 0.003 for input, 0.0075 for output and 0.003
    // for cache reads. The 2000 five-minute cache writes add 0.0075, which is 1.25 times the input
    // price.
    UsageRecord r{.model = "claude-sonnet-4", .input = 1000, .output = 500, .cacheWrite5m = 2000, .cacheRead = 10000};
    EXPECT_EQ(r.totalTokens(), 13500);
    ASSERT_TRUE(r.cost());
    EXPECT_NEAR(*r.cost(), 0.021, 1e-12);
    r.fast = true;
    EXPECT_NEAR(*r.cost(), 0.042, 1e-12);
    r.cacheWrite1h = 1'000'000; // twice the input price
    // One million tokens at 2 times 3 dollars make 6, and the fast flag, still set, doubles that
    // to 12.
    EXPECT_NEAR(*r.cost(), 0.042 + 12.0, 1e-9);

    EXPECT_EQ(UsageRecord{.model = "claude-opus-4"}.cost(), 0.0) << "zero counts cost 0, not none";
    EXPECT_EQ(UsageRecord{.model = "claude-2"}.cost(), std::nullopt);
}

TEST(PricingTest, TotalTokensSaturate) {
    // The sum would pass the largest 64-bit value by 5, so it has to stop there instead of
    // wrapping to a negative count.
    const UsageRecord r{.model = "claude-opus-4", .input = INT64_MAX, .output = 5};
    EXPECT_EQ(r.totalTokens(), INT64_MAX);
}

TEST(UsageFormatTest, DollarsShowCentsBelowAHundred) {
    const std::pair<double, const char*> cases[] = {{99.994, "$99.99"}, {100, "$100"},    {234.6, "$235"},
                                                    {0, "$0.00"},       {41.2, "$41.20"}, {99.5, "$99.50"}};
    for (const auto& [amount, text] : cases)
        EXPECT_EQ(UsageFormat::dollars(amount), text) << amount;
}
