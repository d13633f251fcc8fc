/*
 * Checks the guards around file access: bounded reads, lock files, two-step writes and the choice
 * of write target. Reads are tried on pipes, devices, folders and oversized files, and must fail
 * with a specific code. Locks are taken several times within one process, with short timeouts, to
 * show when they are held and when freed. The write tests look at the folder and at link targets
 * before and after an operation.
 */
#include "core/common/FileIO.h"
#include "support/TempHome.h"

#include <chrono>
#include <gtest/gtest.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace ambervale;
using namespace std::chrono_literals;
using ambervale::testing::TempHome;

namespace {

// One kind of path that readFile has to refuse. make creates it in the home it is given and
// returns the path to read.
struct HostileFile {
    const char* name;
    std::function<fs::path(const TempHome&)> make;
    const char* code; // the Error::code of readFile
};

} // namespace

TEST(GuardedRead, RefusesWhatIsNotABoundedRegularFileAtOnce) {
    const std::vector<HostileFile> cases{
        {"fifo",
         [](const TempHome& home) {
             fs::path p = home.path() / "pipe";
             // Nobody writes to this pipe, so an ordinary blocking open for reading would hang the
             // test instead of returning an error.
             EXPECT_EQ(::mkfifo(p.c_str(), 0600), 0);
             return p;
         },
         notRegularFileCode},
        {"link to a fifo",
         [](const TempHome& home) {
             fs::path p = home.path() / "pipe2";
             EXPECT_EQ(::mkfifo(p.c_str(), 0600), 0);
             fs::create_symlink(p, home.path() / "to-pipe");
             return home.path() / "to-pipe";
         },
         notRegularFileCode},
        {"link to /dev/zero",
         [](const TempHome& home) {
             // The device yields bytes without end, so a reader that waited for end of file would
             // not finish.
             fs::create_symlink("/dev/zero", home.path() / "zero");
             return home.path() / "zero";
         },
         notRegularFileCode},
        {"folder",
         [](const TempHome& home) {
             fs::create_directories(home.path() / "folder");
             return home.path() / "folder";
         },
         notRegularFileCode},
        {"over the limit", [](const TempHome& home) { return home.write("big", std::string(4097, 'x')); },
         fileTooLargeCode},
        {"missing", [](const TempHome& home) { return home.path() / "nothing"; }, missingFileCode},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new home for each case keeps the files of one from being seen by the next.
        TempHome home;
        const fs::path path = c.make(home);
        // The "big" file holds 4097 bytes, one more than allowed here.
        auto read = readFile(path, {.maxBytes = 4096});
        ASSERT_FALSE(read.ok());
        EXPECT_EQ(read.error().code, c.code);
        // The message must name the path that was asked for, which for a link is the link and not
        // its target.
        EXPECT_NE(read.error().message.find(path.string()), std::string::npos) << read.error().message;
    }
}

TEST(GuardedRead, ReadsRegularFilesLinksToThemAndFilesOfUnknownSize) {
    TempHome home;
    const fs::path file = home.write("settings.json", "{}\n");
    fs::create_symlink(file, home.path() / "link.json");
    EXPECT_EQ(readFile(home.path() / "link.json").valueOr(""), "{}\n");
    // The limit is inclusive: the content is exactly three bytes, two braces and a newline.
    EXPECT_EQ(readFile(file, {.maxBytes = 3}).valueOr(""), "{}\n");
    // /proc reports a size of 0 and is still read, and still bounded.
    EXPECT_TRUE(readFile("/proc/self/status").ok());
    // The bound therefore has to apply to the bytes actually read, as the reported size of 0 would
    // pass a limit of 8.
    EXPECT_EQ(readFile("/proc/self/status", {.maxBytes = 8}).error().code, fileTooLargeCode);
}

TEST(FileLock, ASecondHolderWaitsThenGetsAClearErrorAndTheLockIsFreedWithItsHolder) {
    TempHome home;
    const fs::path lockFile = home.path() / "profiles.json.lock";
    auto first = FileLock::acquire(lockFile, 100ms);
    ASSERT_TRUE(first.ok()) << first.error().message;
    auto started = std::chrono::steady_clock::now();
    // The second attempt comes from the same process and still has to wait, so the lock also
    // excludes holders within one process.
    auto second = FileLock::acquire(lockFile, 200ms);
    ASSERT_FALSE(second.ok());
    // A steady clock is used so that a change of the system time cannot distort the measured wait.
    EXPECT_GE(std::chrono::steady_clock::now() - started, 200ms);
    EXPECT_EQ(second.error().code, lockTimeoutCode);
    EXPECT_NE(second.error().message.find("profiles.json.lock"), std::string::npos) << second.error().message;

    first->release();
    // The lock taken here belongs to a temporary and is freed at the end of the statement.
    EXPECT_TRUE(FileLock::acquire(lockFile, 100ms).ok());
}

