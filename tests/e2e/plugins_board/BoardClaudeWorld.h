#pragma once
// A model in a temporary home with three accounts, the default one, "studio" and "office", whose
// plugin board runs the real Claude Code (tools/claude-code) against the local directory
// marketplace "lab" (notes, docs, runner). The board runs on the manual scheduler, whose
// background work runs the real commands on the test's thread.

#include "app/services/plugins/PluginBoard.h"
#include "app/shell/Composition.h"

#include "core/plugins/PluginReader.h"
#include "core/profiles/ProfileRegistry.h"
#include "support/AppModelFixture.h"
#include "support/PluginLab.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ambervale::app {

namespace fs = std::filesystem;
using plugins::InstalledPlugin;
using Item = PluginBoard::Item;

class BoardClaudeWorld : public fixtures::AppModelFixture {
protected:
    testing::ChildHome childHome{home.path()};
    testing::PluginLab lab{home.path() / "lab"};
    testing::ClaudePluginCLI cli{home.path()};
    std::unique_ptr<AppModel> model;
    PluginBoard* board = nullptr;

    void SetUp() override {
        if (!testing::ClaudePluginCLI::available()) {
            // CI installs it through tools/setup.sh; only a work tree without it skips.
            if (std::getenv("CI"))
                FAIL() << "Claude Code is not installed in tools/claude-code (tools/setup.sh installs it)";
            GTEST_SKIP() << "Claude Code is not installed in tools/claude-code";
        }
        ::setenv("DISABLE_TELEMETRY", "1", 1);
        fs::create_directories(folder("(default)"));
        for (const std::string name : {"studio", "office"}) {
            profiles::ClaudeProfile p;
            p.name = name;
            p.code = profiles::ClaudeProfile::Code{.configDir = folder(name).string()};
            fs::create_directories(p.code->configDir);
            ASSERT_TRUE(profiles::ProfileRegistry::add(p).ok());
        }
        auto s = services();
        s.claudeCLI = [] { return std::optional(testing::ClaudePluginCLI::binary()); };
        model = std::make_unique<AppModel>(false, Composition::withSystemDefaults(std::move(s)));
        scheduler->runBackground();
        board = &model->plugins();
        ASSERT_EQ(board->profiles().size(), 3u);
    }

    fs::path folder(const std::string& account) const {
        return account == "(default)" ? home.path() / ".claude" : home.path() / (".claude-" + account);
    }
    fs::path cliDir(const std::string& account) const { return account == "(default)" ? fs::path() : folder(account); }
    // Installs lab plugins with the real program, as the user would outside the board.
    void install(const std::string& account, const std::vector<std::string>& names) {
        for (const auto& n : names)
            cli.must({"install", n, "--marketplace", lab.folder().string(), "--scope", "user"}, cliDir(account));
    }
    std::vector<InstalledPlugin> in(const std::string& account) const {
        return plugins::PluginReader::plugins(folder(account).string());
    }
    std::optional<InstalledPlugin> find(const std::string& account, const std::string& name) const {
        for (const auto& p : in(account))
            if (p.id == lab.id(name))
                return p;
        return std::nullopt;
    }
    bool knowsLab(const std::string& account) const {
        return plugins::PluginReader::marketplaces(folder(account).string()).count(lab.name()) == 1;
    }
    // Runs the board's queued work, real commands included, to its end.
    void settle() {
        scheduler->runBackground();
        ASSERT_TRUE(board->queueIdle());
    }
    void reload() {
        board->reload();
        scheduler->runBackground();
    }
    std::string messageText() const { return board->message() ? board->message()->text : "(none)"; }
    Item item(const std::string& account, const std::string& name) const { return {account, lab.id(name)}; }
};

} // namespace ambervale::app
