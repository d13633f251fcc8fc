// The typed user settings file: absent, wrong-typed and false values, and writers on many threads.

#include "core/common/Defaults.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using namespace ambervale;
using ambervale::testing::TempHome;

// Three states must stay apart for a boolean setting: no such key, a key holding another type, and
// a key that really holds false.
TEST(Defaults, AbsentWrongTypeAndFalseDiffer) {
    TempHome home;
    fs::path file = home.paths().defaultsFile();
    {
        // Closed before the reads, which go through a new store and so depend on the file alone.
        Defaults d(file);
        ASSERT_TRUE(d.set("off", false).ok());
        ASSERT_TRUE(d.set("text", "false").ok());
    }
    Defaults d(file);
    EXPECT_TRUE(d.boolean("missing").absent());
    EXPECT_TRUE(d.boolean("text").wrongType());
    EXPECT_TRUE(d.boolean("off").present());
    EXPECT_FALSE(d.boolean("off").value);
    // The stored text is not interpreted, so the caller's fallback wins.
    EXPECT_TRUE(d.boolean("text").valueOr(true));
    struct stat st {};
    ::stat(file.c_str(), &st);
    // The settings file must be readable and writable by its owner alone.
    EXPECT_EQ(st.st_mode & 07777, 0600u);
}

TEST(Defaults, UpdatesFromManyThreadsAtOnceAllLand) {
    TempHome home;
    fs::path file = home.paths().defaultsFile();
    // One store is shared by all threads, so update has to make reading, changing and writing back
    // a single step.
    Defaults d(file);
    ASSERT_TRUE(d.set("counts", Json{{"kept", 1}}).ok());
    constexpr int writers = 8;
    constexpr int each = 10;
    std::vector<std::thread> threads;
    for (int w = 0; w < writers; ++w)
        threads.emplace_back([&d, w] {
            for (int i = 0; i < each; ++i)
                (void)d.update("counts", [&](std::optional<Json> stored) {
                    Json counts = stored && stored->is_object() ? *stored : Json::object();
                    // Every update adds a key of its own, from "w0-0" to "w7-9", so a lost update
                    // shows as a missing member.
                    counts["w" + std::to_string(w) + "-" + std::to_string(i)] = i;
                    return counts;
                });
        });
    for (auto& t : threads)
        t.join();
    // 80 added keys and the initial "kept" give 81.
    EXPECT_EQ(d.raw("counts")->size(), std::size_t{writers * each + 1});
    // A store opened afresh must agree with the shared one, which shows that file and memory have
    // not drifted apart.
    EXPECT_EQ(Defaults(file).raw("counts"), d.raw("counts")); // the last write holds them all

    // No value exists under this key yet, so the callback sees nullopt and stores true.
    ASSERT_TRUE(d.update("fresh", [](std::optional<Json> stored) { return Json(!stored.has_value()); }).ok());
    EXPECT_TRUE(d.boolean("fresh").value);
}
