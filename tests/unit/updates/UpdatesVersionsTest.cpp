/*
 * Checks how two version strings compare and how the bundle folder is found from the path of an
 * executable inside it.
 */
#include "core/updates/Updates.h"
#include "platform/InfoPlist.h"

#include <gtest/gtest.h>

namespace ambervale::updates {
namespace {

TEST(UpdatesIsNewer, ComparesNumbersThenPreReleases) {
    struct Case {
        const char* a;
        const char* b;
        bool newer;
    };
    // The comparison is strict, so equal versions give false in both orders. Parts compare as
    // numbers, which puts 1.10 above 1.9, and a missing part counts as zero, which makes 1.2 equal
    // to 1.2.0.
    const Case cases[] = {
        {"1.10", "1.9", true},       {"1.9", "1.10", false},
        {"1.2", "1.2.0", false},     {"1.2.0", "1.2", false},
        {"2.0-beta", "1.9", true},   {"2.0", "2.0-beta", true},
        {"2.0-beta", "2.0", false},  {"2.0.1", "2.1-beta", false},
        {"2.1-beta", "2.0.1", true}, {"0.1.0", "0.0.0", true},
        {"x", "0", false},           {"1..2", "1.2", false},
        {"3", "2.99.99", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
        EXPECT_EQ(Updates::isNewer(c.a, c.b), c.newer);
    }
}

TEST(UpdatesBundle, TheBundleThatHoldsAnExecutable) {
    using platform::bundleContaining;
    EXPECT_EQ(bundleContaining("/opt/Ambervale.app/Contents/MacOS/Veltrane"),
              std::filesystem::path("/opt/Ambervale.app"));
    EXPECT_EQ(bundleContaining("/usr/bin/Veltrane"), std::nullopt);
    // The layout below the folder matches, but its name lacks the .app ending.
    EXPECT_EQ(bundleContaining("/opt/Ambervale/Contents/MacOS/Veltrane"), std::nullopt);
    EXPECT_EQ(bundleContaining("/build/src/app/Veltrane"), std::nullopt);
}

} // namespace
} // namespace ambervale::updates
