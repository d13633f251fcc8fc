#pragma once
// Reads every account's Claude Code plugins and marketplaces from Claude Code's own files, and
// answers the two questions the rest of the subsystem asks: which of two copies is newer, and what
// copying a plugin into another account would do.
//
// Everything here only reads; nothing is written and no child process is started. Every file that
// is missing, unreadable, not a regular file or not the expected JSON reads as empty, so no
// operation fails. Inside a plugin's install folder only paths that stay in the folder are read,
// no symbolic link is followed, and only regular files are opened. Safe on any thread.

#include "core/common/Json.h"
#include "core/plugins/InstalledPlugin.h"
#include "core/profiles/ClaudeProfile.h"

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace ambervale::plugins {

// One account as the board reads it.
struct AccountPlugins {
    std::string account; // "(default)" or the profile name
    std::vector<InstalledPlugin> plugins;
    MarketplaceMap marketplaces;
    bool operator==(const AccountPlugins&) const = default;
};

namespace PluginReader {

// Manifest keys that only describe a plugin; any other key counts as code.
const std::set<std::string, std::less<>>& describingKeys();
// Top-level folder names a plugin may hold without counting as code.
const std::set<std::string, std::less<>>& plainItems();

// The file's top-level JSON object; an empty object otherwise.
Json json(const std::string& path);

// The account's plugins: locally installed ones, then those synced from the web account (only with
// an account file), each group by lower-case name, then id.
std::vector<InstalledPlugin> plugins(const std::string& configDir,
                                     const std::optional<std::string>& accountFile = std::nullopt);
// The plugins synced from the web account, in no particular order.
std::vector<InstalledPlugin> accountPlugins(const std::string& configDir,
                                            const std::optional<std::string>& accountFile);
// What a plugin brings, from its install folder, its manifest and its marketplace entry.
PluginContents contents(const std::string& installFolder, const Json& marketplaceEntry);
// Every marketplace in "known_marketplaces.json", to its source or to none.
MarketplaceMap marketplaces(const std::string& configDir);
// The plugin's entry in the marketplace manifest at `installLocation`; an empty object otherwise.
Json marketplaceEntry(std::string_view name, const std::optional<std::string>& installLocation);

// Whether a's copy is newer than b's: dotted version numbers when both have them, else the dates.
bool isNewer(const InstalledPlugin& a, const InstalledPlugin& b);
// What copying `plugin` into an account holding `target` with marketplaces `marketplaces` would do.
PluginMove move(const InstalledPlugin& plugin, const std::vector<InstalledPlugin>& target,
                const MarketplaceMap& marketplaces);

// Every account with a Claude Code part, in order. The default account's account file is
// "~/.claude.json"; every other account's is ".claude.json" inside its folder. Accounts are read a
// few at a time on threads of their own; the call returns when all are read.
std::vector<AccountPlugins> readAccounts(const std::vector<profiles::ClaudeProfile>& accounts);

} // namespace PluginReader
} // namespace ambervale::plugins
