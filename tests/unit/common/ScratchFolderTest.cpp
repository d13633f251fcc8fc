/*
 * Checks the rules for folders that must be closed to other users. makePrivateFolder() creates a
 * folder or accepts one that is already private, and it refuses anything else without changing it.
 * scratchFolder() builds on the same rule: it takes the preferred folder if that passes, else a
 * folder of its own under the fallback place, which it remembers between calls. The tests change
 * modes between calls, so their steps depend on order.
 */
#include "core/common/FileIO.h"
#include "support/FileMode.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace ambervale;
using ambervale::testing::fileMode;
using ambervale::testing::TempHome;

TEST(PrivateFolder, AMissingOneIsMadeAndAnExistingOneMustAlreadyBePrivate) {
    TempHome home;
    const fs::path made = home.path() / "run/deep/Veltrane";
    ASSERT_TRUE(makePrivateFolder(made).ok());
    EXPECT_EQ(fileMode(made), 0700u);
    EXPECT_EQ(fileMode(made.parent_path()), 0700u); // parents it made are private too
    // A second call on the same path succeeds, because the folder it finds is already private.
    EXPECT_TRUE(makePrivateFolder(made).ok());
    EXPECT_TRUE(isPrivateFolder(made));

    struct Case {
        const char* name;
        // A plain function pointer: the lambdas capture nothing, so the home is passed in for the
        // cases that need a second path.
        void (*prepare)(const fs::path& folder, const fs::path& home);
        unsigned modeAfter; // of what lies at the path, which the refusal leaves as it is (0: not checked)
    };
    const Case refused[] = {
        {"open to the group",
         [](const fs::path& f, const fs::path&) { fs::create_directory(f), ::chmod(f.c_str(), 0750); }, 0750},
        {"open to everyone",
         [](const fs::path& f, const fs::path&) { fs::create_directory(f), ::chmod(f.c_str(), 0777); }, 0777},
        {"a link to a private folder",
         [](const fs::path& f, const fs::path& h) {
             // The target is made private on purpose, so that the link itself is the only reason
             // left to refuse.
             fs::create_directory(h / "elsewhere");
             ::chmod((h / "elsewhere").c_str(), 0700);
             fs::create_directory_symlink(h / "elsewhere", f);
         },
         0},
        {"a dangling link", [](const fs::path& f, const fs::path& h) { fs::create_symlink(h / "nowhere", f); }, 0},
        {"a file", [](const fs::path& f, const fs::path&) { ambervale::testing::spit(f, ""); }, 0},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.name);
        // The name of the case doubles as the folder name, which gives each case a path of its
        // own.
        const fs::path folder = home.path() / c.name;
        c.prepare(folder, home.path());
        auto refusal = makePrivateFolder(folder);
        ASSERT_FALSE(refusal.ok());
        EXPECT_EQ(refusal.error().code, notPrivateFolderCode);
        EXPECT_NE(refusal.error().message.find(folder.string()), std::string::npos) << refusal.error().message;
        EXPECT_FALSE(isPrivateFolder(folder));
        // Where a mode is given, the refusal must not have tightened it: a folder with 0750 still
        // has 0750.
        if (c.modeAfter) {
            EXPECT_EQ(fileMode(folder), c.modeAfter);
        }
    }
}

TEST(PrivateFolder, AFolderOfAnotherUserIsRefused) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root can give a folder away";
    TempHome home;
    const fs::path theirs = home.path() / "theirs";
    fs::create_directory(theirs);
    ::chmod(theirs.c_str(), 0700);
    // The mode is already 0700, so only the owner can be the reason for the refusal below.
    ASSERT_EQ(::chown(theirs.c_str(), 65534, 65534), 0);
    EXPECT_EQ(makePrivateFolder(theirs).error().code, notPrivateFolderCode);
}

TEST(ScratchFolder, ThePreferredFolderElseOneOfThisProcessWithAnUnguessableName) {
    TempHome home;
    const fs::path preferred = home.path() / "run/Veltrane";
    const fs::path temp = home.path() / "tmp";
    // This call also creates the preferred folder, which the chmod below needs.
    EXPECT_EQ(scratchFolder({.preferred = preferred, .fallbackIn = temp, .fallbackPrefix = "Veltrane-"}).value(),
              preferred);

    // A preferred folder others may enter is passed by (and left as it is) for one of our own,
    // the same one on every call while it stays private.
    ::chmod(preferred.c_str(), 0755);
    const ScratchPlace place{.preferred = preferred, .fallbackIn = temp, .fallbackPrefix = "Veltrane-"};
    auto fallback = scratchFolder(place);
    ASSERT_TRUE(fallback.ok()) << fallback.error().message;
    EXPECT_EQ(fallback->parent_path(), temp);
    EXPECT_TRUE(fallback->filename().string().starts_with("Veltrane-"));
    // Something must follow the prefix, or the name could be predicted.
    EXPECT_GT(fallback->filename().string().size(), std::string("Veltrane-").size());
    EXPECT_EQ(fileMode(*fallback), 0700u);
    EXPECT_EQ(fileMode(preferred), 0755u);
    // Later calls return the remembered folder, with or without a preferred one in the request.
    EXPECT_EQ(scratchFolder(place).value(), *fallback);
    EXPECT_EQ(scratchFolder({.fallbackIn = temp, .fallbackPrefix = "Veltrane-"}).value(), *fallback);

    // Once it is no longer private a new one is made.
    ::chmod(fallback->c_str(), 0777);
    auto renewed = scratchFolder(place);
    ASSERT_TRUE(renewed.ok());
    // The old folder still exists with mode 0777; it is left behind rather than made private again
    // and reused.
    EXPECT_NE(*renewed, *fallback);
    EXPECT_TRUE(isPrivateFolder(*renewed));

    // With no fallback, the refusal is the answer.
    auto refused = scratchFolder({.preferred = preferred});
    // The preferred folder still has mode 0755 from above, and without fallbackIn there is nowhere
    // else to go.
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().code, notPrivateFolderCode);
}
