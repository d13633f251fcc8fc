// The plugin reader over hand-written Claude Code files: keys, scopes, dates, sources, versions,
// moves and the synced plugins of the web account.

#include "core/plugins/PluginReader.h"

#include "core/plugins/PluginFiles.h"
#include "support/DeepJson.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

namespace fs = std::filesystem;

namespace ambervale::plugins {
namespace {

using testing::TempHome;

// Writes the files an account folder would hold and checks what PluginReader makes of them. Local
// plugins come from installed_plugins.json, joined with settings.json for the enabled state and
// with the known marketplaces for source and catalogue entry; synced ones come from a folder named
// after the ids in the account file. Files that are missing, malformed, too deep or too large read
// as empty. Further tests need no files: they cover marketplace arguments, version comparison and
// the decision whether a plugin can move to another account. This helper builds one install record
// with user scope, the scope a plugin needs to be listed.
Json record(const std::string& installPath, Json extra = Json::object()) {
    Json r = {{"scope", "user"},
              {"installPath", installPath},
              {"version", "1.0.0"},
              {"lastUpdated", "2026-12-20T10:00:00.250Z"}};
    // Keys in extra replace the defaults, so passing another version changes it while scope and
    // folder stay.
    r.update(extra);
    return r;
}

class ReaderTest : public ::testing::Test {
protected:
    TempHome home;
    // The helpers below write to the literal ".claude-work", so the two names have to stay the
    // same.
    fs::path config = home.path() / ".claude-work";

