// The reader shows what the real Claude Code wrote: ids, versions, enabled states and update times
// match its own listing, and the lab's plugins are judged as they are.

#include "PluginWorld.h"

#include "core/plugins/PluginReader.h"

namespace ambervale::plugins::e2e {
namespace {

// Three accounts get different plugin sets, are read in one call, and each is compared field by
// field with what cli.installed returns for the same folder. Runner is the one plugin expected to
// run code; notes and docs are checked as harmless, each with its own summary.
TEST_F(PluginWorld, TheReaderMatchesTheProgramsOwnListing) {
    install("(default)", {"notes", "docs", "runner"});
    install("studio", {"notes", "runner"});
    // Gives the comparison an installed but disabled plugin; without it every enabled flag would
    // be true.
    cli.must({"disable", lab.id("runner"), "--scope", "user"}, cliDir("studio"));
    install("office", {"docs"});

    // The checks after the loop index this result by request order: 0 is the default account, 1 is
    // studio.
    auto read = PluginReader::readAccounts({profile("(default)"), profile("studio"), profile("office")});
    ASSERT_EQ(read.size(), 3u);
    for (const auto& account : read) {
        SCOPED_TRACE(account.account);
        auto listed = cli.installed(cliDir(account.account));
        // Equal counts, with each listed id found below, also rule out extra plugins on the
        // reader's side.
        ASSERT_EQ(account.plugins.size(), listed.size());
        for (const auto& entry : listed) {
            std::string id = entry.value("id", "");
            SCOPED_TRACE(id);
            auto it = std::find_if(account.plugins.begin(), account.plugins.end(),
                                   [&](const InstalledPlugin& p) { return p.id == id; });
            ASSERT_NE(it, account.plugins.end());
            EXPECT_EQ(it->version, entry.value("version", ""));
            EXPECT_EQ(it->enabled, entry.value("enabled", false));
            ASSERT_TRUE(it->lastUpdated);
            EXPECT_EQ(it->lastUpdated, parseISO8601(entry.value("lastUpdated", "")));
            EXPECT_FALSE(it->fromAccount);
            ASSERT_TRUE(it->source);
            EXPECT_EQ(it->source->argument, lab.folder().string());
            // An entry without servers counts as an empty object, so zero connectors are expected.
            const Json servers = entry.value("mcpServers", Json::object());
            EXPECT_EQ(it->contents.connectors, static_cast<int>(servers.size()));
            if (it->name == "runner") {
                EXPECT_TRUE(it->contents.runsCode);
                EXPECT_EQ(it->contents.hooks, 1);
                EXPECT_EQ(it->contents.connectors, 1);
            } else {
                EXPECT_FALSE(it->contents.runsCode);
                EXPECT_FALSE(it->contents.asksFirst());
            }
            if (it->name == "notes") {
                EXPECT_EQ(it->contents.summary(), "1 skill");
            } else if (it->name == "docs") {
                EXPECT_EQ(it->contents.summary(), "1 command");
            }
        }
        ASSERT_EQ(account.marketplaces.count("lab"), 1u);
        EXPECT_EQ(account.marketplaces.at("lab"), MarketplaceSource{lab.folder().string()});
    }
    // Sorted by name.
    std::vector<std::string> ids;
    for (const auto& p : read[0].plugins)
        ids.push_back(p.id);
    EXPECT_EQ(ids, (std::vector<std::string>{"docs@lab", "notes@lab", "runner@lab"}));
    // Studio holds notes@lab and runner@lab, so in name order runner is at index 1.
    EXPECT_FALSE(read[1].plugins[1].enabled); // studio's runner is off
}

} // namespace
} // namespace ambervale::plugins::e2e
