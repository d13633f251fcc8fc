#pragma once
// A plugin board over three accounts of a temporary home ("(default)", "office", "studio") whose
// `claude` is a recording script, on a manual scheduler, so each test says when reads and commands
// happen. The plugin files are written as Claude Code would; a model stands by for the notices.

#include "app/services/plugins/PluginBoard.h"

#include "support/AppModelFixture.h"
#include "support/ManualScheduler.h"
#include "support/PluginLab.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ambervale::app {

namespace fs = std::filesystem;
using plugins::InstalledPlugin;
using plugins::MarketplaceSource;
using plugins::PluginChanger;
using plugins::PluginFollow;
using plugins::PluginMove;
using testing::FakeClaude;
using testing::TempHome;
using Field = PluginBoard::Field;
using Item = PluginBoard::Item;

inline profiles::ClaudeProfile account(const TempHome& home, const std::string& name) {
    profiles::ClaudeProfile p;
    p.isDefault = name == "(default)";
    p.name = p.isDefault ? "default" : name;
    p.code = profiles::ClaudeProfile::Code{
        .configDir = (home.path() / (p.isDefault ? std::string(".claude") : ".claude-" + name)).string()};
    fs::create_directories(p.code->configDir);
    return p;
}

// One plugin as an account's files hold it.
struct Held {
    std::string id;
    std::string version = "1.0.0";
    bool enabled = true;
    bool code = false; // brings a hook, so it runs code
};

class BoardTest : public fixtures::AppModelFixture {
protected:
    FakeClaude fake{home.path() / "bin"};
    std::vector<profiles::ClaudeProfile> accounts{account(home, "(default)"), account(home, "office"),
                                                  account(home, "studio")};
    int lookups = 0;
    std::optional<std::string> claudePath = fake.path().string();
    fs::path followsFile = plugins::PluginFollowStore::file();
    std::unique_ptr<PluginBoard> board;
    std::unique_ptr<AppModel> model; // posts the board's notices, once made
    std::vector<Field> seen;
    int staged_ = 0;

    void SetUp() override { makeBoard(); }
    void makeBoard(std::optional<std::vector<profiles::ClaudeProfile>> fixed = std::nullopt) {
        board = std::make_unique<PluginBoard>(followsFile, fixed ? fixed : std::optional(accounts),
                                              PluginBoard::Services{.scheduler = scheduler, .claudeCLI = [this] {
                                                                        ++lookups;
                                                                        return claudePath;
                                                                    }});
        QObject::connect(board.get(), &PluginBoard::changed, [this](Field f) { seen.push_back(f); });
        if (model)
            board->setModel(model.get());
    }
    // The board's notices go through a model to the fake notifier.
    void withModel() {
        model = makeModel();
        board->setModel(model.get());
    }
    fs::path folder(const std::string& key) const {
        for (const auto& a : accounts)
            if (a.id() == key)
                return a.code->configDir;
        return {};
    }
    // Writes the account's plugin files as Claude Code would: each plugin holds one skill, and a
    // hook when it runs code.
    void give(const std::string& key, const std::vector<Held>& held, bool withSource = true) {
        writeFiles(key, folder(key), held, withSource);
    }
    // The same files for a script run to put in place: returns the shell commands that do it.
    std::string stage(const std::string& key, const std::vector<Held>& held) {
        const fs::path staging = home.path() / "staged" / std::to_string(++staged_);
        writeFiles(key, staging, held, true);
        const fs::path to = folder(key);
        return "cp '" + (staging / "plugins/installed_plugins.json").string() + "' '" +
               (to / "plugins/installed_plugins.json").string() + "'; cp '" + (staging / "settings.json").string() +
               "' '" + (to / "settings.json").string() + "'";
    }
    void writeFiles(const std::string& key, const fs::path& into, const std::vector<Held>& held, bool withSource) {
        Json installed = Json::object();
        Json enabled = Json::object();
        for (const auto& h : held) {
            fs::path p = folder(key) / "plugins/cache" / h.id / h.version;
            fs::remove_all(p);
            fs::create_directories(p / "skills/s");
            testing::spit(p / "skills/s/SKILL.md", "x");
            if (h.code) {
                fs::create_directories(p / "hooks");
                testing::spit(p / "hooks/hooks.json",
                              R"({"hooks": {"Stop": [{"hooks": [{"type": "command", "command": "true"}]}]}})");
            }
            installed[h.id] = Json::array({{{"scope", "user"}, {"installPath", p.string()}, {"version", h.version}}});
            enabled[h.id] = h.enabled;
        }
        fs::create_directories(into / "plugins");
        testing::spit(into / "plugins/installed_plugins.json", dumpCompact(Json{{"plugins", installed}}));
        testing::spit(into / "settings.json", dumpCompact(Json{{"enabledPlugins", enabled}}));
        Json known = Json::object();
        if (withSource)
            known["lab"] = {{"source", {{"source", "directory"}, {"path", "/srv/lab"}}},
                            {"installLocation", "/srv/lab"}};
        testing::spit(into / "plugins/known_marketplaces.json", dumpCompact(known));
    }
    void reloadNow() {
        board->reload();
        scheduler->runBackground();
    }
    // Every run of the script: its arguments after "plugin", then the account's folder or "(default)".
    std::vector<std::vector<std::string>> runs() const {
        std::vector<std::vector<std::string>> out;
        for (const auto& r : fake.runs()) {
            auto argv = r["argv"].get<std::vector<std::string>>();
            argv.push_back(r["env"].value("CLAUDE_CONFIG_DIR", "(default)"));
            out.push_back(argv);
        }
        return out;
    }
    // The runs that change something, as "<command> <id or name>" (marketplace refreshes left out).
    std::vector<std::string> commands() const {
        std::vector<std::string> out;
        for (const auto& r : runs())
            if (r.size() > 2 && r[1] != "marketplace")
                out.push_back(r[1] + " " + r[2]);
        return out;
    }
    std::string messageText() const { return board->message() ? board->message()->text : "(none)"; }
};

} // namespace ambervale::app
