#pragma once
// Carrying the default account's setup over to a new account: its Claude Code settings, instructions,
// skills, commands, agents, hooks, output styles, plugins and user-level MCP servers, and its Claude
// desktop MCP connectors. Only the new account's folders are written; the default account's files
// are only read. Absolute paths in the copied JSON that point into the default folder are moved over
// to the new folder wherever the copied target exists.

#include "core/common/Result.h"

#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace ambervale::profiles::ProfileManager {

// What a Claude Code folder holds that a new account takes over, in this order.
inline constexpr std::array<std::string_view, 8> seedItems{
    "settings.json", "CLAUDE.md", "keybindings.json", "skills", "commands", "agents", "hooks", "output-styles"};
// What its "plugins" folder holds that a new account takes over, in this order.
inline constexpr std::array<std::string_view, 7> seedPluginItems{"installed_plugins.json",
                                                                 "known_marketplaces.json",
                                                                 "config.json",
                                                                 "blocklist.json",
                                                                 "cache",
                                                                 "marketplaces",
                                                                 "repos"};

struct SeedReport {
    // What was really carried over, for "Code setup copied: …": entry names, "plugins", "N MCP server(s)".
    std::vector<std::string> copied;
    // One sentence per entry that could not be copied or rebased; those entries are not in `copied`.
    std::vector<std::string> failures;
};

// Creates `target` (0700) and copies the default setup from `source` into it. Fails when the target
// folder, its "plugins" folder or the copy of "settings.json" cannot be made; an entry whose copy
// fails is reported in `failures` and the rest go on.
Result<SeedReport> seedConfigDir(const std::string& source, const std::string& target);

// Rewrites every string of a JSON file that names a path below `from` to the same path below `to`,
// where that path exists. A missing or unparsable file is left alone (success); the file is replaced
// atomically, keeping its mode, and only when something changed. Fails only when the write fails.
Result<void> rebaseJSON(const std::string& file, std::string_view from, std::string_view to);

// Adds the default account's Claude desktop MCP connectors that the new data folder lacks to its
// "claude_desktop_config.json" (mode 0600: connector settings carry tokens); existing entries are
// never replaced. Returns how many were added (0 when nothing needed writing, or the target file
// exists but is not a JSON object, which is then left untouched); fails when the write fails.
Result<int> seedDesktopConnectors(const std::string& dataDir);

} // namespace ambervale::profiles::ProfileManager
