/*
 * Builds profile values in memory for tests, without touching the disk. The two flags decide which
 * optional parts get filled, and both parts derive their paths and alias from the one name.
 */
#pragma once
// Accounts as plain values for the view-model tests: a name and the parts it has, under "/h".

#include "core/profiles/ClaudeProfile.h"

#include <string>

namespace ambervale::testing {

inline profiles::ClaudeProfile account(std::string name, bool desktop, bool code, bool isDefault = false) {
    profiles::ClaudeProfile p;
    // The name must be moved before the parts are built, and they read p.name, because the
    // parameter's content is unspecified after the move.
    p.name = std::move(name);
    p.isDefault = isDefault;
    if (desktop)
        p.desktop = profiles::ClaudeProfile::Desktop{.dataDir = "/h/.config/Claude-" + p.name,
                                                     .appPath = "/h/Applications/Claude " + p.name + ".app",
                                                     .claudeAppPath = "/Applications/Claude.app",
                                                     .color = std::nullopt};
    if (code)
        p.code = profiles::ClaudeProfile::Code{.configDir = "/h/.claude-" + p.name,
                                               .aliasName = "claude-" + p.name,
                                               .shell = "bash",
                                               .rcPath = "/h/.bashrc",
                                               .ghConfigDir = std::nullopt};
    return p;
}

} // namespace ambervale::testing
