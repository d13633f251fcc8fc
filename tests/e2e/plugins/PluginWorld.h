#pragma once
// A temporary home with the lab marketplace and Claude Code accounts filled by the real program:
// the default account (~/.claude), "studio" and "office" (~/.claude-<name>).

#include "core/plugins/PluginChanger.h"
#include "core/profiles/ClaudeProfile.h"
#include "support/PluginLab.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace ambervale::plugins::e2e {

class PluginWorld : public ::testing::Test {
protected:
    testing::TempHome home;
    testing::ChildHome childHome{home.path()};
    testing::PluginLab lab{home.path() / "lab"};
    testing::ClaudePluginCLI cli{home.path()};
    PluginChanger changer{testing::ClaudePluginCLI::binary()};

    void SetUp() override {
        if (!testing::ClaudePluginCLI::available()) {
            // CI installs it through tools/setup.sh; only a work tree without it skips.
            if (std::getenv("CI"))
                FAIL() << "Claude Code is not installed in tools/claude-code (tools/setup.sh installs it)";
            GTEST_SKIP() << "Claude Code is not installed in tools/claude-code";
        }
        ::setenv("DISABLE_TELEMETRY", "1", 1);
    }

    std::filesystem::path folder(const std::string& account) const {
        return account == "(default)" ? home.path() / ".claude" : home.path() / (".claude-" + account);
    }
    // The CLI's configuration folder argument: none for the default account.
    std::filesystem::path cliDir(const std::string& account) const {
        return account == "(default)" ? std::filesystem::path() : folder(account);
    }
    profiles::ClaudeProfile profile(const std::string& account) const {
        profiles::ClaudeProfile p;
        p.isDefault = account == "(default)";
        p.name = p.isDefault ? "default" : account;
        p.code = profiles::ClaudeProfile::Code{.configDir = folder(account).string()};
        return p;
    }
    PluginChanger::Code code(const std::string& account) const { return *profile(account).code; }
    // Installs lab plugins with the real program.
    void install(const std::string& account, const std::vector<std::string>& plugins) {
        std::filesystem::create_directories(folder(account));
        for (const auto& p : plugins)
            cli.must({"install", p, "--marketplace", lab.folder().string(), "--scope", "user"}, cliDir(account));
    }
};

} // namespace ambervale::plugins::e2e
