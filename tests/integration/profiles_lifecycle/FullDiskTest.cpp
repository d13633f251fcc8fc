// Creating and removing an account on a disk that fills up at some step: a small tmpfs holds the
// home, and a filler file leaves less and less room. Whatever step runs out of space, the account is
// afterwards either wholly there or wholly gone, and nothing else in the home has changed.

#include "support/LifecycleWorld.h"

#include "core/common/FileIO.h"

#include <cerrno>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace ambervale;
using namespace ambervale::profiles;
using namespace ambervale::testing;

namespace {

constexpr const char* fillerName = "filler";

// A world whose home is a fresh tmpfs of its own (mounted over the temporary home).
class FullDiskTest : public ::testing::Test {
protected:
    LifecycleWorld world;
    std::optional<ClaudeAppBundle> app;
    bool mounted = false;

    void SetUp() override {
        const fs::path home = world.home.path();
        if (::mount("ambervale-test", home.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=48m,mode=0700") != 0)
            GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
        mounted = true;
        const Paths& p = world.home.paths();
        for (const auto& dir : {p.configHome, p.cacheHome, p.stateHome, p.dataHome, p.tempDir, p.runtimeDir})
            fs::create_directories(dir);
        fs::permissions(p.runtimeDir, fs::perms::owner_all, fs::perm_options::replace);
        app = ClaudeAppBundle::create(p.systemApplications, "1.2.3");
    }
    void TearDown() override {
        if (mounted)
            ::umount2(world.home.path().c_str(), MNT_DETACH);
    }

    fs::path filler() const { return world.at(fillerName); }

    // Leaves about `bytes` free on the home's file system.
    void leaveFree(std::uintmax_t bytes) {
        fs::remove(filler());
        struct statvfs vfs {};
        ASSERT_EQ(::statvfs(world.home.path().c_str(), &vfs), 0);
        const std::uintmax_t free = static_cast<std::uintmax_t>(vfs.f_bavail) * vfs.f_frsize;
        if (free <= bytes)
            return;
        int fd = ::open(filler().c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        EXPECT_EQ(::posix_fallocate(fd, 0, static_cast<off_t>(free - bytes)), 0);
        ::close(fd);
    }

    std::map<std::string, std::string> snapshot() const {
        auto all = world.snapshot();
        all.erase(fillerName);
        // The scratch folder of launcher builds lies in this home too; it is not the home's.
        std::erase_if(all, [](const auto& entry) { return entry.first == "run" || entry.first.starts_with("run/"); });
        return all;
    }

    // Whether every piece of the account is in place (or, with `present` false, none is).
    void expectWhole(const std::string& name, bool present) {
        EXPECT_EQ(world.stored(name).has_value(), present);
        EXPECT_EQ(fs::exists(world.at(".claude-" + name)), present);
        EXPECT_EQ(fs::exists(world.home.paths().configHome / ("Claude-" + ProfileNaming::titleCase(name))), present);
        EXPECT_EQ(fs::exists(world.at("Applications/Claude " + ProfileNaming::titleCase(name) + ".app")), present);
        auto commands = aliasNames(world.at(".bashrc"));
        EXPECT_EQ(std::count(commands.begin(), commands.end(), "claude-" + name), present ? 1 : 0);
    }
};

} // namespace

TEST_F(FullDiskTest, CreationIsWhollyMadeOrNotAtAll) {
    // An account already there, whose start-up file and registry the creation rewrites.
    world.made(request("home", false, true));
    int refusedAtOnce = 0, undone = 0;
    bool made = false;
    // Up to a little more than a launcher needs (it carries the applet runner, whose size depends on
    // the build, and is built in the scratch folder first), in steps that land on every step of the
    // creation.
    const std::uintmax_t runner = fs::file_size(AMBERVALE_APPLET_RUNNER);
    const std::uintmax_t enough = 2 * runner + (4u << 20);
    ASSERT_LT(enough, 44u << 20) << "the tmpfs is too small for this build's launchers";
    for (std::uintmax_t free = 0; free <= enough && !made; free += 192u << 10) {
        SCOPED_TRACE("free: " + std::to_string(free));
        leaveFree(free);
        const auto before = snapshot();
        auto notes = world.create(request("work", true, true));
        if (notes.ok()) {
            made = true;
            fs::remove(filler());
            expectWhole("work", true);
            continue;
        }
        (notes.error().message.find("not enough free space") != std::string::npos ? refusedAtOnce : undone)++;
        EXPECT_EQ(snapshot(), before) << notes.error().message;
        expectWhole("work", false);
        EXPECT_TRUE(world.stored("home"));
    }
    EXPECT_TRUE(made);
    EXPECT_GT(refusedAtOnce, 0);
    EXPECT_GT(undone, 0) << "no step after the checks ran out of space";
}

TEST_F(FullDiskTest, RemovalIsWhollyDoneOrNotAtAll) {
    world.made(request("home", false, true));
    const ClaudeProfile work = world.made(request("work", true, true));
    bool removed = false;
    for (std::uintmax_t free = 0; free <= (256u << 10) && !removed; free += 4u << 10) {
        SCOPED_TRACE("free: " + std::to_string(free));
        leaveFree(free);
        const auto before = snapshot();
        auto notes = world.remove(work, {true, true});
        if (notes.ok()) {
            removed = true;
            expectWhole("work", false);
            const auto trashed = world.trashed();
            EXPECT_TRUE(trashed.contains(work.code->configDir));
            EXPECT_TRUE(trashed.contains(work.desktop->dataDir));
            EXPECT_TRUE(trashed.contains(work.desktop->appPath));
            continue;
        }
        EXPECT_EQ(snapshot(), before) << notes.error().message;
        expectWhole("work", true);
    }
    EXPECT_TRUE(removed);
    EXPECT_TRUE(world.stored("home"));
    EXPECT_EQ(aliasNames(world.at(".bashrc")), std::vector<std::string>{"claude-home"});
}
