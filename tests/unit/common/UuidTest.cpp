// Random UUIDs.

#include "core/common/Uuid.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace ambervale;

TEST(Uuid, LowerCaseVersionFour) {
    std::string id = makeUUID();
    EXPECT_TRUE(std::regex_match(id, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
        << id;
    EXPECT_NE(id, makeUUID());
}

TEST(Uuid, UniqueAcrossThreadsAndAForkedChild) {
    // Drawn a pool at a time: hundreds in a row, on several threads, all well formed and distinct.
    const std::regex form("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
    std::vector<std::vector<std::string>> made(4);
    {
        std::vector<std::jthread> threads;
        for (auto& list : made)
            threads.emplace_back([&list] {
                for (int i = 0; i < 300; ++i)
                    list.push_back(makeUUID());
            });
    }
    std::set<std::string> seen;
    for (const auto& list : made)
        for (const auto& id : list) {
            EXPECT_TRUE(std::regex_match(id, form)) << id;
            EXPECT_TRUE(seen.insert(id).second) << id;
        }

    // A child does not repeat what its parent draws next from the bytes it already held.
    (void)makeUUID();
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        const std::string id = makeUUID();
        (void)!::write(fds[1], id.data(), id.size());
        ::_exit(0);
    }
    ::close(fds[1]);
    const std::string mine = makeUUID();
    char theirs[36] = {};
    ASSERT_EQ(::read(fds[0], theirs, sizeof theirs), 36);
    ::close(fds[0]);
    ::waitpid(child, nullptr, 0);
    EXPECT_NE(mine, std::string(theirs, sizeof theirs));
}