    // A plugin folder with one skill, safe by every rule.
    std::string plainPlugin(const std::string& name) {
        fs::path p = config / "plugins/cache/m" / name;
        // The write helper takes paths relative to the temporary home, while the reader needs the
        // absolute folder, which is what gets returned.
        home.write(p.lexically_relative(home.path()) / ".claude-plugin/plugin.json",
                   dumpCompact(Json{{"name", name}, {"version", "1.0.0"}}));
        home.write(p.lexically_relative(home.path()) / "skills/one/SKILL.md", "x");
        return p.string();
    }
    // Takes the plugins by key, each with an array of records, and replaces the whole file. A test
    // that calls it again starts from a new list.
    void installed(const Json& plugins) {
        home.write(".claude-work/plugins/installed_plugins.json",
                   dumpCompact(Json{{"version", 2}, {"plugins", plugins}}));
    }
    void enabled(const Json& map) {
        home.write(".claude-work/settings.json", dumpCompact(Json{{"enabledPlugins", map}}));
    }
    void known(const Json& map) { home.write(".claude-work/plugins/known_marketplaces.json", dumpCompact(map)); }
};

TEST_F(ReaderTest, KeysScopesVersionsDatesAndEnabledStates) {
    std::string folder = plainPlugin("tools");
    // Several entries are there to be dropped: "noat" has no marketplace part, "project@m" has no
    // user record, and "notarray@m" has text where the list should be. The others share one
    // folder, so their contents are the same.
    installed({
        {"tools@a@b", {record(folder)}},
        {"noat", {record(folder)}},
        {"project@m", {{{"scope", "project"}, {"installPath", folder}}}},
        {"both@m", {{{"scope", "project"}, {"version", "9"}}, record(folder, {{"version", "2.0.0"}})}},
        {"bare@m", {{{"scope", "user"}, {"installPath", folder}, {"lastUpdated", "2026-12-20T10:00:00Z"}}}},
        {"odd@m", {record(folder)}},
        {"notarray@m", "x"},
    });
    enabled({{"tools@a@b", true}, {"both@m", false}, {"odd@m", "yes"}});
    auto list = PluginReader::plugins(config.string());

    std::vector<std::string> ids;
    for (const auto& p : list)
        ids.push_back(p.id);
    // Sorted by lower-case name; keys without "@" or without a user record are left out.
    EXPECT_EQ(ids, (std::vector<std::string>{"bare@m", "both@m", "odd@m", "tools@a@b"}));

    const auto& tools = list[3];
    // The key is split at its last "@", so "tools@a@b" gives the name "tools@a" and the
    // marketplace "b".
    EXPECT_EQ(tools.name, "tools@a");
    EXPECT_EQ(tools.marketplace, "b");
    EXPECT_TRUE(tools.enabled);
    ASSERT_TRUE(tools.lastUpdated);
    EXPECT_EQ(formatISO8601(*tools.lastUpdated), "2026-12-20T10:00:00.250Z");
    EXPECT_EQ(tools.contents.skills, 1);
    EXPECT_FALSE(tools.source); // no known marketplace "b"

    EXPECT_EQ(list[1].version, "2.0.0"); // the user record, not the first
    EXPECT_FALSE(list[1].enabled);
    // The record of bare@m has no version. Local plugins then show "unknown", while synced ones
    // without a version show an empty text.
    EXPECT_EQ(list[0].version, "unknown");
    EXPECT_FALSE(list[0].lastUpdated); // no fractional seconds
    EXPECT_FALSE(list[0].enabled);     // missing from enabledPlugins
    EXPECT_FALSE(list[2].enabled);     // not a Boolean
}

TEST_F(ReaderTest, MarketplacesAndTheirEntries) {
    fs::path market = home.path() / "market";
    home.write(
        "market/.claude-plugin/marketplace.json",
        dumpCompact(Json{{"name", "m"},
                         {"plugins", {{{"name", "tools"}, {"source", "./tools"}, {"userConfig", {{"k", 1}}}}}}}));
    // This catalogue is itself the install location, a .json file, and not a folder with
    // .claude-plugin/marketplace.json inside.
    home.write("catalogue.json", dumpCompact(Json{{"plugins", {{{"name", "tools"}, {"dependencies", {"a"}}}}}}));
    known({{"m",
            {{"source", {{"source", "directory"}, {"path", market.string()}}}, {"installLocation", market.string()}}},
           {"f",
            {{"source", {{"source", "file"}, {"path", (home.path() / "catalogue.json").string()}}},
             {"installLocation", (home.path() / "catalogue.json").string()}}},
           {"odd", {{"source", {{"source", "npm"}, {"package", "x"}}}}},
           {"broken", "text"}});
    // Both plugins use the same install folder, so any difference in their contents below comes
    // from their marketplace entries.
    std::string folder = plainPlugin("tools");
    installed({{"tools@m", {record(folder)}}, {"tools@f", {record(folder)}}});

    auto map = PluginReader::marketplaces(config.string());
    // Marketplaces without a usable source stay in the map with an empty value. That matters to
    // the move decision, where such a name still counts as taken.
    ASSERT_EQ(map.size(), 4u);
    EXPECT_EQ(map.at("m"), MarketplaceSource{market.string()});
    EXPECT_FALSE(map.at("odd"));
    EXPECT_FALSE(map.at("broken"));

    auto list = PluginReader::plugins(config.string());
    ASSERT_EQ(list.size(), 2u);
    // Equal names: by id.
    EXPECT_EQ(list[0].id, "tools@f");
    EXPECT_EQ(list[0].contents.dependencies, 1); // from the ".json" catalogue itself
    EXPECT_EQ(list[1].id, "tools@m");
    EXPECT_TRUE(list[1].contents.needsSetup); // userConfig in the marketplace entry
    EXPECT_EQ(list[1].source, MarketplaceSource{market.string()});
}

TEST(MarketplaceSourceTest, Arguments) {
    struct Case {
        const char* name;
        Json value;
        // No value means that the source is refused and no argument is made from it.
        std::optional<std::string> argument;
    };
    // The ref is joined with "@" for github and with "#" for git. A key the kind does not expect,
    // such as path on github or ref on url, refuses the whole source instead of being dropped,
    // since the shorter argument would name something else. Values that start with "-" are refused
    // because command-line tools commonly read them as options.
    const Case cases[] = {
        {"github with ref", {{"source", "github"}, {"repo", "org/repo"}, {"ref", "stable"}}, "org/repo@stable"},
        {"github", {{"source", "github"}, {"repo", "org/repo"}}, "org/repo"},
        {"git with ref", {{"source", "git"}, {"url", "https://x/y.git"}, {"ref", "main"}}, "https://x/y.git#main"},
        {"url", {{"source", "url"}, {"url", "https://x/m.json"}}, "https://x/m.json"},
        {"url with ref", {{"source", "url"}, {"url", "https://x/m.json"}, {"ref", "v"}}, std::nullopt},
        {"github with path", {{"source", "github"}, {"repo", "o/r"}, {"path", "/x"}}, std::nullopt},
        {"relative directory", {{"source", "directory"}, {"path", "rel/dir"}}, std::nullopt},
        {"directory", {{"source", "directory"}, {"path", "/srv/lab"}}, "/srv/lab"},
        {"file", {{"source", "file"}, {"path", "/srv/m.json"}}, "/srv/m.json"},
        {"unknown key", {{"source", "github"}, {"repo", "o/r"}, {"sparse", true}}, std::nullopt},
        {"option-like repo", {{"source", "github"}, {"repo", "-a"}}, std::nullopt},
        {"option-like url", {{"source", "git"}, {"url", "--upload-pack=x"}}, std::nullopt},
        {"unknown kind", {{"source", "npm"}}, std::nullopt},
        {"not an object", "github", std::nullopt},
        {"no kind", {{"repo", "o/r"}}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto s = MarketplaceSource::from(&c.value);
        EXPECT_EQ(s ? std::optional(s->argument) : std::nullopt, c.argument);
    }
    // A null pointer, as for a source key that is absent, gives no source as well.
    EXPECT_FALSE(MarketplaceSource::from(nullptr));
}

// Builds plugins that differ only in version and date, so nothing else can explain the result of a
// comparison or a move.
InstalledPlugin plugin(std::string version, std::optional<double> updated = std::nullopt) {
    InstalledPlugin p;
    p.id = "p@m";
    p.name = "p";
    p.marketplace = "m";
    p.version = std::move(version);
    if (updated)
        p.lastUpdated = fromEpochSeconds(*updated);
    p.source = MarketplaceSource{"/srv/m"};
    return p;
}

TEST(IsNewerTest, VersionsThenDates) {
    struct Case {
        const char* a;
        // Seconds since the epoch. Without a value the plugin keeps no date at all.
        std::optional<double> aDate;
        const char* b;
        std::optional<double> bDate;
        bool newer;
    };
    // Parts are compared as numbers: 10 is more than 9, so 1.10.0 is newer than 1.9.9, which a
    // comparison as text would get wrong. A leading v is ignored and a missing part counts as 0,
    // so 2.0.1 is newer than v2.0, but v2.0 is not newer than 2.0.0. Where a version has only one
    // part or a piece that is no number, the dates decide, as with 3 from 20 against 2 from 10.
    const Case cases[] = {
        {"1.10.0", {}, "1.9.9", {}, true},
        {"1.9.9", {}, "1.10.0", {}, false},
        {"v2.0", {}, "2.0.0", {}, false},
        {"2.0.1", {}, "v2.0", {}, true},
        {"1.2.0-beta", {}, "1.2", {}, false},
        {"3", 20, "2", 10, true}, // single numbers fall back to the dates
        {"3", 10, "2", 20, false},
        {"1.x", 20, "1.2", 10, true},
        {"1.x", {}, "1.2", 10, false},    // an absent date is the distant past
        {"1.0.0", 99, "1.0.0", 1, false}, // equal texts are never newer
        {"-1.2", {}, "1.1", {}, true},    // an empty part before "-" takes the one after it
        {"1..2", 20, "1.2", 10, true},    // an empty piece is not a number: dates decide
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
        EXPECT_EQ(PluginReader::isNewer(plugin(c.a, c.aDate), plugin(c.b, c.bDate)), c.newer);
    }
}

TEST(MoveTest, Cases) {
    InstalledPlugin p = plugin("1.2.0");
    InstalledPlugin web = p;
    web.fromAccount = true;
    InstalledPlugin sourceless = p;
    sourceless.source.reset();
    const std::vector<InstalledPlugin> none;
    const MarketplaceMap noMarkets;

    // The web plugin still has a usable source here, so the refusal comes from its origin in the
    // account alone.
    EXPECT_EQ(PluginReader::move(web, none, noMarkets), PluginMove::blocked("It stays with its own claude.ai account"));
    EXPECT_EQ(PluginReader::move(sourceless, none, noMarkets),
              PluginMove::blocked("Its marketplace can't be added to another account"));
    EXPECT_EQ(PluginReader::move(p, none, noMarkets), PluginMove::copy());
    // A marketplace of the same name is no obstacle when its source is equal; only a different one
    // blocks the copy.
    EXPECT_EQ(PluginReader::move(p, none, {{"m", MarketplaceSource{"/srv/m"}}}), PluginMove::copy());
    EXPECT_EQ(PluginReader::move(p, none, {{"m", MarketplaceSource{"/elsewhere"}}}),
              PluginMove::blocked("Another marketplace is already called m there"));
    // The name is taken by a marketplace whose source could not be understood. It cannot be shown
    // to be the same one, so the move is blocked as for a different source.
    EXPECT_EQ(PluginReader::move(p, none, {{"m", std::nullopt}}),
              PluginMove::blocked("Another marketplace is already called m there"));
    EXPECT_EQ(PluginReader::move(p, {plugin("1.1.0")}, noMarkets), PluginMove::update());
    EXPECT_EQ(PluginReader::move(p, {plugin("1.2.0")}, noMarkets), PluginMove::same());
    // The target has the later version. The answer is the same as for equal versions, so a move
    // never puts an older version over a newer one.
    EXPECT_EQ(PluginReader::move(p, {plugin("2.0.0")}, noMarkets), PluginMove::same());
    EXPECT_TRUE(PluginMove::copy().changes());
    EXPECT_FALSE(PluginMove::same().changes());
}

TEST_F(ReaderTest, SyncedPluginsOfTheWebAccount) {
    // The folder name is the organization id, an underscore and the account id, here "org-1" and
    // "acct-2". It has to match the account file written below.
    fs::path synced = config / "plugins/synced/org-1_acct-2";
    // The meta file lies beside the plugin folder, as in alpha.meta.json next to alpha, and not
    // inside it.
    auto syncedPlugin = [&](const std::string& folder, const Json& manifest, bool meta,
                            Json metaBody = Json::object()) {
        home.write((synced / folder / ".claude-plugin/plugin.json").lexically_relative(home.path()),
                   dumpCompact(manifest));
        home.write((synced / folder / "skills/s/SKILL.md").lexically_relative(home.path()), "x");
        if (meta)
            home.write((synced / (folder + ".meta.json")).lexically_relative(home.path()), dumpCompact(metaBody));
    };
    syncedPlugin("alpha", {{"name", "alpha"}, {"version", "2.0"}}, true, {{"marketplace_name", "anthropic"}});
    syncedPlugin("beta", {{"name", "beta"}}, true);
    // Three of these are to be left out: nometa has no meta file, noname has no name in its
    // manifest, and .hidden starts with a dot. The two twins share one name and become a single
    // plugin.
    syncedPlugin("nometa", {{"name", "nometa"}}, false);
    syncedPlugin("noname", {{"version", "1"}}, true);
    syncedPlugin("twin-1", {{"name", "twin"}, {"version", "1"}}, true);
    syncedPlugin("twin-2", {{"name", "twin"}, {"version", "2"}}, true);
    syncedPlugin(".hidden", {{"name", "hidden"}}, true);
    std::string account =
        home.write(".claude-work/.claude.json",
                   dumpCompact(Json{{"oauthAccount", {{"organizationUuid", "org-1"}, {"accountUuid", "acct-2"}}}}))
            .string();

    EXPECT_TRUE(PluginReader::plugins(config.string()).empty()); // no account file: local plugins only
    auto list = PluginReader::plugins(config.string(), account);
    std::vector<std::string> ids;
    for (const auto& p : list)
        ids.push_back(p.id);
    // The id ends in "@claude.ai" even for alpha, whose meta file names another marketplace. That
    // name only shows in the marketplace field.
    EXPECT_EQ(ids, (std::vector<std::string>{"alpha@claude.ai", "beta@claude.ai", "twin@claude.ai"}));
    EXPECT_EQ(list[0].marketplace, "anthropic");
    EXPECT_EQ(list[0].version, "2.0");
    EXPECT_TRUE(list[0].fromAccount);
    // Nothing was written to the settings, yet the plugin counts as enabled, unlike a local one,
    // which needs an entry set to true.
    EXPECT_TRUE(list[0].enabled);
    EXPECT_FALSE(list[0].source);
    EXPECT_EQ(list[1].marketplace, "claude.ai");
    EXPECT_EQ(list[1].version, "");
    EXPECT_EQ(list[2].version, "2"); // the later folder of one name wins

    // Local plugins come first.
    installed({{"zeta@m", {record(plainPlugin("zeta"))}}});
    list = PluginReader::plugins(config.string(), account);
    ASSERT_EQ(list.size(), 4u);
    // The name zeta would sort after all the others, so its first place shows that the two groups
    // are joined and not sorted together.
    EXPECT_EQ(list[0].id, "zeta@m");

    // No account file, or one without the ids: nothing synced.
    EXPECT_TRUE(PluginReader::accountPlugins(config.string(), (home.path() / "missing.json").string()).empty());
    // With only one of the two ids the folder name cannot be formed, although the synced folder is
    // still on disk.
    home.write(".claude-work/.claude.json", dumpCompact(Json{{"oauthAccount", {{"organizationUuid", "org-1"}}}}));
    EXPECT_TRUE(PluginReader::accountPlugins(config.string(), account).empty());
}

TEST_F(ReaderTest, UnreadableFilesReadAsEmpty) {
    home.write(".claude-work/plugins/installed_plugins.json", "{not json");
    // This one is valid JSON of the wrong kind, an array where an object is expected, and reads as
    // empty just like broken text.
    home.write(".claude-work/plugins/known_marketplaces.json", "[1, 2]");
    EXPECT_TRUE(PluginReader::plugins(config.string()).empty());
    EXPECT_TRUE(PluginReader::marketplaces(config.string()).empty());
    EXPECT_TRUE(PluginReader::json((config / "missing.json").string()).empty());
}

// Every file the reader takes from an account, nested 200,000 deep and read on a thread with the
// usual stack: refused as unreadable, never a crash. A catalogue that cannot be read may hold hooks
// or servers in its entries, so its plugins count as running code.
TEST_F(ReaderTest, DeepFilesAreRefusedWithoutCrashing) {
    fs::path market = home.path() / "market";
    known({{"m",
            {{"source", {{"source", "directory"}, {"path", market.string()}}}, {"installLocation", market.string()}}}});
    std::string folder = plainPlugin("tools");
    installed({{"tools@m", {record(folder)}}});
    enabled({{"tools@m", true}});
    // Apart from its depth the text is well-formed JSON with the right plugin name, so the nesting
    // is the only ground for refusing it.
    const std::string deepEntry =
        R"({"plugins":[{"name":"tools","mcpServers":{"s":)" + testing::nestedArrays() + "}}]}";
    home.write("market/.claude-plugin/marketplace.json", deepEntry);
    testing::onDefaultStack([&] {
        auto list = PluginReader::plugins(config.string());
        // The plugin is still listed, because its install record can be read; only its catalogue
        // entry is lost.
        ASSERT_EQ(list.size(), 1u);
        EXPECT_TRUE(list[0].contents.runsCode);
        EXPECT_EQ(list[0].contents.connectors, 0);
        EXPECT_TRUE(PluginReader::marketplaceEntry("tools", market.string()).empty());
    });
    home.write("market/.claude-plugin/marketplace.json", R"({"plugins":[{"name":"tools"}]})");
    // The control: with a shallow catalogue the same folder leaves the flag false, so the flag
    // above came from the catalogue that could not be read.
    EXPECT_FALSE(PluginReader::plugins(config.string()).at(0).contents.runsCode);

    const std::string deep = "{\"x\":" + testing::nestedArrays() + "}";
    for (const char* name : {"settings.json", "plugins/installed_plugins.json", "plugins/known_marketplaces.json"}) {
        SCOPED_TRACE(name);
        // Each file is saved and put back after its round, so that only one of the three is deep
        // at a time.
        const std::string saved = testing::slurp(config / name);
        home.write(fs::path(".claude-work") / name, deep);
        testing::onDefaultStack([&] {
            auto list = PluginReader::plugins(config.string());
            // The result is not looked at; the call only has to return on this stack.
            PluginReader::marketplaces(config.string());
            if (std::string(name) == "settings.json") {
                // The install file is intact in this round, so the plugin is found, but with its
                // settings unreadable it counts as turned off. A failed ASSERT leaves only the
                // lambda, so the file is still restored.
                ASSERT_EQ(list.size(), 1u);
                EXPECT_FALSE(list[0].enabled);
            }
        });
        home.write(fs::path(".claude-work") / name, saved);
    }
    // The ids themselves are complete and shallow; the depth sits in another member of the same
    // file. The meta file written below is deep as well.
    home.write(".claude-work/.claude.json",
               R"({"oauthAccount":{"organizationUuid":"o","accountUuid":"a"},"projects":)" +
                   testing::nestedObjects("p") + "}");
    home.write(".claude-work/plugins/synced/o_a/w/.claude-plugin/plugin.json", R"({"name":"w"})");
    home.write(".claude-work/plugins/synced/o_a/w.meta.json", deep);
    testing::onDefaultStack([&] {
        auto synced = PluginReader::accountPlugins(config.string(), (config / ".claude.json").string());
        EXPECT_TRUE(synced.empty());
    });
}

// Plugin files are limited by structure as well as by bytes: a 16 MiB settings file of "[" or a
// catalogue of a million tiny entries is refused quickly instead of swelling into gigabytes.
TEST_F(ReaderTest, FilesOfTooManyValuesAreRefused) {
    home.write(".claude-work/settings.json", std::string(PluginFiles::readLimit, '['));
    EXPECT_TRUE(PluginReader::json((config / "settings.json").string()).empty());
    std::string many = R"({"plugins":[)";
    // These entries alone go past the value limit, and the wanted one comes last. A reader that
    // gave up halfway but kept what it had would not find it either.
    for (std::size_t i = 0; i < PluginFiles::valueLimit; ++i)
        many += R"({"name":"n"},)";
    many += R"({"name":"tools","dependencies":["a"]}]})";
    home.write("market.json", many);
    EXPECT_TRUE(PluginReader::marketplaceEntry("tools", (home.path() / "market.json").string()).empty());
    // Only the members the reader uses count: a large account file of other things still reads.
    std::string account = R"({"oauthAccount":{"organizationUuid":"o","accountUuid":"a"},"history":[)";
    // The history holds valueLimit + 1 numbers, more than the limit allows if they counted. They
    // do not, because the reader uses only the ids.
    for (std::size_t i = 0; i < PluginFiles::valueLimit; ++i)
        account += "1,";
    account += "1]}";
    home.write(".claude-work/.claude.json", account);
    home.write(".claude-work/plugins/synced/o_a/w/.claude-plugin/plugin.json", R"({"name":"w"})");
    home.write(".claude-work/plugins/synced/o_a/w.meta.json", "{}");
    EXPECT_EQ(PluginReader::accountPlugins(config.string(), (config / ".claude.json").string()).size(), 1u);
}

TEST_F(ReaderTest, ReadAccountsKeysAndAccountFiles) {
    profiles::ClaudeProfile def;
    def.name = "default";
    def.isDefault = true;
    def.code = profiles::ClaudeProfile::Code{.configDir = (home.path() / ".claude").string()};
    profiles::ClaudeProfile work;
    work.name = "work";
    work.code = profiles::ClaudeProfile::Code{.configDir = config.string()};
    // This profile has no code settings and so no config folder to read. It gets no entry in the
    // result, which is why three profiles give two accounts.
    profiles::ClaudeProfile desktopOnly;
    desktopOnly.name = "desk";

    // The default account's account file is in the home folder, the others' inside their folder.
    Json oauth = {{"oauthAccount", {{"organizationUuid", "o"}, {"accountUuid", "a"}}}};
    home.write(".claude.json", dumpCompact(oauth));
    home.write(".claude/plugins/synced/o_a/s/.claude-plugin/plugin.json", R"({"name":"s"})");
    home.write(".claude/plugins/synced/o_a/s.meta.json", "{}");
    home.write(".claude-work/plugins/synced/o_a/w/.claude-plugin/plugin.json", R"({"name":"w"})");
    home.write(".claude-work/plugins/synced/o_a/w.meta.json", "{}");

    auto read = PluginReader::readAccounts({def, desktopOnly, work});
    ASSERT_EQ(read.size(), 2u);
    // The default account is keyed "(default)" and not by its profile name "default"; the others
    // are keyed by name. The follow file tests use the same key.
    EXPECT_EQ(read[0].account, "(default)");
    ASSERT_EQ(read[0].plugins.size(), 1u);
    EXPECT_EQ(read[0].plugins[0].id, "s@claude.ai");
    EXPECT_EQ(read[1].account, "work");
    EXPECT_TRUE(read[1].plugins.empty()); // no ".claude.json" inside its folder
    // The synced folder was there all along; adding the account file is enough for the plugin to
    // appear on the next read.
    home.write(".claude-work/.claude.json", dumpCompact(oauth));
    read = PluginReader::readAccounts({work});
    ASSERT_EQ(read[0].plugins.size(), 1u);
    EXPECT_EQ(read[0].plugins[0].id, "w@claude.ai");
}

} // namespace
} // namespace ambervale::plugins
