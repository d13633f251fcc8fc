// Follow plans, the cycle check, and the follow file.

#include "core/plugins/PluginFollowStore.h"

#include "core/common/Log.h"
#include "support/DeepJson.h"
#include "support/FileMode.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

namespace fs = std::filesystem;

namespace ambervale::plugins {
namespace {

using Step = PluginFollow::Step;
using Kind = PluginFollow::Step::Kind;
using testing::TempHome;

// Checks the steps by which one account's plugins follow another's, the check that refuses
// circular following, and the file that stores the follow records. The plan tests build leader and
// follower lists with this helper and compare the ordered steps that come out, without touching
// the disk. The store tests work on a real file in a temporary home and also collect logged
// warnings. Records that cannot be read load as an empty map, and the unreadable text is kept in a
// second file next to the first.
InstalledPlugin plugin(const std::string& name, const std::string& version = "1.0.0", bool enabled = true,
                       PluginContents contents = {}) {
    InstalledPlugin p;
    // All helper plugins share marketplace m, which is why the records and steps below name them
    // as "a@m" or "b@m".
    p.id = name + "@m";
    p.name = name;
    p.marketplace = "m";
    p.version = version;
    p.enabled = enabled;
    p.contents = contents;
    // The same source for every plugin; the case with a taken marketplace name conflicts only
    // because it maps m to another path.
    p.source = MarketplaceSource{"/srv/m"};
    return p;
}

// Contents that have to be asked about before they are copied, updated or turned on, unless the
// record lists the plugin as approved.
const PluginContents code{.hooks = 1, .runsCode = true};

TEST(FollowPlanTest, Cases) {
    struct Case {
        const char* name;
        PluginFollow record;
        std::vector<InstalledPlugin> leader;
        std::vector<InstalledPlugin> follower;
        // The marketplace names already in use. A name mapped here to another source than the
        // plugin's own stops the copy.
        MarketplaceMap marketplaces;
        std::vector<Step> steps;
    };
    PluginFollow plain("studio");
    PluginFollow managedA = plain;
    managedA.managed = {"a@m"};
    PluginFollow skippedA = plain;
    skippedA.skipped = {"a@m"};
    PluginFollow approvedA = plain;
    approvedA.approved = {"a@m"};
    PluginFollow managedBA = plain;
    // Listed as b before a on purpose: the expected removals come out as a, then b, so the order
    // cannot simply be that of this list.
    managedBA.managed = {"b@m", "a@m"};
    InstalledPlugin web = plugin("w");
    // The id is replaced as well as the flag set, so that it equals the one in managedWeb below.
    // That case then shows that a managed web plugin is not removed either.
    web.id = "w@claude.ai";
    web.fromAccount = true;
    PluginFollow managedWeb = plain;
    managedWeb.managed = {"w@claude.ai"};
    InstalledPlugin sourceless = plugin("a");
    sourceless.source.reset();

    // Whether a missing plugin is copied or skipped depends on the record. With a@m in the leader
    // only, an empty record gives copy, a managed one gives skip, and an already skipped one gives
    // nothing. Once the plugin is back in the follower, the skipped mark no longer holds back an
    // update from 1.0 to 1.1. Turning off never asks, even for code.
    const Case cases[] = {
        {"a plain plugin is copied", plain, {plugin("a")}, {}, {}, {{Kind::copy, "a@m"}}},
        {"code asks first", plain, {plugin("a", "1.0.0", true, code)}, {}, {}, {{Kind::ask, "a@m"}}},
        {"approved code is copied", approvedA, {plugin("a", "1.0.0", true, code)}, {}, {}, {{Kind::copy, "a@m"}}},
        {"dependencies ask first", plain, {plugin("a", "1", true, {.dependencies = 1})}, {}, {}, {{Kind::ask, "a@m"}}},
        {"an older copy is updated",
         plain,
         {plugin("a", "1.1.0")},
         {plugin("a", "1.0.0")},
         {},
         {{Kind::update, "a@m"}}},
        {"an update of code asks", plain, {plugin("a", "1.1.0", true, code)}, {plugin("a")}, {}, {{Kind::ask, "a@m"}}},
        {"managed and gone from the follower: skip", managedA, {plugin("a")}, {}, {}, {{Kind::skip, "a@m"}}},
        {"skipped and absent: nothing", skippedA, {plugin("a")}, {}, {}, {}},
        {"skipped but back in the follower: in line again",
         skippedA,
         {plugin("a", "1.1")},
         {plugin("a", "1.0")},
         {},
         {{Kind::update, "a@m"}}},
        {"leader on, follower off: enable",
         plain,
         {plugin("a")},
         {plugin("a", "1.0.0", false)},
         {},
         {{Kind::enable, "a@m"}}},
        {"turning on asks by the follower's copy",
         plain,
         {plugin("a")},
         {plugin("a", "1.0.0", false, code)},
         {},
         {{Kind::ask, "a@m"}}},
        {"turning on approved code",
         approvedA,
         {plugin("a")},
         {plugin("a", "1.0.0", false, code)},
         {},
         {{Kind::enable, "a@m"}}},
        {"leader off: disable, even code",
         plain,
         {plugin("a", "1.0.0", false, code)},
         {plugin("a", "1.0.0", true, code)},
         {},
         {{Kind::disable, "a@m"}}},
        {"same state: nothing", plain, {plugin("a")}, {plugin("a")}, {}, {}},
        {"marketplace name taken: nothing", plain, {plugin("a")}, {}, {{"m", MarketplaceSource{"/other"}}}, {}},
        {"no source: nothing", plain, {sourceless}, {}, {}, {}},
        {"web-account plugins never step", plain, {web}, {}, {}, {}},
        {"a managed id that is a web plugin of the leader is kept", managedWeb, {web}, {web}, {}, {}},
        {"removals last, in id order",
         managedBA,
         {plugin("c")},
         {plugin("b"), plugin("a")},
         {},
         {{Kind::copy, "c@m"}, {Kind::remove, "a@m"}, {Kind::remove, "b@m"}}},
        {"no removal of what the follower lacks", managedBA, {}, {plugin("b")}, {}, {{Kind::remove, "b@m"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Steps are compared in order, so a removal placed before a copy would fail even if the
        // set of steps were right.
        EXPECT_EQ(c.record.plan(c.leader, c.follower, c.marketplaces), c.steps);
    }
}

TEST(FollowAllowedTest, Cycles) {
    FollowMap none;
    EXPECT_FALSE(PluginFollowStore::allowed("a", "a", none));
    EXPECT_TRUE(PluginFollowStore::allowed("a", "b", none));
    // The key is the follower and the value names its leader: b follows a. Letting a follow b
    // would close the circle, while c may follow b because the way from b leads to a and ends
    // there.
    FollowMap bFollowsA{{"b", PluginFollow("a")}};
    EXPECT_FALSE(PluginFollowStore::allowed("a", "b", bFollowsA));
    EXPECT_TRUE(PluginFollowStore::allowed("c", "b", bFollowsA));
    // Starting from b the chain goes to c and then to a, the account that wants to follow, so
    // checking only the direct leader would miss it.
    FollowMap chain{{"b", PluginFollow("c")}, {"c", PluginFollow("a")}};
    EXPECT_FALSE(PluginFollowStore::allowed("a", "b", chain)); // through c
    FollowMap loop{{"c", PluginFollow("b")}, {"b", PluginFollow("c")}};
    // The stored records already form a circle of b and c that never reaches a. The check has to
    // notice the repeat and stop, and then allows it.
    EXPECT_TRUE(PluginFollowStore::allowed("a", "c", loop));
}

class FollowStoreTest : public ::testing::Test {
protected:
    TempHome home;
    // Must come after home: the location is worked out when the fixture is built and is expected
    // to lie under the temporary home's config folder.
    fs::path file = PluginFollowStore::file();
    std::vector<std::string> warnings;
    void SetUp() override {
        // The sink captures this fixture, so TearDown has to take it away again; otherwise later
        // log calls would reach a destroyed object.
        log::setSink([this](log::Level level, std::string_view text) {
            if (level == log::Level::warning)
                warnings.emplace_back(text);
        });
    }
    void TearDown() override { log::setSink(nullptr); }
};

TEST_F(FollowStoreTest, SaveCreatesTheFolderAndLoadsBack) {
    EXPECT_EQ(file, home.paths().configHome / "Veltrane/plugin-follows.json");
    // A file that does not exist yet is an ordinary empty start. The check at the end of the test
    // confirms that it logged no warning.
    EXPECT_TRUE(PluginFollowStore::load(file).empty());
    PluginFollow f("studio");
    f.managed = {"b@m", "a@m"};
    f.approved = {"r@m"};
    FollowMap map{{"office", f}, {"(default)", PluginFollow("office")}};
    ASSERT_TRUE(PluginFollowStore::save(map, file).ok());
    EXPECT_EQ(PluginFollowStore::load(file), map);
    std::string text = home.read(file.lexically_relative(home.path()));
    // Keys are written in sorted order, where "(" comes before letters. The same holds for the
    // members inside a record.
    EXPECT_LT(text.find("\"(default)\""), text.find("\"office\""));
    EXPECT_LT(text.find("\"approved\""), text.find("\"leader\""));
    EXPECT_NE(text.find("\n  "), std::string::npos); // pretty-printed
    EXPECT_TRUE(warnings.empty());
}

TEST_F(FollowStoreTest, ABadRecordLoadsEmptyAndIsKeptAsideOnce) {
    // Only the first record is faulty, as it lacks "approved"; the second is complete. The load
    // still comes back empty, so one bad record discards the whole file and not just itself.
    const std::string bad = R"({"office": {"leader": "studio", "managed": [], "skipped": []},)"
                            R"( "work": {"leader": "studio", "managed": ["a@m"], "skipped": [], "approved": []}})";
    home.write(file.lexically_relative(home.path()), bad);
    EXPECT_TRUE(PluginFollowStore::load(file).empty());
    const fs::path aside = PluginFollowStore::badFile(file);
    EXPECT_EQ(aside.filename(), "plugin-follows.json.bad");
    EXPECT_EQ(testing::slurp(aside), bad);
    EXPECT_EQ(testing::fileMode(aside), 0600u);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_NE(warnings[0].find("plugin-follows.json.bad"), std::string::npos);

    // Loading again keeps the one copy and says nothing more.
    EXPECT_TRUE(PluginFollowStore::load(file).empty());
    EXPECT_EQ(warnings.size(), 1u);

    // The next save replaces the file; the copy keeps the old records.
    ASSERT_TRUE(PluginFollowStore::save({{"office", PluginFollow("studio")}}, file).ok());
    EXPECT_EQ(testing::slurp(aside), bad);

    struct Case {
        const char* name;
        const char* text;
    };
    const Case others[] = {
        {"not JSON", "{"},
        {"not an object", "[]"},
        {"a wrong type", R"({"o": {"leader": 1, "managed": [], "skipped": [], "approved": []}})"},
        {"an id that is not text", R"({"o": {"leader": "s", "managed": [1], "skipped": [], "approved": []}})"},
    };
    // Each new bad text replaces the copy kept before, so the aside file holds only the latest
    // one.
    for (const auto& c : others) {
        SCOPED_TRACE(c.name);
        home.write(file.lexically_relative(home.path()), c.text);
        EXPECT_TRUE(PluginFollowStore::load(file).empty());
        EXPECT_EQ(testing::slurp(aside), c.text);
    }
}

// A follow file nested 200,000 deep, read on a thread with the usual stack, loads empty and is
// kept aside.
TEST_F(FollowStoreTest, ADeepFileLoadsEmptyWithoutCrashing) {
    const std::string deep = R"({"office":{"leader":"studio","managed":)" + testing::nestedArrays() + "}}";
    home.write(file.lexically_relative(home.path()), deep);
    testing::onDefaultStack([&] { EXPECT_TRUE(PluginFollowStore::load(file).empty()); });
    // The text is kept byte for byte even though it was refused for its depth, so nothing in it is
    // lost when the next save replaces the file.
    EXPECT_EQ(testing::slurp(PluginFollowStore::badFile(file)), deep);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_NE(warnings[0].find("deeper than 512 levels"), std::string::npos) << warnings[0];
}

// Our own files are never written through a link planted in their place: the link is replaced,
// what it led to stays as it was.
TEST_F(FollowStoreTest, LinksInPlaceOfOurFilesAreReplacedNotFollowed) {
    const fs::path victim = home.write(".bashrc", "export PATH=/usr/bin\n");
    // Creating the link does not create its parent folder, and no save has run yet in this test.
    fs::create_directories(file.parent_path());
    fs::create_symlink(victim, file);
    ASSERT_TRUE(PluginFollowStore::save({{"office", PluginFollow("studio")}}, file).ok());
    EXPECT_FALSE(fs::is_symlink(file));
    EXPECT_EQ(PluginFollowStore::load(file).size(), 1u);
    EXPECT_EQ(testing::slurp(victim), "export PATH=/usr/bin\n");

    // The save above turned the link into a regular file, so this write reaches the follow file
    // and no longer the victim.
    home.write(file.lexically_relative(home.path()), "{");
    fs::create_symlink(victim, PluginFollowStore::badFile(file));
    // Loading is what writes the aside copy, so a load alone is enough to test the link planted at
    // that place.
    EXPECT_TRUE(PluginFollowStore::load(file).empty());
    EXPECT_FALSE(fs::is_symlink(PluginFollowStore::badFile(file)));
    EXPECT_EQ(testing::slurp(PluginFollowStore::badFile(file)), "{");
    EXPECT_EQ(testing::slurp(victim), "export PATH=/usr/bin\n");
}

TEST_F(FollowStoreTest, SaveFailsWhenTheFolderCannotBeMade) {
    // A regular file takes the name of the folder that save needs, so the folder cannot be
    // created. The failure is expected in the returned result, not as an exception.
    home.write(".config/Veltrane", "a file where the folder should be");
    auto saved = PluginFollowStore::save({{"office", PluginFollow("studio")}}, file);
    EXPECT_FALSE(saved.ok());
}

} // namespace
} // namespace ambervale::plugins
