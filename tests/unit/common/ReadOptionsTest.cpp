/*
 * Exercises readFile() and openRegularFile() under each ReadOptions setting, and UniqueFd, which
 * holds the descriptors they work with. The files are real ones in a TempHome, plus one from
 * /proc. Refusals are told apart by their error code, so a link or a folder in the way is not
 * confused with a file that is absent or too large.
 */
#include "core/common/FileIO.h"
#include "core/common/UniqueFd.h"
#include "support/TempHome.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace ambervale;
using ambervale::testing::TempHome;

TEST(ReadOptions, ALinkIsFollowedOnlyWhenAsked) {
    TempHome home;
    const fs::path file = home.write("entry.json", "{}");
    fs::create_symlink(file, home.path() / "link.json");
    EXPECT_EQ(readFile(home.path() / "link.json").valueOr(""), "{}");
    // The same link that was just read is refused once following is off, and the message names the
    // link so the user can find it.
    auto refused = readFile(home.path() / "link.json", {.followLinks = false});
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().code, notRegularFileCode);
    EXPECT_NE(refused.error().message.find("link.json"), std::string::npos) << refused.error().message;
    EXPECT_EQ(readFile(file, {.followLinks = false}).valueOr(""), "{}");
    // A path with nothing there keeps its own code even when links are refused.
    EXPECT_EQ(readFile(home.path() / "none", {.followLinks = false}).error().code, missingFileCode);
}

TEST(ReadOptions, FirstBytesOnlyReadsTheStartOfALargerFileAndAllOfASmallerOne) {
    TempHome home;
    const fs::path big = home.write("history.jsonl", std::string(5000, 'a') + "tail");
    // Without firstBytesOnly a file over the limit is an error, not a shortened text; with it, the
    // same limit yields exactly 4096 bytes.
    EXPECT_EQ(readFile(big, {.maxBytes = 4096}).error().code, fileTooLargeCode);
    EXPECT_EQ(readFile(big, {.maxBytes = 4096, .firstBytesOnly = true}).valueOr(""), std::string(4096, 'a'));
    // The limit of 1048576 is above the file's 5000 + 4 bytes, so all of it is read.
    EXPECT_EQ(readFile(big, {.maxBytes = 1 << 20, .firstBytesOnly = true}).valueOr("").size(), 5004u);
    // A file of unknown size is cut at the limit just the same.
    EXPECT_EQ(readFile("/proc/self/status", {.maxBytes = 8, .firstBytesOnly = true}).valueOr("").size(), 8u);
}

TEST(ReadOptions, BeneathAFolderNoPathPassesALinkOrLeavesIt) {
    TempHome home;
    home.write("plugin/a/b.json", "inner");
    home.write("outside.json", "outer");
    fs::create_symlink(home.path() / "outside.json", home.path() / "plugin/link.json");
    fs::create_symlink(home.path() / "plugin/a", home.path() / "plugin/linked-folder");
    // The descriptor must stay open for as long as the options below are used, since they carry
    // only its number.
    UniqueFd folder(::open((home.path() / "plugin").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(folder);
    const ReadOptions beneath{.beneath = folder.get()};
    EXPECT_EQ(readFile("a/b.json", beneath).valueOr(""), "inner");
    // A ".." is fine as long as the path stays inside the folder at each step.
    EXPECT_EQ(readFile("a/../a/b.json", beneath).valueOr(""), "inner");

    struct Case {
        const char* path;
        const char* code;
    };
    // Links are refused both as the last part and on the way, even where linked-folder points back
    // inside. Absolute paths and paths that climb out get the same code, as does a folder. A file
    // used as a folder, as in a/b.json/c, counts as missing.
    const Case refused[] = {
        {"link.json", notRegularFileCode},       {"linked-folder/b.json", notRegularFileCode},
        {"../outside.json", notRegularFileCode}, {"a/../../outside.json", notRegularFileCode},
        {"/etc/hostname", notRegularFileCode},   {"a", notRegularFileCode},
        {"nothing.json", missingFileCode},       {"a/b.json/c", missingFileCode},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.path);
        auto read = readFile(c.path, beneath);
        ASSERT_FALSE(read.ok());
        EXPECT_EQ(read.error().code, c.code) << read.error().message;
    }
}

TEST(ReadOptions, AnOpenedFileComesWithItsStatusAndTheLimitIsCheckedAtTheOpen) {
    TempHome home;
    const fs::path file = home.write("cache.bin", std::string(100, 'x'));
    // The limit is inclusive: 100 bytes pass a limit of 100 and fail one of 99.
    auto opened = openRegularFile(file, {.maxBytes = 100});
    ASSERT_TRUE(opened.ok());
    EXPECT_TRUE(opened->fd);
    EXPECT_EQ(opened->info.st_size, 100);
    EXPECT_TRUE(S_ISREG(opened->info.st_mode));
    EXPECT_EQ(openRegularFile(file, {.maxBytes = 99}).error().code, fileTooLargeCode);
    // With firstBytesOnly the size is no reason to refuse the open.
    EXPECT_TRUE(openRegularFile(file, {.maxBytes = 99, .firstBytesOnly = true}).ok());
    // A plain open of a fifo for reading waits for a writer, and none ever comes here, so the
    // refusal has to arrive without that wait.
    ASSERT_EQ(::mkfifo((home.path() / "fifo").c_str(), 0600), 0);
    EXPECT_EQ(openRegularFile(home.path() / "fifo").error().code, notRegularFileCode);
}

TEST(UniqueFd, ClosesWhatItOwnsOnceAndHandsItOnWhenMoved) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const int readEnd = fds[0];
    {
        UniqueFd a(readEnd);
        UniqueFd b(std::move(a));
        // The source of a move must end up empty, or both objects would close the same number.
        EXPECT_FALSE(a);
        EXPECT_EQ(b.get(), readEnd);
        UniqueFd c;
        c = std::move(b);
        EXPECT_EQ(c.get(), readEnd);
        // F_GETFD works as a probe: it fails with -1 once the descriptor is closed.
        EXPECT_GE(::fcntl(readEnd, F_GETFD), 0);
    }
    EXPECT_EQ(::fcntl(readEnd, F_GETFD), -1); // closed with its last owner

    UniqueFd writer(fds[1]);
    // After release() the caller owns the descriptor; it stays open until reset() hands it back to
    // an owner.
    const int kept = writer.release();
    EXPECT_FALSE(writer);
    EXPECT_GE(::fcntl(kept, F_GETFD), 0);
    writer.reset(kept);
    EXPECT_EQ(writer.close(), 0);
    EXPECT_EQ(::fcntl(kept, F_GETFD), -1);
    EXPECT_EQ(writer.close(), 0); // nothing left to close
}
