#include "core/common/Process.h"

#include <csignal>
#include <gtest/gtest.h>
#include <pthread.h>

using namespace ambervale;

namespace {

void (*pipeDisposition())(int) {
    struct sigaction now {};
    ::sigaction(SIGPIPE, nullptr, &now);
    return now.sa_handler;
}

bool pipeBlocked() {
    sigset_t mask;
    ::pthread_sigmask(SIG_BLOCK, nullptr, &mask);
    return sigismember(&mask, SIGPIPE) == 1;
}

} // namespace

TEST(ProcessInput, AChildThatReadsNoInputCostsTheRestOfItNotTheProgram) {
    // This test program leaves SIGPIPE at its default, which ends a process: the write must hold it
    // back on its own thread and leave the disposition, the mask and nothing pending behind.
    ASSERT_EQ(pipeDisposition(), SIG_DFL);
    ASSERT_FALSE(pipeBlocked());
    const std::string input(1 << 20, 'x'); // more than a pipe holds, so the write meets the closed end
    auto r = runProcess("/bin/sh", {"-c", "exec 0<&-; echo done; exit 3"},
                        {.timeout = std::chrono::seconds(30), .input = input});
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.output, "done\n");
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(pipeDisposition(), SIG_DFL);
    EXPECT_FALSE(pipeBlocked());
    sigset_t pending;
    ::sigpending(&pending);
    EXPECT_EQ(sigismember(&pending, SIGPIPE), 0);
}

TEST(ProcessInput, InputIsReadOutputCollectedAndTheLimitEndsAHungChild) {
    auto echoed = runProcess("/bin/cat", {}, {.input = std::string("line one\nline two\n")});
    EXPECT_EQ(echoed.status, 0);
    EXPECT_EQ(echoed.output, "line one\nline two\n");

    // A child that closes its output but runs on is still held to the limit, and so is its group.
    auto hung = runProcess("/bin/sh", {"-c", "exec >&- 2>&-; sleep 30"}, {.timeout = std::chrono::milliseconds(300)});
    EXPECT_TRUE(hung.timedOut);
    EXPECT_EQ(hung.status, 128 + SIGKILL);

    auto missing = runProcess("/no/such/program", {}, {.input = std::string("x")});
    EXPECT_EQ(missing.status, -1);
    EXPECT_EQ(missing.output.rfind("Could not start /no/such/program: ", 0), 0u) << missing.output;
}
