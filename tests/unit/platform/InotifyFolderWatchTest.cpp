/*
 * Drives one watch over a real temporary folder: adds it, creates and renames a file inside,
 * deletes the folder and adds it again. Changes are collected by calling takeChanges, so each
 * check depends on the file operations done just before it.
 */
#include "platform/linux/InotifyFolderWatch.h"
#include "support/TempHome.h"

#include <fstream>
#include <gtest/gtest.h>
#include <set>

namespace {

namespace fs = std::filesystem;
using ambervale::platform::InotifyFolderWatch;

TEST(InotifyFolderWatch, ReportsNamesThatChangeAndAFolderThatGoes) {
    ambervale::testing::TempHome home;
    const fs::path folder = home.path() / "sessions";
    fs::create_directories(folder);
    auto watch = InotifyFolderWatch::create();
    ASSERT_TRUE(watch);
    EXPECT_FALSE(watch->add(home.path() / "missing"));
    ASSERT_TRUE(watch->add(folder));
    EXPECT_TRUE(watch->isWatching(folder));
    EXPECT_TRUE(watch->takeChanges().names.empty());

    std::ofstream(folder / "1.json") << "{}";
    fs::rename(folder / "1.json", folder / "2.json");
    auto changes = watch->takeChanges();
    std::set<std::string> names;
    // Gathered in a set because one name may be reported more than once: 1.json is created,
    // written and renamed away.
    for (const auto& [where, name] : changes.names) {
        EXPECT_EQ(where, folder);
        names.insert(name);
    }
    EXPECT_EQ(names, (std::set<std::string>{"1.json", "2.json"}));

    fs::remove_all(folder);
    changes = watch->takeChanges();
    EXPECT_EQ(changes.lost, std::vector<fs::path>{folder});
    EXPECT_FALSE(watch->isWatching(folder));
    fs::create_directories(folder);
    EXPECT_TRUE(watch->add(folder)) << "a folder that is back can be watched again";
}

} // namespace
