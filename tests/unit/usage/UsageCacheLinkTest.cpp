// The usage cache is our own file: a link planted in its place is replaced, never followed.

#include "core/usage/UsageScanner.h"

#include "UsageTestSupport.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <fstream>

using namespace ambervale;
using namespace ambervale::usage;

TEST(UsageCacheLinkTest, ALinkInPlaceOfTheCacheIsReplacedAndItsTargetKept) {
    ambervale::testing::TempHome home;
    const std::filesystem::path cache = home.paths().cachesDir() / "usage.json";
    const std::filesystem::path victim = home.write(".bashrc", "export PATH=/usr/bin\n");
    std::filesystem::create_directories(cache.parent_path());
    // The link leads to a file with other contents, so a write that went through it would show as
    // changed text in .bashrc.
    std::filesystem::create_symlink(victim, cache);
    const std::filesystem::path account = home.path() / ".claude";
    home.write(".claude/projects/p1/s1.jsonl", ambervale::testing::line(ambervale::testing::Row{}));

    UsageScanner scanner(cache);
    // The scan also saves the cache, and that save is what must put a regular file where the link
    // was.
    ASSERT_EQ(scanner.scan({account.string()}).at(account.string()).flattened().size(), 1u);
    EXPECT_FALSE(std::filesystem::is_symlink(cache));
    EXPECT_EQ(ambervale::testing::slurp(victim), "export PATH=/usr/bin\n");
    // Starting over on the replaced file has to give the same single record, neither lost nor
    // doubled.
    UsageScanner restarted(cache);
    EXPECT_EQ(restarted.scan({account.string()}).at(account.string()).flattened().size(), 1u);
}
