// Atomic writes: the mode kept, links followed only when asked and only within a folder.

#include "core/common/FileIO.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace fs = std::filesystem;
using namespace ambervale;
using ambervale::testing::TempHome;

TEST(FileIO, AtomicWriteKeepsModeAndWritesThroughSymlinksOnlyWhenAsked) {
    TempHome home;
    fs::path real = home.write("dotfiles/rc", "old");
    ::chmod(real.c_str(), 0640);
    fs::path link = home.path() / ".rc";
    fs::create_symlink(real, link);

    ASSERT_TRUE(writeFileAtomic(link, "new", {.followLinks = true}).ok());
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(home.read("dotfiles/rc"), "new");
    struct stat st {};
    ::stat(real.c_str(), &st);
    EXPECT_EQ(st.st_mode & 07777, 0640u);

    // Followed only to a file of this user inside the home (or the folder given).
    const fs::path outside = ambervale::testing::makeTempDir("av-outside");
    ambervale::testing::spit(outside / "rc", "theirs");
    fs::path away = home.path() / ".away";
    fs::create_symlink(outside / "rc", away);
    auto refused = writeFileAtomic(away, "new", {.followLinks = true});
    ASSERT_FALSE(refused.ok());
    EXPECT_NE(refused.error().message.find("It was left unchanged."), std::string::npos);
    EXPECT_FALSE(writeFileAtomic(link, "new", {.followLinks = true, .linksWithin = home.path() / "elsewhere"}).ok());
    EXPECT_EQ(ambervale::testing::slurp(outside / "rc"), "theirs");

    // By default a link is never followed: the link is replaced by the file, its target untouched
    // (as root, /dev/zero stays a device).
    ASSERT_TRUE(writeFileAtomic(away, "ours").ok());
    EXPECT_FALSE(fs::is_symlink(away));
    EXPECT_EQ(home.read(".away"), "ours");
    EXPECT_EQ(ambervale::testing::slurp(outside / "rc"), "theirs");
    fs::create_symlink("/dev/zero", home.path() / ".zero");
    ASSERT_TRUE(writeFileAtomic(home.path() / ".zero", "ours").ok());
    EXPECT_TRUE(fs::is_character_file("/dev/zero"));
    fs::remove_all(outside);

    fs::path secret = home.path() / "secret.json";
    ASSERT_TRUE(writeFileAtomic(secret, "{}", {.newFileMode = 0600}).ok());
    ::stat(secret.c_str(), &st);
    EXPECT_EQ(st.st_mode & 07777, 0600u);

    // A write that is not flushed to the disk still replaces the file whole and keeps its mode.
    ASSERT_TRUE(writeFileAtomic(secret, "{\"beat\":2}", {.durable = false}).ok());
    EXPECT_EQ(home.read("secret.json"), "{\"beat\":2}");
    ::stat(secret.c_str(), &st);
    EXPECT_EQ(st.st_mode & 07777, 0600u);

    // No temporary files are left behind, and a write into a missing folder fails cleanly.
    EXPECT_FALSE(writeFileAtomic(home.path() / "missing" / "f", "x").ok());
    EXPECT_FALSE(writeFileAtomic(home.path() / "missing" / "f", "x", {.durable = false}).ok());
    for (auto& e : fs::directory_iterator(home.path()))
        EXPECT_EQ(e.path().filename().string().find(".tmp-"), std::string::npos) << e.path();
}
