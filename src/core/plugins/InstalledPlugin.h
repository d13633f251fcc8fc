#pragma once
// The values of the plugin subsystem: one installed plugin of one account, what it brings, where
// its marketplace can be added from, and what copying it into another account would do. All are
// plain values compared field by field; they are read from Claude Code's files (PluginReader) and
// never written back.

#include "core/common/Json.h"
#include "core/common/Time.h"

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace ambervale::plugins {

// The marketplace of plugins that come with the signed-in Claude web account, and the suffix of
// their ids.
inline constexpr std::string_view webMarketplace = "claude.ai";

struct PluginContents {
    int skills = 0;     // folders holding a "SKILL.md"
    int commands = 0;   // command files (".md")
    int agents = 0;     // agent files (".md")
    int hooks = 0;      // hook handlers
    int connectors = 0; // distinct MCP server names
    bool runsCode = false;
    bool needsSetup = false; // asks for a sign-in or for settings
    int dependencies = 0;    // other plugins it declares it depends on

    // Runs code, needs setup or brings other plugins: nothing of this kind is copied, updated or
    // turned on by a follow before the user has allowed it.
    bool asksFirst() const { return runsCode || needsSetup || dependencies > 0; }
    // "3 skills, 1 command, 2 hooks", or "No details available".
    std::string summary() const;

    bool operator==(const PluginContents&) const = default;
};

// Where a marketplace can be added from, reduced to the one text `claude plugin install
// --marketplace` accepts. Two sources are the same marketplace exactly when the texts are equal.
struct MarketplaceSource {
    std::string argument;

    // From the "source" value of a known-marketplaces record; none when it cannot be passed on
    // (an unknown kind, an unexpected key, a relative path, or a text that would read as an option).
    static std::optional<MarketplaceSource> from(const Json* source);

    bool operator==(const MarketplaceSource&) const = default;
};

// Marketplace name to its source; a name with no usable source maps to none, so that it still
// counts as taken.
using MarketplaceMap = std::map<std::string, std::optional<MarketplaceSource>>;

struct InstalledPlugin {
    std::string id;          // "<name>@<marketplace>"
    std::string name;        // id before its last "@"
    std::string marketplace; // id after its last "@"; a synced plugin's meta file may name another
    std::string version;     // as Claude Code recorded it; "unknown" when none
    bool enabled = false;
    std::optional<TimePoint> lastUpdated;
    PluginContents contents;
    std::optional<MarketplaceSource> source; // none: cannot be installed into another account
    bool fromAccount = false;                // synced from the signed-in web account

    bool operator==(const InstalledPlugin&) const = default;
};

// What copying a plugin into an account would do.
struct PluginMove {
    enum class Kind { blocked, copy, update, same };
    Kind kind = Kind::same;
    std::string reason; // for `blocked`: a sentence without its final full stop

    static PluginMove blocked(std::string why) { return {Kind::blocked, std::move(why)}; }
    static PluginMove copy() { return {Kind::copy, {}}; }
    static PluginMove update() { return {Kind::update, {}}; }
    static PluginMove same() { return {Kind::same, {}}; }

    bool changes() const { return kind == Kind::copy || kind == Kind::update; }
    bool operator==(const PluginMove&) const = default;
};

} // namespace ambervale::plugins
