/*
 * Checks LinuxProcessTable against real child processes and the test's own /proc entry. Start
 * ticks are read first, because isRunning takes a pid together with its start time. One test asks
 * the same questions of a child while it lives and again after it is killed and reaped; another
 * watches the running generation while one of two children dies. A killed child stays in /proc as
 * a zombie until it is waited for, so the order of kill, question and reap matters.
 */
#include "platform/linux/LinuxProcessTable.h"
#include "support/Wait.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <set>
#include <spawn.h>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using ambervale::platform::LinuxProcessTable;

// Gives back -1 when the spawn fails, which callers catch with ASSERT_GT(pid, 0). The caller owns
// the child and must finish it with endAndReap.
pid_t spawnSleeper() {
    pid_t pid = -1;
    std::vector<char*> argv = {const_cast<char*>("/bin/sleep"), const_cast<char*>("600"), nullptr};
    // The value holds a second '=', so a reader must split at the first one: name AMBERVALE_PROBE,
    // value "one=two". Being the sole variable, it lets the test compare the whole environment.
    std::vector<char*> envp = {const_cast<char*>("AMBERVALE_PROBE=one=two"), nullptr};
    if (::posix_spawn(&pid, "/bin/sleep", nullptr, nullptr, argv.data(), envp.data()) != 0)
        return -1;
    return pid;
}

// SIGKILL cannot be caught, so the blocking wait ends soon. Once it returns, the pid has left
// /proc.
void endAndReap(pid_t pid) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
}

TEST(LinuxProcessTable, AnswersForALiveProcessAndNothingForAnEndedOne) {
    LinuxProcessTable table;
    const pid_t child = spawnSleeper();
    ASSERT_GT(child, 0);
    // Give exec a moment, so the executable is sleep's and not ours.
    for (int i = 0; i < 100 && table.executablePath(child) != fs::path("/usr/bin/sleep") &&
                    table.executablePath(child) != fs::path("/bin/sleep");
         ++i)
        ::usleep(10'000);

    const auto ticks = table.startTicks(child);
    ASSERT_TRUE(ticks);
    EXPECT_TRUE(table.isAlive(child));
    EXPECT_TRUE(table.isRunning(child, *ticks));
    EXPECT_TRUE(table.isRunning(child, *ticks)) << "asked again, answered from the pidfd";
    EXPECT_FALSE(table.isRunning(child, *ticks + 1)) << "another start time: a reused pid";
    EXPECT_TRUE(table.isRunning(child, *ticks));
    EXPECT_EQ(table.environment(child).value_or(std::map<std::string, std::string>{}),
              (std::map<std::string, std::string>{{"AMBERVALE_PROBE", "one=two"}}));
    const auto pids = table.processIDs();
    // A binary search needs sorted input, so processIDs has to return pids in ascending order.
    EXPECT_TRUE(std::binary_search(pids.begin(), pids.end(), child));
    EXPECT_TRUE(std::binary_search(pids.begin(), pids.end(), ::getpid()));

    endAndReap(child);
    EXPECT_FALSE(table.isAlive(child));
    EXPECT_FALSE(table.isRunning(child, *ticks));
    EXPECT_EQ(table.startTicks(child), std::nullopt);
    EXPECT_EQ(table.executablePath(child), std::nullopt);
    EXPECT_EQ(table.environment(child), std::nullopt);
    // To kill(2), 0 means the caller's own process group and -5 means group 5, so neither may pass
    // for a single process.
    for (std::int32_t pid : {0, -5}) {
        EXPECT_FALSE(table.isAlive(pid));
        EXPECT_FALSE(table.isRunning(pid, 1));
        EXPECT_EQ(table.startTicks(pid), std::nullopt);
    }
}

TEST(LinuxProcessTable, TheRunningGenerationMovesWhenAKeptProcessEndsAndOnlyThen) {
    LinuxProcessTable table;
    const pid_t first = spawnSleeper();
    const pid_t second = spawnSleeper();
    ASSERT_GT(first, 0);
    ASSERT_GT(second, 0);
    const auto firstTicks = table.startTicks(first);
    const auto secondTicks = table.startTicks(second);
    ASSERT_TRUE(firstTicks && secondTicks);
    // Both children are asked about before the generation is read, so both are already known to
    // the table at the baseline.
    ASSERT_TRUE(table.isRunning(first, *firstTicks));
    ASSERT_TRUE(table.isRunning(second, *secondTicks));

    const auto kept = table.runningGeneration();
    EXPECT_EQ(table.runningGeneration(), kept) << "nothing ended: earlier answers still hold";
    EXPECT_TRUE(table.isRunning(second, *secondTicks));
    EXPECT_EQ(table.runningGeneration(), kept) << "asking about a kept process changes nothing";

    ::kill(first, SIGKILL); // not reaped yet: a zombie has ended too
    EXPECT_TRUE(
        ambervale::testing::waitUntil([&] { return table.runningGeneration() != kept; }, std::chrono::seconds(5)));
    EXPECT_FALSE(table.isRunning(first, *firstTicks));
    EXPECT_TRUE(table.isRunning(second, *secondTicks));
    const auto after = table.runningGeneration();
    EXPECT_EQ(table.runningGeneration(), after) << "the ending is counted once";

    // The first child is already a zombie here; the second SIGKILL does nothing to it and the wait
    // reaps it.
    endAndReap(first);
    endAndReap(second);
}

TEST(LinuxProcessTable, StartTicksAreTheStatFieldEvenWithParenthesesInTheName) {
    LinuxProcessTable table;
    std::ifstream stat("/proc/self/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), {});
    // The name in field 2 may itself contain spaces and parentheses, so the cut is made at the
    // last ')'. Skipping it and the space after it leaves the text starting at field 3.
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    // Each turn overwrites the field, so after 20 reads, from 3 to 22, it holds field 22, the
    // start time.
    for (int i = 3; i <= 22; ++i)
        fields >> field;
    EXPECT_EQ(table.startTicks(::getpid()), std::stoull(field));
}

} // namespace
