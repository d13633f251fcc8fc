/*
 * Runs small shell scripts through runProcess and checks what comes back: exit status, collected
 * output and what the time limit does. The default text mode merges standard error into the output
 * and repairs invalid UTF-8, while raw mode keeps the exact bytes of standard output and can send
 * them to a file instead of memory.
 */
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
    // The subshell would create the marker after 1 second, but the limit is 300 ms. Sleeping 1.5
    // seconds after the call passes that moment, so a missing marker means the grandchild was
    // ended and not merely still waiting.
    auto slow = runProcess("/bin/sh", {"-c", "(sleep 1; touch '" + marker.string() + "') & sleep 30"},
                           {.timeout = std::chrono::milliseconds(300)});
    EXPECT_TRUE(slow.timedOut);
    ::usleep(1'500'000);
    EXPECT_FALSE(fs::exists(marker)) << "the time limit must end the grandchild too";
}

TEST(Process, RawModeKeepsStandardOutputBytesAndDropsErrors) {
    // Invalid UTF-8 and NUL bytes, as in a binary patch or a NUL-separated list of names.
    const std::string script = "printf 'a\\377\\000b\\0'; echo noise >&2; exit 0";
    auto text = runProcess("/bin/sh", {"-c", script});
    EXPECT_NE(text.output.find("noise"), std::string::npos);
    EXPECT_EQ(text.output.find('\xff'), std::string::npos) << "text mode repairs UTF-8";

    auto raw = runProcess("/bin/sh", {"-c", script}, {.rawOutput = true});
    EXPECT_EQ(raw.status, 0);
    // The length 5 is given because the bytes a, 0xff, NUL, b, NUL would otherwise be cut at the
    // first NUL.
    EXPECT_EQ(raw.output, std::string("a\xff\0b\0", 5));

    TempHome home;
    const fs::path file = home.path() / "out.bin";
    auto toFile = runProcess("/bin/sh", {"-c", script}, {.rawOutput = true, .outputFile = file});
    EXPECT_EQ(toFile.status, 0);
    EXPECT_TRUE(toFile.output.empty());
    EXPECT_EQ(ambervale::testing::slurp(file), std::string("a\xff\0b\0", 5));
    EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);

    // A link at the output path is never written through.
    const fs::path target = home.write("target", "keep");
    fs::create_symlink(target, home.path() / "link");
    auto refused = runProcess("/bin/sh", {"-c", script}, {.rawOutput = true, .outputFile = home.path() / "link"});
    EXPECT_EQ(refused.status, -1);
    EXPECT_EQ(ambervale::testing::slurp(target), "keep");
}
