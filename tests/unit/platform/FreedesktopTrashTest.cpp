/*
 * Moves real files into Trash folders laid out as files/ and info/, and checks both the moved item
 * and the record of where it came from. The home Trash is tested first: naming, permissions,
 * refusals and putting back. Then a folder posing as a second volume shows how a Trash on that
 * volume is chosen, and a last test uses a real second file system if one is there. A refused move
 * must leave the item in place, so those tests look at the source as well as the error.
 */
#include "platform/linux/FreedesktopTrash.h"

#include "core/common/FileIO.h"
#include "support/ManualClock.h"
#include "support/TempHome.h"

#include <algorithm>
#include <climits>
#include <ctime>
#include <functional>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace ambervale;
using namespace ambervale::platform;
using ambervale::testing::slurp;
using ambervale::testing::spit;
using ambervale::testing::TempHome;

namespace {

// Uses lstat, so a link is judged itself and not its target. The mask keeps the set-id and sticky
// bits along with the permissions.
mode_t modeOf(const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

TrashInfo infoOf(const TrashedItem& item) {
    auto info = TrashInfo::parse(slurp(FreedesktopTrash::infoFileFor(item.trashedPath)));
    EXPECT_TRUE(info.has_value());
    // A missing or unreadable record has already failed the check above; the empty value lets the
    // test go on without reading an empty optional.
    return info.value_or(TrashInfo{});
}

// What a file manager does to put an item back: read its info file and rename it home.
void restore(const TrashedItem& item, const fs::path& top = {}) {
    TrashInfo info = infoOf(item);
    // The home Trash records absolute paths, while a volume's Trash records paths relative to the
    // volume's top folder, which the caller must then supply.
    fs::path back = top.empty() ? fs::path(info.path) : top / info.path;
    fs::rename(item.trashedPath, back);
    fs::remove(FreedesktopTrash::infoFileFor(item.trashedPath));
}

// Members are built in this order: the Trash needs the folder, which comes from the temporary
// home, and it holds a pointer to the clock, so both must exist before it and outlive it.
class HomeTrashTest : public ::testing::Test {
protected:
    TempHome home;
    // A fixed time, so the deletion date in the record can be worked out exactly.
    ManualClock clock{fromEpochSeconds(1'790'000'000.0)};
    fs::path trashFolder = FreedesktopTrash::homeTrashFolder(home.paths());
    FreedesktopTrash trash{{trashFolder, ::getuid(), &clock, {}}};
};

} // namespace

TEST(TrashLocation, FollowsTheDataHome) {
    struct Case {
        const char* name;
        Environment env;
        const char* trash;
    } cases[] = {
        {"unset", {{"HOME", "/h"}}, "/h/.local/share/Trash"},
        {"absolute", {{"HOME", "/h"}, {"XDG_DATA_HOME", "/x/data"}}, "/x/data/Trash"},
        {"relative", {{"HOME", "/h"}, {"XDG_DATA_HOME", "data"}}, "/h/.local/share/Trash"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(FreedesktopTrash::homeTrashFolder(Paths::fromEnvironment(c.env)), c.trash);
    }
    EXPECT_EQ(FreedesktopTrash::homeTrashFolder(Paths::forHome("/t")), "/t/.local/share/Trash");
}

TEST(TrashInfoFormat, RoundTripsAwkwardPathsOnOneLineEach) {
    for (std::string path : {"/home/u/plain", "/home/u/with space/and%percent", "/home/u/Café ü", "/home/u/new\nline",
                             "relative/inside/volume", "/a/#hash?q=1&x"}) {
        SCOPED_TRACE(path);
        TrashInfo info{path, "2026-12-22T07:01:02"};
        std::string text = info.format();
        EXPECT_TRUE(text.starts_with("[Trash Info]\nPath="));
        // One line end each for the group header, the path and the date. The path with a newline
        // in it would make four if it were not encoded.
        EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 3);
        auto back = TrashInfo::parse(text);
        ASSERT_TRUE(back.has_value());
        EXPECT_EQ(back->path, path);
        EXPECT_EQ(back->deletionDate, "2026-12-22T07:01:02");
    }
    // The slash is kept, the space becomes %20, and é becomes its two UTF-8 bytes, C3 and A9.
    EXPECT_EQ(encodeTrashPath("/a b/é"), "/a%20b/%C3%A9");
    EXPECT_EQ(decodeTrashPath("/a%2"), "/a%2"); // a cut-off escape stays as it is
}

TEST(TrashInfoFormat, ReadsOnlyItsOwnGroup) {
    // The first Path belongs to another group and must be passed over. The lines end in CR LF, and
    // the CR may not end up in the values.
    auto info = TrashInfo::parse("# note\r\n[Other]\r\nPath=/wrong\r\n[Trash Info]\r\nPath=/right%20one\r\n"
                                 "DeletionDate=2026-01-02T03:04:05\r\n");
    ASSERT_TRUE(info.has_value());
    EXPECT_EQ(info->path, "/right one");
    EXPECT_EQ(info->deletionDate, "2026-01-02T03:04:05");
    // A record without a path cannot say where the item belongs, so it is no record at all.
    EXPECT_FALSE(TrashInfo::parse("[Trash Info]\nDeletionDate=2026-01-02T03:04:05\n").has_value());
    EXPECT_FALSE(TrashInfo::parse("Path=/no/group\n").has_value());
}

TEST_F(HomeTrashTest, MovesFilesAndFoldersWithARecordOfWhereTheyWere) {
    fs::path file = home.write("notes.txt", "keep me");
    home.write("project/src/main.c", "int main;");
    fs::path folder = home.path() / "project";

    auto movedFile = trash.moveToTrash(file);
    ASSERT_TRUE(movedFile.ok()) << movedFile.error().message;
    // With the slash left on, the last component of the path would be empty and give no name to
    // store the folder under.
    auto movedFolder = trash.moveToTrash(folder.string() + "/"); // a trailing slash names the folder
    ASSERT_TRUE(movedFolder.ok()) << movedFolder.error().message;

    EXPECT_FALSE(fs::exists(file));
    EXPECT_FALSE(fs::exists(folder));
    EXPECT_EQ(movedFile->trashedPath, trashFolder / "files" / "notes.txt");
    EXPECT_EQ(movedFolder->trashedPath, trashFolder / "files" / "project");
    EXPECT_EQ(slurp(movedFolder->trashedPath / "src" / "main.c"), "int main;");

    TrashInfo info = infoOf(*movedFile);
    EXPECT_EQ(info.path, file.string());
    // The date is recorded in local time, so the expected text is worked out through the machine's
    // own time zone and holds wherever the test runs.
    std::time_t t = std::chrono::system_clock::to_time_t(clock.now());
    std::tm local{};
    ::localtime_r(&t, &local);
    char expected[32];
    std::strftime(expected, sizeof expected, "%Y-%m-%dT%H:%M:%S", &local);
    EXPECT_EQ(info.deletionDate, expected);

    // Names and former places of deleted items are private, so the folders are open to their owner
    // alone, and so is the info file.
    EXPECT_EQ(modeOf(trashFolder / "files"), 0700u);
    EXPECT_EQ(modeOf(trashFolder / "info"), 0700u);
    EXPECT_EQ(modeOf(FreedesktopTrash::infoFileFor(movedFile->trashedPath)), 0600u);

    // Restoring from the record alone shows that it holds enough for another program to undo the
    // move.
    restore(*movedFile);
    restore(*movedFolder);
    EXPECT_EQ(home.read("notes.txt"), "keep me");
    EXPECT_EQ(home.read("project/src/main.c"), "int main;");
}

TEST_F(HomeTrashTest, GivesEveryItemOfTheSameNameItsOwnPlace) {
    // A leftover item without an info file must not be replaced either.
    home.write(".local/share/Trash/files/draft.3", "orphan");
    std::vector<TrashedItem> moved;
    for (const char* contents : {"first", "second", "third"}) {
        // The previous move freed the path, so the same name can be written again with new
        // contents.
        fs::path file = home.write("draft", contents);
        auto item = trash.moveToTrash(file);
        ASSERT_TRUE(item.ok()) << item.error().message;
        moved.push_back(*item);
    }
    ASSERT_EQ(moved.size(), 3u);
    EXPECT_EQ(moved[0].trashedPath.filename(), "draft");
    EXPECT_EQ(moved[1].trashedPath.filename(), "draft.2");
    // The second item took draft.2. For the third, draft.3 is taken by the leftover although no
    // info file claims it, so the number moves on to 4.
    EXPECT_EQ(moved[2].trashedPath.filename(), "draft.4");
    EXPECT_EQ(slurp(moved[0].trashedPath), "first");
    EXPECT_EQ(slurp(moved[1].trashedPath), "second");
    EXPECT_EQ(slurp(moved[2].trashedPath), "third");
    EXPECT_EQ(home.read(".local/share/Trash/files/draft.3"), "orphan");
    for (const auto& item : moved)
        EXPECT_EQ(infoOf(item).path, (home.path() / "draft").string());
}

TEST_F(HomeTrashTest, KeepsNamesThatWouldNotFitAndNamesWithNewlines) {
    // 250 characters fit as a file name, but the info file adds the ending .trashinfo: 250 + 10 =
    // 260, over the Linux limit of 255. The stored name has to be shortened.
    std::string longName(250, 'n');
    for (const std::string& name : {longName, std::string("two\nlines")}) {
        // Traces the length, as one name is very long and the other contains a newline.
        SCOPED_TRACE(name.size());
        fs::path file = home.write(name, "x");
        auto item = trash.moveToTrash(file);
        ASSERT_TRUE(item.ok()) << item.error().message;
        EXPECT_LE(FreedesktopTrash::infoFileFor(item->trashedPath).filename().string().size(), size_t{NAME_MAX});
        // Shortening affects just the name inside the Trash; the record still has the full path,
        // so the item can go back under its own name.
        EXPECT_EQ(infoOf(*item).path, file.string());
    }
}

TEST_F(HomeTrashTest, MovesALinkNotWhatItPointsTo) {
    fs::path target = home.write("real/data", "precious");
    fs::path link = home.path() / "shortcut";
    fs::create_directory_symlink(home.path() / "real", link);

    auto item = trash.moveToTrash(link);
    ASSERT_TRUE(item.ok()) << item.error().message;
    EXPECT_TRUE(fs::is_symlink(item->trashedPath));
    // symlink_status does not follow the link, so this proves that the link itself is gone and not
    // merely that its target cannot be reached.
    EXPECT_FALSE(fs::exists(fs::symlink_status(link)));
    EXPECT_EQ(slurp(target), "precious");
}

TEST_F(HomeTrashTest, RefusesWhatCannotGoAndLeavesItInPlace) {
    home.write(".local/share/keep", "x");
    struct Case {
        const char* name;
        fs::path item;
        const char* reason;
    } cases[] = {
        {"missing", home.path() / "nothing-here", "No such file or directory"},
        {"root", "/", "does not name a file or folder"},
        {"dot-dot", home.path() / "a" / "..", "does not name a file or folder plainly"},
        {"holds the trash", home.path() / ".local", "the Trash itself lies inside it"},
        {"is the trash", trashFolder, "the Trash itself lies inside it"},
    };
    // The Trash must exist, or the last two cases could fail as missing items instead of for the
    // reason they name.
    fs::create_directories(trashFolder);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto result = trash.moveToTrash(c.item);
        ASSERT_FALSE(result.ok());
        // The start of the message is shared by the refusals, and the reason follows it.
        EXPECT_NE(result.error().message.find("to the Trash: "), std::string::npos) << result.error().message;
        EXPECT_NE(result.error().message.find(c.reason), std::string::npos) << result.error().message;
    }
    // Refusing .local must not have moved parts of it before the Trash was found inside.
    EXPECT_EQ(home.read(".local/share/keep"), "x");
    EXPECT_TRUE(fs::is_directory(trashFolder));
}

// A home Trash that leads elsewhere, or that another user owns, could hand the items (and where they
// came from) to someone else: nothing is moved.
TEST_F(HomeTrashTest, RefusesAHomeTrashThatIsALinkOrNotTheUsers) {
    const fs::path elsewhere = home.path() / "elsewhere";
    struct Case {
        const char* name;
        std::function<void()> prepare;
        const char* reason;
    } cases[] = {
        {"the Trash a link", [&] { fs::create_symlink(elsewhere, trashFolder); }, "is a link"},
        {"files/ a link",
         [&] {
             fs::create_directories(trashFolder);
             fs::create_symlink(elsewhere, trashFolder / "files");
         },
         "is a link"},
        {"info/ a link",
         [&] {
             // A real files/ folder comes first, so that the link at info/ is the one thing left
             // to refuse.
             fs::create_directories(trashFolder / "files");
             fs::create_symlink(elsewhere, trashFolder / "info");
         },
         "is a link"},
        {"the Trash another user's",
         [&] {
             fs::create_directories(trashFolder);
             // Giving a folder to another user needs root privileges on Linux. The id just has to
             // differ from the one the Trash was built with.
             ASSERT_EQ(::chown(trashFolder.c_str(), 65534, 65534), 0);
         },
         "belongs to another user"},
        {"files/ another user's",
         [&] {
             fs::create_directories(trashFolder / "files");
             ASSERT_EQ(::chown((trashFolder / "files").c_str(), 65534, 65534), 0);
         },
         "belongs to another user"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the links and foreign folders of the case before. remove_all on a link deletes
        // the link and not what it points to.
        fs::remove_all(trashFolder);
        fs::remove_all(elsewhere);
        fs::create_directories(elsewhere);
        c.prepare();
        const fs::path item = home.write("doomed", "x");
        auto result = trash.moveToTrash(item);
        ASSERT_FALSE(result.ok());
        EXPECT_NE(result.error().message.find(c.reason), std::string::npos) << result.error().message;
        EXPECT_EQ(slurp(item), "x");
        // Neither the item nor its info file may have been written through the link.
        EXPECT_TRUE(fs::is_empty(elsewhere));
    }
}

// A refusal over one of the Trash's folders makes none of the others first.
TEST_F(HomeTrashTest, ARefusedTrashLeavesNoFoldersBehind) {
    const fs::path elsewhere = home.path() / "elsewhere";
    struct Case {
        const char* name;
        std::function<void()> prepare;
    } cases[] = {
        {"info/ a link", [&] { fs::create_symlink(elsewhere, trashFolder / "info"); }},
        {"info/ a file", [&] { spit(trashFolder / "info", "x"); }},
        {"info/ another user's",
         [&] {
             fs::create_directory(trashFolder / "info");
             ASSERT_EQ(::chown((trashFolder / "info").c_str(), 65534, 65534), 0);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(trashFolder);
        fs::remove_all(elsewhere);
        fs::create_directories(elsewhere);
        // Unlike in the test above, the Trash folder exists before each case, and what is wrong is
        // its info/ folder.
        fs::create_directories(trashFolder);
        c.prepare();
        const fs::path item = home.write("doomed", "x");
        ASSERT_FALSE(trash.moveToTrash(item).ok());
        // Files/ would be the natural folder to make first, so its absence shows that info/ was
        // checked before anything was created. symlink_status counts a dangling link as present
        // too.
        EXPECT_FALSE(fs::exists(fs::symlink_status(trashFolder / "files")));
        EXPECT_EQ(slurp(item), "x");
    }
}

TEST_F(HomeTrashTest, PutBackUndoesAMoveAndNeverReplacesWhatTookThePlace) {
    const fs::path item = home.write("folder/file", "x");
    auto moved = trash.moveToTrash(item.parent_path());
    ASSERT_TRUE(moved.ok()) << moved.error().message;
    ASSERT_TRUE(trash.putBack(*moved).ok());
    EXPECT_EQ(slurp(item), "x");
    // Putting an item back also removes its record; one left behind would describe an item that is
    // no longer in the Trash.
    EXPECT_TRUE(fs::is_empty(trashFolder / "info"));
    EXPECT_TRUE(fs::is_empty(trashFolder / "files"));

    moved = trash.moveToTrash(item);
    ASSERT_TRUE(moved.ok());
    // Something new now stands at the original path. putBack must fail without touching it, and
    // the trashed copy must stay where it is so that neither version is lost.
    spit(item, "new");
    EXPECT_FALSE(trash.putBack(*moved).ok());
    EXPECT_EQ(slurp(item), "new");
    EXPECT_EQ(slurp(moved->trashedPath), "x");
}

// Another volume, stood in by a folder that the volume look-up reports as a file system of its own.
class VolumeTrashTest : public ::testing::Test {
protected:
    TempHome home;
    // Lies inside the temporary home, so it is really on the same file system and renames work as
    // usual; just the look-up below claims otherwise.
    fs::path volume = home.path() / "volume";
    uid_t uid = ::getuid();
    // The look-up captures the fixture and reads the volume path when it is called. No clock is
    // passed, as the tests on volumes do not check the date.
    FreedesktopTrash trash{{FreedesktopTrash::homeTrashFolder(home.paths()), uid, nullptr,
                            [this](const fs::path& p) -> Result<TrashVolume> {
                                // The real device number is needed to make one that differs from
                                // it, so a failed look-up is passed on as it is.
                                auto real = FreedesktopTrash::realVolumeOf(p);
                                if (!real)
                                    return real;
                                std::string text = p.string();
                                std::string top = volume.string();
                                // The slash in the prefix stops a neighbour such as volume2 from
                                // counting as part of the volume. Matching paths get the real
                                // device plus one, which makes them look foreign to the home
                                // Trash.
                                if (text == top || text.starts_with(top + "/"))
                                    return TrashVolume{real->device + 1, volume};
                                return real;
                            }}};

    void SetUp() override { fs::create_directories(volume); }
};

TEST_F(VolumeTrashTest, UsesTheVolumesOwnTrashWithAPathRelativeToItsTop) {
    fs::path file = home.write("volume/photos/cat.png", "meow");
    auto item = trash.moveToTrash(file);
    ASSERT_TRUE(item.ok()) << item.error().message;

    // Without a shared .Trash folder, the volume gets a folder named after the user's id.
    fs::path own = volume / (".Trash-" + std::to_string(uid));
    EXPECT_EQ(item->trashedPath, own / "files" / "cat.png");
    EXPECT_EQ(modeOf(own), 0700u);
    // Relative to the volume's top, so the record still holds when the volume is mounted somewhere
    // else.
    EXPECT_EQ(infoOf(*item).path, "photos/cat.png");
    // The home Trash must not even be created for an item that stays on its own volume.
    EXPECT_FALSE(fs::exists(FreedesktopTrash::homeTrashFolder(home.paths())));

    restore(*item, volume);
    EXPECT_EQ(home.read("volume/photos/cat.png"), "meow");
}

TEST_F(VolumeTrashTest, ChoosesBetweenTheSharedTrashAndItsOwn) {
    const std::string user = std::to_string(uid);
    struct Case {
        const char* name;
        std::function<void()> prepare;
        fs::path expected; // the trash folder used, relative to the volume
    } cases[] = {
        {"sticky shared trash",
         [&] {
             // The sticky bit stops users from removing each other's entries in a folder that
             // everyone may write to. The mode is set in a separate step because create_directory
             // takes none and the umask would cut it.
             fs::create_directory(volume / ".Trash");
             ::chmod((volume / ".Trash").c_str(), 01777);
         },
         fs::path(".Trash") / user},
        {"shared trash without the sticky bit",
         [&] {
             // The same folder with just the sticky bit missing: it is passed over, and the move
             // still succeeds through the user's own folder.
             fs::create_directory(volume / ".Trash");
             ::chmod((volume / ".Trash").c_str(), 0777);
         },
         ".Trash-" + user},
        {"shared trash is a link",
         [&] {
             fs::create_directory(volume / "elsewhere");
             ::chmod((volume / "elsewhere").c_str(), 01777);
             // The target has the right mode, so it is the link alone that rules this shared
             // folder out.
             fs::create_directory_symlink(volume / "elsewhere", volume / ".Trash");
         },
         ".Trash-" + user},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(volume);
        fs::create_directories(volume);
        c.prepare();
        fs::path file = home.write("volume/item", "x");
        auto item = trash.moveToTrash(file);
        ASSERT_TRUE(item.ok()) << item.error().message;
        // With the shared folder the item lands in .Trash/<uid>/files, otherwise in
        // .Trash-<uid>/files.
        EXPECT_EQ(item->trashedPath, volume / c.expected / "files" / "item");
    }
}

TEST_F(VolumeTrashTest, RefusesAnOwnTrashThatIsALinkAndTheVolumesTop) {
    fs::create_directories(home.path() / "decoy");
    // A link sits exactly where the user's own Trash would be made, and with no shared folder
    // there is no other place on the volume to turn to.
    fs::create_directory_symlink(home.path() / "decoy", volume / (".Trash-" + std::to_string(uid)));
    fs::path file = home.write("volume/item", "x");

    auto linked = trash.moveToTrash(file);
    ASSERT_FALSE(linked.ok());
    EXPECT_NE(linked.error().message.find("no usable Trash on the volume"), std::string::npos);
    EXPECT_EQ(home.read("volume/item"), "x");
    // Nothing was written through the link before the move was refused.
    EXPECT_TRUE(fs::is_empty(home.path() / "decoy"));

    // The volume's Trash would lie inside the folder being moved, so the top folder itself cannot
    // go.
    auto top = trash.moveToTrash(volume);
    ASSERT_FALSE(top.ok());
    EXPECT_NE(top.error().message.find("top folder of its volume"), std::string::npos);
    EXPECT_TRUE(fs::exists(file));
}

// A real second file system, when this machine has one beside /tmp.
TEST(RealVolumeTrash, RenamesWithinTheOtherFileSystem) {
    TempHome home;
    struct stat tmp {
    }, shm{};
    // Skips unless /dev/shm exists, can be written to and has another device number than the
    // temporary home; on one and the same file system the home Trash would be used.
    if (::stat("/dev/shm", &shm) != 0 || ::stat(home.path().c_str(), &tmp) != 0 || tmp.st_dev == shm.st_dev ||
        ::access("/dev/shm", W_OK) != 0)
        GTEST_SKIP() << "no second writable file system at /dev/shm";
    // mkdtemp writes the chosen name over the X characters, so this has to be an array that can be
    // changed.
    char pattern[] = "/dev/shm/avtrash-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    fs::path folder = pattern;
    spit(folder / "item", "on tmpfs");

    const fs::path volumeTrash = "/dev/shm/.Trash-" + std::to_string(::getuid());
    // Noted before the move, because afterwards a Trash made by this test could not be told from
    // one that was already there.
    const bool hadTrash = fs::exists(volumeTrash);
    // Built without options, so the volume look-up is the real one.
    FreedesktopTrash trash;
    auto item = trash.moveToTrash(folder / "item");
    ASSERT_TRUE(item.ok()) << item.error().message;
    // Three steps up from the item: files, then the user's Trash folder, then the top of the file
    // system.
    EXPECT_EQ(item->trashedPath.parent_path().parent_path().parent_path(), "/dev/shm");
    EXPECT_EQ(infoOf(*item).path, (folder.lexically_relative("/dev/shm") / "item").string());
    EXPECT_FALSE(fs::exists(FreedesktopTrash::homeTrashFolder(home.paths())));

    // The temporary home does not cover /dev/shm, so the item, its record and the folder have to
    // be removed by hand.
    fs::remove(item->trashedPath);
    fs::remove(FreedesktopTrash::infoFileFor(item->trashedPath));
    fs::remove_all(folder);
    if (!hadTrash) {
        std::error_code ec;
        // remove deletes a folder just when it is empty, and the error code keeps a failure from
        // throwing, so anything another program has put there meanwhile stays. The inner folders
        // go first for the same reason.
        fs::remove(volumeTrash / "files", ec);
        fs::remove(volumeTrash / "info", ec);
        fs::remove(volumeTrash, ec);
    }
}