TEST(FileLock, AMoveHandsTheLockOnAndAnAssignmentFreesTheLockItReplaces) {
    TempHome home;
    const fs::path aFile = home.path() / "a.lock", bFile = home.path() / "b.lock";
    auto a = FileLock::acquire(aFile, 100ms);
    auto b = FileLock::acquire(bFile, 100ms);
    ASSERT_TRUE(a.ok() && b.ok());
    std::optional<FileLock> holder;
    {
        // The lock passes from a to moved and on to holder. Both sources are left holding nothing,
        // so the end of this block must not free a.lock.
        FileLock moved(std::move(*a));
        EXPECT_FALSE(a->held());
        holder.emplace(std::move(moved));
    }
    EXPECT_TRUE(holder->held());
    EXPECT_FALSE(FileLock::acquire(aFile, 20ms).ok()) << "the moved-from lock must not free the lock";

    *holder = std::move(*b);
    // The assignment above has to free a.lock, which holder held until then, before or while
    // taking over b.lock.
    EXPECT_TRUE(FileLock::acquire(aFile, 20ms).ok());
    EXPECT_FALSE(FileLock::acquire(bFile, 20ms).ok());
    holder.reset();
    EXPECT_TRUE(FileLock::acquire(bFile, 20ms).ok());
}

TEST(FileLock, RefusesALockFileThatIsALinkOrNotAFile) {
    TempHome home;
    // The link leads to a name that does not exist. Opening it with creation allowed would make
    // that file, which the check on "elsewhere" rules out.
    fs::create_symlink(home.path() / "elsewhere", home.path() / "a.lock");
    EXPECT_FALSE(FileLock::acquire(home.path() / "a.lock", 50ms).ok());
    EXPECT_FALSE(fs::exists(home.path() / "elsewhere"));
    fs::create_directories(home.path() / "b.lock");
    EXPECT_FALSE(FileLock::acquire(home.path() / "b.lock", 50ms).ok());
}

TEST(PreparedWrite, NothingChangesUntilCommitAndADiscardLeavesNoTrace) {
    TempHome home;
    const fs::path file = home.write("box/rc", "old");
    {
        // Dropped at the end of the block without a commit, so its destructor has to remove
        // whatever was prepared.
        auto prepared = prepareFileAtomic(file, "new");
        ASSERT_TRUE(prepared.ok());
        EXPECT_EQ(ambervale::testing::slurp(file), "old");
    }
    EXPECT_EQ(ambervale::testing::slurp(file), "old");
    // The folder may hold one entry, rc itself; a leftover temporary file would make it two.
    EXPECT_EQ(std::distance(fs::directory_iterator(file.parent_path()), fs::directory_iterator()), 1);

    auto prepared = prepareFileAtomic(file, "new");
    ASSERT_TRUE(prepared.ok());
    ASSERT_TRUE(prepared->commit().ok());
    EXPECT_EQ(ambervale::testing::slurp(file), "new");
}

TEST(WriteTarget, OnlyTheFileItselfOrALinkToAFileOfTheUserInsideTheRoot) {
    TempHome home;
    // The root is a folder below the temporary home, so "outside" can lie in the same home and
    // still be beyond the permitted area.
    const fs::path root = home.path() / "home";
    fs::create_directories(root);
    const fs::path outside = home.write("outside/rc", "x");
    const fs::path inside = home.write("home/dotfiles/rc", "x");
    fs::create_symlink(outside, root / ".out");
    fs::create_symlink(inside, root / ".in");
    fs::create_symlink(root / "dotfiles/missing", root / ".dangling");
    const fs::path other = home.write("home/.other", "x");
    // Giving a file to another user needs root privileges, so this test stops here when run
    // without them.
    ASSERT_EQ(::chown(other.c_str(), 65534, 65534), 0);

    // A missing file is a valid target and is returned as given. On an error valueOr supplies an
    // empty path, which makes the comparison fail.
    EXPECT_EQ(checkWriteTarget(root / ".absent", root, ::geteuid()).valueOr({}), root / ".absent");
    // For a link the result is the file it leads to, which is where the write must go.
    EXPECT_EQ(checkWriteTarget(root / ".in", root, ::geteuid()).valueOr({}), inside);
    // A link whose target does not exist is still accepted, as the place it names lies inside the
    // root.
    EXPECT_TRUE(checkWriteTarget(root / ".dangling", root, ::geteuid()).ok());
    auto out = checkWriteTarget(root / ".out", root, ::geteuid());
    ASSERT_FALSE(out.ok());
    EXPECT_NE(out.error().message.find("It was left unchanged."), std::string::npos);
    auto foreign = checkWriteTarget(other, root, ::geteuid());
    ASSERT_FALSE(foreign.ok());
    EXPECT_NE(foreign.error().message.find("belongs to another user"), std::string::npos);
}
