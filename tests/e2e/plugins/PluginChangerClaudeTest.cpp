// The changer's commands change real accounts as intended: copies with and without the marketplace,
// code that stays off until allowed, updates, turning on and off, removal that keeps the data, and
// undo.

#include "PluginWorld.h"

#include "core/plugins/PluginReader.h"

namespace ambervale::plugins::e2e {
namespace {

namespace fs = std::filesystem;
using Outcome = PluginChanger::Outcome;

// Returns a copy of the first entry with this id, or nullopt when none matches. Because it is a
// copy, the result stays valid when the list is a temporary, as in find(in("office"),
// id)->enabled.
std::optional<InstalledPlugin> find(const std::vector<InstalledPlugin>& list, const std::string& id) {
    for (const auto& p : list)
        if (p.id == id)
            return p;
    return std::nullopt;
}

// Accounts are changed through the changer and then read back from their folders with
// PluginReader, so the tests check what is on disk and not just what the changer returns.
class ChangerClaudeTest : public PluginWorld {
protected:
    // The default account's copy of a lab plugin, as the board would hand it over.
    InstalledPlugin source(const std::string& name) {
        auto p = find(PluginReader::plugins(folder("(default)").string()), lab.id(name));
        // Not an ASSERT, since those need a function returning void; when the plugin is missing
        // the test is marked failed and goes on with an empty InstalledPlugin.
        EXPECT_TRUE(p) << name;
        return p.value_or(InstalledPlugin{});
    }
    // Reads the folder anew on each call. A list kept from before a change does not show it, so
    // call this again after every step.
    std::vector<InstalledPlugin> in(const std::string& account) {
        return PluginReader::plugins(folder(account).string());
    }
    void SetUp() override {
        PluginWorld::SetUp();
        // A skip in the base SetUp returns only from that function, so it has to be checked here
        // before install runs.
        if (IsSkipped())
            return;
        install("(default)", {"notes", "docs", "runner"});
        // These two accounts start as bare folders, without plugins or the marketplace, so the
        // first copy into either has to bring lab along.
        fs::create_directories(folder("office"));
        fs::create_directories(folder("studio"));
    }
};

TEST_F(ChangerClaudeTest, CopiesWithAndWithoutTheMarketplace) {
    auto first = changer.copy(source("notes"), code("office"), false, false);
    ASSERT_TRUE(first.ok()) << first.error().message;
    // The second field names the marketplace this copy had to add. For docs below it is nullopt,
    // because the copy of notes had already brought lab to office.
    EXPECT_EQ(*first, (PluginChanger::Receipt{"notes@lab", "lab", Outcome::done}));
    auto second = changer.copy(source("docs"), code("office"), false, false);
    ASSERT_TRUE(second.ok()) << second.error().message;
    EXPECT_EQ(*second, (PluginChanger::Receipt{"docs@lab", std::nullopt, Outcome::done}));
    auto office = in("office");
    ASSERT_TRUE(find(office, "notes@lab"));
    EXPECT_TRUE(find(office, "notes@lab")->enabled);
    EXPECT_TRUE(find(office, "docs@lab")->enabled);
    // Claude Code's own listing has to agree with what PluginReader found.
    EXPECT_EQ(cli.installed(folder("office")).size(), 2u);

    // Undo keeps the marketplace while docs still comes from it, then drops it with the last one.
    ASSERT_TRUE(changer.undo(*first, code("office"), false).ok());
    EXPECT_FALSE(find(in("office"), "notes@lab"));
    EXPECT_EQ(PluginReader::marketplaces(folder("office").string()).count("lab"), 1u);
    // The receipt of the docs copy names no marketplace, so this one is built by hand with lab in
    // it: undoing the last plugin then takes the marketplace too, and the count goes from 1 to 0.
    ASSERT_TRUE(changer.undo({"docs@lab", "lab", Outcome::done}, code("office"), false).ok());
    EXPECT_TRUE(in("office").empty());
    EXPECT_EQ(PluginReader::marketplaces(folder("office").string()).count("lab"), 0u);
}

TEST_F(ChangerClaudeTest, CodeStaysOffUntilAllowed) {
    // The last argument allows code to run. With false, runner is installed but left disabled and
    // the outcome is turnedOff; notes, copied with the same false above, ends up enabled with
    // done.
    auto off = changer.copy(source("runner"), code("office"), false, false);
    ASSERT_TRUE(off.ok()) << off.error().message;
    EXPECT_EQ(off->outcome, Outcome::turnedOff);
    EXPECT_FALSE(find(in("office"), "runner@lab")->enabled);

    // Goes to studio, where runner is not installed yet, so this is a first copy again and not a
    // repeat of the one above.
    auto on = changer.copy(source("runner"), code("studio"), false, true);
    ASSERT_TRUE(on.ok()) << on.error().message;
    EXPECT_EQ(on->outcome, Outcome::done);
    EXPECT_TRUE(find(in("studio"), "runner@lab")->enabled);
    auto listed = cli.installed(folder("studio"));
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_TRUE(listed[0].value("enabled", false));
}

TEST_F(ChangerClaudeTest, UpdateTurnOnAndOffAndRemoveKeepingData) {
    ASSERT_TRUE(changer.copy(source("notes"), code("office"), false, false).ok());
    // Raised only after the copy, so office holds an older version for the update to replace.
    lab.setVersion("notes", "1.1.0");
    auto updated = changer.update("notes@lab", code("office"), false, false);
    ASSERT_TRUE(updated.ok()) << updated.error().message;
    EXPECT_EQ(*updated, Outcome::done);
    EXPECT_EQ(find(in("office"), "notes@lab")->version, "1.1.0");

    ASSERT_TRUE(changer.setEnabled("notes@lab", false, code("office"), false).ok());
    EXPECT_FALSE(find(in("office"), "notes@lab")->enabled);
    // The real program refuses to turn off what is off; its reason comes through.
    auto again = changer.setEnabled("notes@lab", false, code("office"), false);
    ASSERT_FALSE(again.ok());
    EXPECT_NE(again.error().message.find("already disabled"), std::string::npos) << again.error().message;
    ASSERT_TRUE(changer.setEnabled("notes@lab", true, code("office"), false).ok());
    EXPECT_TRUE(find(in("office"), "notes@lab")->enabled);

    // The data folder is named after the plugin id with a dash in place of the @: notes@lab
    // becomes notes-lab. The test creates it and its file itself, to have something that removal
    // must leave alone.
    fs::path data = folder("office") / "plugins/data/notes-lab";
    fs::create_directories(data);
    testing::spit(data / "notes.txt", "kept");
    ASSERT_TRUE(changer.remove("notes@lab", code("office"), false).ok());
    EXPECT_FALSE(find(in("office"), "notes@lab"));
    EXPECT_EQ(testing::slurp(data / "notes.txt"), "kept");

    // The default account gets no CLAUDE_CONFIG_DIR and still changes ~/.claude.
    ASSERT_TRUE(changer.setEnabled("docs@lab", false, code("(default)"), true).ok());
    EXPECT_FALSE(find(in("(default)"), "docs@lab")->enabled);
}

TEST_F(ChangerClaudeTest, AnotherMarketplaceOfTheSameNameRefusesAndRunsNothing) {
    testing::PluginLab other(home.path() / "other-lab", "lab");
    // Added with the program directly, not through the changer, so office already knows a lab that
    // comes from a different folder than the one notes belongs to.
    cli.must({"marketplace", "add", other.folder().string()}, folder("office"));
    // Taken after the add and before the copy; the same text afterwards shows that the refused
    // copy left the list of marketplaces as it was.
    const std::string before = testing::slurp(folder("office") / "plugins/known_marketplaces.json");
    auto r = changer.copy(source("notes"), code("office"), false, false);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message, "Another marketplace is already called lab there.");
    EXPECT_EQ(testing::slurp(folder("office") / "plugins/known_marketplaces.json"), before);
    EXPECT_TRUE(in("office").empty());
}

} // namespace
} // namespace ambervale::plugins::e2e
