/*
 * Runs the account registry against real files in a temporary home and inspects the bytes left on
 * disk. Its functions are static and take no path, so each test creates a TempHome before the
 * first call. Reading is lenient: a file that cannot be used yields no accounts. Changing is
 * strict: add, remove and updateDesktopColor refuse a file they cannot understand, and otherwise
 * keep whatever they do not own.
 */
#include "core/profiles/ProfileRegistry.h"

#include "support/TempHome.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace ambervale;
using namespace ambervale::profiles;
using ambervale::testing::slurp;
using ambervale::testing::spit;
using ambervale::testing::TempHome;

namespace {

// Has a code part and no desktop part, with every code field but the last filled in, so that
// comparing it with what load() returns checks the full round trip. The paths are plain data and
// need not exist.
ClaudeProfile workProfile(const std::string& name = "work") {
    ClaudeProfile p;
    p.name = name;
    p.code = ClaudeProfile::Code{"/h/.claude-" + name, "claude-" + name, "zsh", "/h/.zshrc", std::nullopt};
    p.createdAt = "2026-01-02T03:04:05.678Z";
    return p;
}

// Plants raw text without going through ProfileRegistry, which would refuse to produce most of
// these shapes. The folder is made first because a fresh home may lack it.
void writeRegistry(std::string_view text) {
    fs::create_directories(ProfileRegistry::directory());
    spit(ProfileRegistry::path(), text);
}

} // namespace

