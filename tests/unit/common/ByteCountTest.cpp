/*
 * Checks the text for byte counts at the points where rounding, unit or sign changes, up to both
 * ends of the 64-bit range.
 */
#include "core/common/ByteCount.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

namespace ambervale {
namespace {

TEST(ByteCount, WritesEachUnitLikeTheFileSizeFormatter) {
    // KB has no decimals, MB up to one and larger units up to two, with trailing zeros dropped.
    // Rounding can lift the unit: 999,950,000 is 999.95 MB, rounds to 1,000 MB and is written 1
    // GB.
    const std::vector<std::pair<std::int64_t, const char*>> cases = {
        {0, "Zero KB"},
        {1, "1 byte"},
        {2, "2 bytes"},
        {999, "999 bytes"},
        {1000, "1 KB"},
        {1499, "1 KB"},
        {1500, "2 KB"},
        {999'499, "999 KB"},
        {999'500, "1 MB"}, // rounds to 1,000 KB
        {1'000'000, "1 MB"},
        {1'050'000, "1.1 MB"},
        {4'194'304, "4.2 MB"},
        {4'194'305, "4.2 MB"},
        {536'870'912, "536.9 MB"},
        {999'950'000, "1 GB"},
        {1'234'567'890, "1.23 GB"},
        {2'500'000'000, "2.5 GB"},
        {1'000'000'000'000, "1 TB"},
        {std::numeric_limits<std::int64_t>::max(), "9.22 EB"},
        {-1, "-1 byte"},
        {-4'194'304, "-4.2 MB"},
        {std::numeric_limits<std::int64_t>::min(), "-9.22 EB"},
    };
    for (const auto& [bytes, text] : cases) {
        SCOPED_TRACE(bytes);
        EXPECT_EQ(fileByteCount(bytes), text);
    }
}

} // namespace
} // namespace ambervale
