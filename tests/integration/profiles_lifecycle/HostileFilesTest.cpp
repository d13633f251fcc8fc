// The files other programs share with us, each replaced by something hostile: a FIFO no one writes,
// a link to /dev/zero, a 50 MB file, CR LF line ends, a link to a file outside the home, and a file
// of another user. Every reader answers at once; every writer refuses with an error naming the file
// and changes nothing, or (for CR LF) does its work keeping the file's line ends.

#include "support/InChild.h"
#include "support/LifecycleWorld.h"

#include "core/common/Text.h"
#include "core/profiles/AccountInfo.h"
#include "core/profiles/DesktopInstances.h"
#include "core/profiles/ProfileStatus.h"
#include "platform/InfoPlist.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace ambervale;
using namespace ambervale::profiles;
using namespace ambervale::testing;

namespace {

enum class Hostile { fifo, devZero, huge, crlf, linkOut, foreign };

struct Kind {
    const char* name;
    Hostile kind;
};
const Kind kinds[] = {
    {"FIFO", Hostile::fifo},  {"link to /dev/zero", Hostile::devZero},    {"50 MB", Hostile::huge},
    {"CR LF", Hostile::crlf}, {"link out of the home", Hostile::linkOut}, {"another user's file", Hostile::foreign}};

// The kinds no reader can take: the file is not read at all.
bool unreadable(Hostile kind) {
    return kind == Hostile::fifo || kind == Hostile::devZero || kind == Hostile::huge;
}

std::string crlf(const std::string& text) {
    return replaceAll(text, "\n", "\r\n");
}

// Puts the hostile thing at `path`; `content` is what the readable kinds hold (with CR LF for CR LF).
// A link out of the home leads into `outside`.
void plant(Hostile kind, const fs::path& path, const std::string& content, const fs::path& outside) {
    std::error_code ec;
    fs::remove(path, ec);
    fs::create_directories(path.parent_path());
    switch (kind) {
    case Hostile::fifo:
        ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
        break;
    case Hostile::devZero:
        fs::create_symlink("/dev/zero", path);
        break;
    case Hostile::huge:
        spit(path, content);
        fs::resize_file(path, 50u << 20);
        break;
    case Hostile::crlf:
        spit(path, crlf(content));
        break;
    case Hostile::linkOut: {
        const fs::path target = outside / path.filename();
        spit(target, content);
        fs::create_symlink(target, path);
        break;
    }
    case Hostile::foreign:
        spit(path, content);
        ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
        break;
    }
}

// A folder outside the home for the links that lead out of it, with a snapshot of what it holds.
struct Outside {
    fs::path folder = makeTempDir("av-outside");
    ~Outside() { fs::remove_all(folder); }
    std::map<std::string, std::string> contents() const {
        std::map<std::string, std::string> out;
        for (const auto& entry : fs::directory_iterator(folder))
            out[entry.path().filename().string()] = slurp(entry.path());
        return out;
    }
};

std::string outcome(const Result<std::vector<std::string>>& result) {
    if (result.ok()) {
        std::string notes = "ok";
        for (const auto& note : *result)
            notes += "\n" + note;
        return notes;
    }
    return "error: " + result.error().message;
}

const std::string bashrc = "export A=1\n";
const std::string registryText = "{\"version\": 1, \"profiles\": []}\n";

} // namespace

TEST(HostileFiles, TheStartUpFileAtCreationAndRemoval) {
    for (const auto& k : kinds) {
        SCOPED_TRACE(k.name);
        LifecycleWorld world;
        Outside outside;
        const fs::path rc = world.at(".bashrc");
        plant(k.kind, rc, bashrc, outside.folder);
        const auto before = world.snapshot();
        const auto outsideBefore = outside.contents();
        auto created = inChild([&] { return outcome(world.create(request("work", false, true))); });
        ASSERT_TRUE(created.has_value()) << "creation did not return";
        if (k.kind == Hostile::crlf) {
            EXPECT_TRUE(created->starts_with("ok")) << *created;
            EXPECT_EQ(aliasNames(rc), std::vector<std::string>{"claude-work"});
            const std::string text = slurp(rc);
            EXPECT_TRUE(text.starts_with(crlf(bashrc))) << "the user's lines stay byte for byte";
            EXPECT_EQ(text.find('\r', crlf(bashrc).size()), std::string::npos) << "the block's lines end in LF";
            ASSERT_TRUE(world.remove(*world.stored("work"), {false, false}).ok());
            EXPECT_EQ(slurp(rc), crlf(bashrc));
            continue;
        }
        EXPECT_TRUE(created->starts_with("error: ")) << *created;
        EXPECT_NE(created->find(".bashrc"), std::string::npos) << *created;
        EXPECT_EQ(world.snapshot(), before);
        EXPECT_EQ(outside.contents(), outsideBefore);

        // An account made while the file was fine is not removed once it is hostile, and stays whole.
        fs::remove(rc);
        ClaudeProfile work = world.made(request("work", true, true));
        plant(k.kind, rc, bashrc, outside.folder);
        const auto made = world.snapshot();
        auto removed = inChild([&] { return outcome(world.remove(work, {true, true})); });
        ASSERT_TRUE(removed.has_value()) << "removal did not return";
        EXPECT_TRUE(removed->starts_with("error: ")) << *removed;
        EXPECT_NE(removed->find(".bashrc"), std::string::npos) << *removed;
        EXPECT_EQ(world.snapshot(), made);
        EXPECT_TRUE(world.stored("work"));
    }
}