// A missing file and a damaged one are kept apart: zero bytes or "{}" count as corrupt, not as an
// empty registry that may be filled. To be loaded, a file needs an object at the top and an array
// under "profiles".
TEST(ProfileRegistry, ReadsEveryShapeOfFile) {
    struct Case {
        const char* name;
        std::optional<std::string> contents; // none: no file
        ProfileRegistry::State::Kind kind;
        // The number load() returns, not the number of elements: an entry without a name or one
        // that is no object leaves the file valid but is not counted.
        size_t accounts;
        // Protection stays on unless the file holds the JSON value false. The string "false", the
        // number 0, a missing key and an unusable file all leave it on.
        bool readProtection;
    } cases[] = {
        {"no file", std::nullopt, ProfileRegistry::State::Kind::missing, 0, true},
        {"empty object", "{}", ProfileRegistry::State::Kind::corrupt, 0, true},
        {"profiles is an object", R"({"profiles":{}})", ProfileRegistry::State::Kind::corrupt, 0, true},
        {"not JSON", "profiles: [", ProfileRegistry::State::Kind::corrupt, 0, true},
        {"zero bytes", "", ProfileRegistry::State::Kind::corrupt, 0, true},
        {"top level array", "[]", ProfileRegistry::State::Kind::corrupt, 0, true},
        {"empty list", R"({"profiles":[]})", ProfileRegistry::State::Kind::loaded, 0, true},
        {"entry without a name", R"({"profiles":[{"code":{"configDir":"/c"}}]})", ProfileRegistry::State::Kind::loaded,
         0, true},
        {"non-object element kept aside", R"({"profiles":[7,{"name":"a"}]})", ProfileRegistry::State::Kind::loaded, 1,
         true},
        {"readProtection false", R"({"profiles":[],"readProtection":false})", ProfileRegistry::State::Kind::loaded, 0,
         false},
        {"readProtection \"false\"", R"({"profiles":[],"readProtection":"false"})",
         ProfileRegistry::State::Kind::loaded, 0, true},
        {"readProtection 0", R"({"profiles":[],"readProtection":0})", ProfileRegistry::State::Kind::loaded, 0, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new home for each row, so that no file from the row before is found.
        TempHome home;
        if (c.contents)
            writeRegistry(*c.contents);
        EXPECT_EQ(ProfileRegistry::readRaw().kind, c.kind);
        EXPECT_EQ(ProfileRegistry::isCorrupt(), c.kind == ProfileRegistry::State::Kind::corrupt);
        EXPECT_EQ(ProfileRegistry::load().size(), c.accounts);
        EXPECT_EQ(ProfileRegistry::readProtection(), c.readProtection);
    }
}

TEST(ProfileRegistry, UnreadableFileCountsAsCorrupt) {
    TempHome home;
    if (::geteuid() == 0) {
        // Root reads every file; a folder in the file's place cannot be read either.
        fs::create_directories(ProfileRegistry::path());
    } else {
        // The contents are valid on purpose, so only the missing permission can make the reads
        // below fail.
        writeRegistry(R"({"profiles":[]})");
        ::chmod(ProfileRegistry::path().c_str(), 0);
    }
    EXPECT_TRUE(ProfileRegistry::isCorrupt());
    EXPECT_FALSE(ProfileRegistry::add(workProfile()).ok());
    EXPECT_TRUE(ProfileRegistry::load().empty());
}

// All three ways to change the registry must fail on a file they cannot read as a registry,
// leaving its bytes for the user to repair.
TEST(ProfileRegistry, CorruptFileIsNeverWritten) {
    for (const char* contents : {"", "{}", "{\"profiles\":{}}", "not json"}) {
        SCOPED_TRACE(contents);
        TempHome home;
        writeRegistry(contents);
        auto added = ProfileRegistry::add(workProfile());
        ASSERT_FALSE(added.ok());
        // The code lets a caller tell this refusal from other errors without comparing the message
        // text.
        EXPECT_EQ(added.error().code, ProfileRegistry::corruptCode);
        EXPECT_EQ(added.error().message,
                  "The registry at " + ProfileRegistry::path() +
                      " exists but is not valid JSON. Refusing to overwrite it. Fix it by hand or restore " +
                      ProfileRegistry::path() + ".bak.");
        EXPECT_FALSE(ProfileRegistry::remove("work").ok());
        EXPECT_FALSE(ProfileRegistry::updateDesktopColor("work", "red").ok());
        EXPECT_EQ(slurp(ProfileRegistry::path()), contents);
        // The refusal comes before any backup is taken. Copying the damaged file to .bak would
        // overwrite the very copy the message tells the user to restore.
        EXPECT_FALSE(fs::exists(ProfileRegistry::path() + ".bak"));
    }
}

TEST(ProfileRegistry, FirstAddCreatesVersionOneFileWithoutBackup) {
    TempHome home;
    ASSERT_TRUE(ProfileRegistry::add(workProfile()).ok());
    // There was no earlier content to save, so no backup appears.
    EXPECT_FALSE(fs::exists(ProfileRegistry::path() + ".bak"));
    std::string text = slurp(ProfileRegistry::path());
    EXPECT_EQ(text.back(), '\n');
    EXPECT_EQ(text.find("\\/"), std::string::npos) << "slashes are written plainly";
    Json file = Json::parse(text);
    EXPECT_EQ(file["version"], 1);
    ASSERT_EQ(file["profiles"].size(), 1u);
    EXPECT_EQ(file["profiles"][0]["type"], "code");
    // A part the account lacks is written as an explicit null, and load() below turns it back into
    // an unset one.
    EXPECT_TRUE(file["profiles"][0]["desktop"].is_null());
    EXPECT_EQ(ProfileRegistry::load(), std::vector<ClaudeProfile>{workProfile()});
}

TEST(ProfileRegistry, ForeignKeysAndOddEntriesSurviveEveryChange) {
    TempHome home;
    // Five elements: a bare string, an account with foreign keys, an entry without a name, the one
    // to be removed, and a desktop account to be recoloured.
    const std::string original = R"({
  "version": 3,
  "tool": {"by": "pellmoor"},
  "profiles": [
    "odd",
    {"name": "keep", "extra": 1, "code": {"configDir": "/c/keep", "mine": true}},
    {"code": {"configDir": "/nameless"}},
    {"name": "gone", "desktop": {"dataDir": "/d/gone"}},
    {"name": "tint", "desktop": {"dataDir": "/d/tint", "icon": "x"}}
  ]
})";
    writeRegistry(original);

    ASSERT_TRUE(ProfileRegistry::remove("gone").ok());
    // Compared right after the first change, while the content before that change is still the
    // text in `original`.
    EXPECT_EQ(slurp(ProfileRegistry::path() + ".bak"), original);
    ASSERT_TRUE(ProfileRegistry::updateDesktopColor("tint", "teal").ok());
    ASSERT_TRUE(ProfileRegistry::updateDesktopColor("keep", std::nullopt).ok());

    Json file = Json::parse(slurp(ProfileRegistry::path()));
    // The file keeps its own version number; 1 is used only when a registry is created.
    EXPECT_EQ(file["version"], 3);
    EXPECT_EQ(file["tool"]["by"], "pellmoor");
    auto& entries = file["profiles"];
    // Five elements less "gone" leave four in their old order, so "tint" moves from index 4 to
    // index 3.
    ASSERT_EQ(entries.size(), 4u);
    EXPECT_EQ(entries[0], "odd");
    EXPECT_EQ(entries[1]["extra"], 1);
    EXPECT_EQ(entries[1]["code"]["mine"], true);
    EXPECT_TRUE(entries[1]["desktop"]["color"].is_null()) << "a missing desktop object is created with the colour";
    EXPECT_EQ(entries[2]["code"]["configDir"], "/nameless");
    EXPECT_EQ(entries[3]["desktop"]["color"], "teal");
    EXPECT_EQ(entries[3]["desktop"]["icon"], "x");

    auto profiles = ProfileRegistry::load();
    // The string and the nameless entry stay in the file but are no accounts, which leaves "keep"
    // and "tint".
    ASSERT_EQ(profiles.size(), 2u);
    // Fields the file does not hold are filled on loading: the alias from the name, the shell and
    // the application path from fixed defaults.
    EXPECT_EQ(profiles[0].code->aliasName, "claude-keep");
    EXPECT_EQ(profiles[0].code->shell, "zsh");
    EXPECT_EQ(profiles[1].desktop->claudeAppPath, "/Applications/Claude.app");
    EXPECT_EQ(profiles[1].desktop->color, "teal");
}

