#include "core/common/Process.h"

#include "support/TempHome.h"

#include <gtest/gtest.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace ambervale;
using ambervale::testing::TempHome;

TEST(Process, StatusOutputAndTimeLimit) {
    auto r = runProcess("/bin/sh", {"-c", "echo out; echo err >&2; exit 3"});
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.output, "out\nerr\n");

    auto missing = runProcess("/no/such/program", {});
    EXPECT_EQ(missing.status, -1);
    EXPECT_FALSE(missing.output.empty());

    TempHome home;
    fs::path marker = home.path() / "grandchild-alive";
    auto slow = runProcess("/bin/sh", {"-c", "(sleep 1; touch '" + marker.string() + "') & sleep 30"},
                           {.timeout = std::chrono::milliseconds(300)});
    EXPECT_TRUE(slow.timedOut);
    ::usleep(1'500'000);
    EXPECT_FALSE(fs::exists(marker)) << "the time limit must end the grandchild too";
}