TEST(HostileFiles, TheRegistry) {
    for (const auto& k : kinds) {
        SCOPED_TRACE(k.name);
        LifecycleWorld world;
        Outside outside;
        const fs::path registry = ProfileRegistry::path();
        plant(k.kind, registry, registryText, outside.folder);
        const auto before = world.snapshot();
        const auto outsideBefore = outside.contents();
        auto listed = inChild([] { return std::to_string(ProfileManager::allProfiles().size()); });
        EXPECT_EQ(listed, "1"); // the default account alone
        auto created = inChild([&] { return outcome(world.create(request("work", true, true))); });
        ASSERT_TRUE(created.has_value()) << "creation did not return";
        if (k.kind == Hostile::crlf) {
            EXPECT_TRUE(created->starts_with("ok")) << *created;
            EXPECT_TRUE(world.stored("work"));
            continue;
        }
        EXPECT_TRUE(created->starts_with("error: ")) << *created;
        EXPECT_NE(created->find("profiles.json"), std::string::npos) << *created;
        EXPECT_EQ(world.snapshot(), before);
        EXPECT_EQ(outside.contents(), outsideBefore);
        EXPECT_FALSE(ProfileRegistry::add(ClaudeProfile{.name = "other"}).ok());
        EXPECT_EQ(world.snapshot(), before);
    }
}

// Another account's settings file, read and rewritten by read protection when an account is made.
TEST(HostileFiles, AnotherAccountsSettings) {
    for (const auto& k : kinds) {
        SCOPED_TRACE(k.name);
        LifecycleWorld world;
        Outside outside;
        world.made(request("home", false, true));
        const fs::path settings = world.at(".claude-home/settings.json");
        plant(k.kind, settings, "{\"theme\": \"dark\"}\n", outside.folder);
        struct stat planted {};
        ASSERT_EQ(::lstat(settings.c_str(), &planted), 0);
        const auto outsideBefore = outside.contents();
        auto created = inChild([&] { return outcome(world.create(request("work", false, true))); });
        ASSERT_TRUE(created.has_value()) << "creation did not return";
        ASSERT_TRUE(created->starts_with("ok")) << *created;
        EXPECT_TRUE(world.stored("work"));
        EXPECT_EQ(outside.contents(), outsideBefore);
        if (k.kind == Hostile::crlf) {
            EXPECT_EQ(jsonFile(settings)["pellmoorManagedDeny"].size(), 1u);
            continue;
        }
        EXPECT_NE(created->find("\nhome: "), std::string::npos) << *created;
        struct stat after {};
        ASSERT_EQ(::lstat(settings.c_str(), &after), 0);
        EXPECT_EQ(after.st_ino, planted.st_ino);
        EXPECT_EQ(after.st_mtime, planted.st_mtime);
    }
}

// Files only read: the data folder's sign-in record (status, shared sign-ins), the Claude Code
// account file and a bundle's Info.plist. Unreadable ones count as absent; the others are read.
TEST(HostileFiles, FilesThatAreOnlyRead) {
    for (const auto& k : kinds) {
        SCOPED_TRACE(k.name);
        LifecycleWorld world;
        Outside outside;
        ClaudeProfile work;
        work.name = "work";
        work.desktop = ClaudeProfile::Desktop{(world.home.paths().configHome / "Claude-WORK").string(), "", "", {}};
        work.code = ClaudeProfile::Code{world.at(".claude-work").string(), "claude-work", "bash", "", {}};
        ClaudeProfile twin = work;
        twin.name = "twin";
        twin.desktop->dataDir = (world.home.paths().configHome / "Claude-TWIN").string();
        world.home.write(".config/Claude-TWIN/config.json", R"({"lastKnownAccountUuid":"u-1"})");
        plant(k.kind, fs::path(work.desktop->dataDir) / "config.json", R"({"lastKnownAccountUuid":"u-1"})",
              outside.folder);
        plant(k.kind, fs::path(work.code->configDir) / ".claude.json",
              R"({"oauthAccount":{"emailAddress":"w@example.com"}})", outside.folder);
        const fs::path bundle = world.at("Applications/Claude WORK.app");
        plant(k.kind, bundle / "Contents" / "Info.plist",
              "<?xml version=\"1.0\"?>\n<plist version=\"1.0\"><dict><key>CFBundleIdentifier</key>"
              "<string>com.pellmoor.work</string></dict></plist>\n",
              outside.folder);

        auto read = inChild([&] {
            std::string seen;
            seen += ProfileManager::status(work, "").desktopSignedIn ? "signed-in " : "signed-out ";
            seen += DesktopInstances::sharedAccounts({work, twin}).empty() ? "alone " : "shared ";
            seen += AccountInfo::read(work) ? "account " : "no-account ";
            seen += platform::bundleString(bundle, "CFBundleIdentifier").value_or("no-id");
            return seen;
        });
        EXPECT_EQ(read, unreadable(k.kind) ? "signed-out alone no-account no-id"
                                           : "signed-in shared account com.pellmoor.work");
    }
}