// Both old "work" entries go, along with their extra keys, and the new one is appended after
// "other". Replacing only the first match would leave a duplicate name behind.
TEST(ProfileRegistry, AddReplacesEveryEntryOfTheNameAtTheEnd) {
    TempHome home;
    writeRegistry(R"({"profiles":[{"name":"work","x":1},{"name":"other"},{"name":"work","x":2}]})");
    ASSERT_TRUE(ProfileRegistry::add(workProfile()).ok());
    auto profiles = ProfileRegistry::load();
    ASSERT_EQ(profiles.size(), 2u);
    EXPECT_EQ(profiles[0].name, "other");
    EXPECT_EQ(profiles[1], workProfile());
}

TEST(ProfileRegistry, WritesThroughASymlinkedRegistry) {
    TempHome home;
    fs::path real = home.write("dotfiles/profiles.json", R"({"profiles":[]})");
    fs::create_directories(ProfileRegistry::directory());
    fs::create_symlink(real, ProfileRegistry::path());
    ASSERT_TRUE(ProfileRegistry::add(workProfile()).ok());
    // Renaming a new file over the registry path would have replaced the link and cut the registry
    // off from the real file, so both the link and the real file are checked.
    EXPECT_TRUE(fs::is_symlink(ProfileRegistry::path()));
    EXPECT_EQ(ProfileRegistry::load().size(), 1u);
    EXPECT_NE(slurp(real).find("claude-work"), std::string::npos);
}

// The registry read through a link to a file of another user, or to one outside the home, is not
// this user's: it reads as unreadable, with its reason, and is never written.
TEST(ProfileRegistry, ALinkToAFileOfAnotherUserOrOutsideTheHomeIsUnreadable) {
    TempHome home;
    // A well-formed registry with one account, so only the owner or the place of the file can be
    // the reason for refusing it.
    const std::string theirs = R"({"version":1,"profiles":[{"name":"theirs","code":{"configDir":"/x"}}]})";
    const fs::path foreign = home.write("shared/profiles.json", theirs);
    // Changing the owner of a file needs privileges; without them the test stops here.
    ASSERT_EQ(::chown(foreign.c_str(), 65534, 65534), 0);
    // Lies outside the temporary home, so it is not removed with it and is deleted at the end of
    // the test.
    const fs::path outside = ambervale::testing::makeTempDir("av-outside") / "profiles.json";
    spit(outside, theirs);
    fs::create_directories(ProfileRegistry::directory());
    // The first target lies in the home but has another owner, the second has the right owner but
    // lies outside; each condition alone must be enough.
    for (const fs::path& target : {foreign, outside}) {
        SCOPED_TRACE(target.string());
        // Removes the link of the previous round, not its target; on the first round nothing is
        // there, which fs::remove accepts.
        fs::remove(ProfileRegistry::path());
        fs::create_symlink(target, ProfileRegistry::path());
        EXPECT_TRUE(ProfileRegistry::load().empty());
        EXPECT_TRUE(ProfileRegistry::isCorrupt());
        const auto state = ProfileRegistry::readRaw();
        ASSERT_TRUE(state.unreadable);
        EXPECT_TRUE(state.unreadable->message.starts_with("The registry cannot be used: "))
            << state.unreadable->message;
        EXPECT_FALSE(ProfileRegistry::add(workProfile()).ok());
        EXPECT_EQ(slurp(target), theirs);
    }
    fs::remove_all(outside.parent_path());
}
