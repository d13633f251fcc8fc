#pragma once
// What the Plugins page says, from plain values: the filter of the search field and "Only
// differences", the columns' widths, each column's offer while plugins are dragged, the cards'
// lines and actions, the icon tiles, the table's rows and cells, the status line and the
// confirmation sheet's rows. The page's widgets only lay these out; what the plugin board answers
// (moves, newest copies) is handed in.

#include "core/plugins/InstalledPlugin.h"
#include "core/profiles/AccountInfo.h"
#include "core/profiles/ClaudeProfile.h"

#include <array>
#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ambervale::app::pluginspage {

using plugins::InstalledPlugin;
using plugins::PluginMove;
// Account id ("(default)" or the profile name) → its plugins in the order they were read.
using PluginsByAccount = std::map<std::string, std::vector<InstalledPlugin>>;

// Tool row.
inline constexpr const char* searchPlaceholder = "Search plugins";
inline constexpr const char* onlyDifferencesTitle = "Only differences";
inline constexpr const char* reloadHelp = "Read the plugins again";
inline constexpr const char* viewTitle = "View";
inline constexpr const char* sideBySideTitle = "Side by side";
inline constexpr const char* tableTitle = "Table";

// The page's frame.
inline constexpr int minimumWidth = 620;
inline constexpr int minimumHeight = 480;
inline constexpr int idealWidth = 940;
inline constexpr int idealHeight = 640;

// Drop zones below the columns.
inline constexpr const char* copyEverywhereText = "Drop here to copy to every account";
inline constexpr const char* copyEverywhereSymbol = "square.on.square";
inline constexpr const char* removeText = "Drop here to remove";
inline constexpr const char* removeSymbol = "trash";
inline constexpr int removeZoneMaximumWidth = 280;

// The search text and the switch.
struct Filter {
    std::string search; // as typed: nothing is trimmed
    bool onlyDifferences = false;
};
// Whether the plugin is shown: its name or marketplace contains the search (case ignored, the
// user's locale), and, with "Only differences", at least one of `accounts` (ids, board order) lacks
// it, holds another version (exact text) or holds it in another on/off state.
bool show(const Filter& filter, const std::vector<std::string>& accounts, const PluginsByAccount& plugins,
          const InstalledPlugin& plugin);

// A column's width in `available` points for `accounts` columns: an even share of the row (12
// points of padding each side, 12 between), never below 264.
inline constexpr double minimumColumnWidth = 264;
double columnWidth(double available, std::size_t accounts);

// Status line, the first that applies: the working text, the message, the hint.
inline constexpr const char* hintText =
    "Drag a plugin onto another account to copy it. Open Claude Code sessions see changes after a restart.";
inline constexpr const char* undoTitle = "Undo";
struct Status {
    enum class Kind { working, done, failed, hint };
    Kind kind = Kind::hint;
    std::string text;
    bool undo = false; // the Undo button and its shortcut are there
    bool operator==(const Status&) const = default;
};
struct MessageFace {
    std::string text;
    bool failed = false;
    bool undo = false;
};
Status status(const std::optional<std::string>& working, const std::optional<MessageFace>& message);

// Account column.
inline constexpr const char* followTitle = "Follow";
inline constexpr const char* followHelp = "An account that follows another keeps getting its plugins";
inline constexpr const char* noOne = "No one";
inline constexpr const char* noPlugins = "No plugins";
inline constexpr const char* dropPluginsHere = "Drop plugins here";
inline constexpr const char* notSignedIn = "Not signed in";

// What dropping the dragged plugins on a column would do.
struct Offer {
    std::string text;
    bool ok = false;
    bool operator==(const Offer&) const = default;
};
// From the board's move of every dragged item to the column's account, in drag order, and the
// account's display name; none when nothing is dragged.
std::optional<Offer> offer(const std::vector<PluginMove>& moves, const std::string& name);
// The hint box: the offer's text, or "Drop plugins here".
std::string dropHint(const std::optional<Offer>& offer);
// The line under the account's name: its e-mail address, or "Not signed in".
std::string email(const std::optional<profiles::AccountInfo>& account);
// The picker shows with at least two accounts.
bool showsFollow(std::size_t accounts);
struct FollowOption {
    std::string title;
    std::string value; // empty for "No one"
    bool operator==(const FollowOption&) const = default;
};
// "No one", then every other account in board order.
std::vector<FollowOption> followOptions(const std::vector<profiles::ClaudeProfile>& accounts, const std::string& own);
// The option that shows the recorded leader ("No one" without a follow); none when the leader is
// not among the options.
std::optional<std::size_t> followChoice(const std::vector<FollowOption>& options,
                                        const std::optional<std::string>& leader);
// "n plugin(s) waiting for your OK…"; none when nothing waits.
std::optional<std::string> waitingTitle(std::size_t waiting);

// Plugin card.
inline constexpr const char* newerElsewhere = "Newer in another account";
inline constexpr const char* staysHere = "Stays with this account";
inline constexpr const char* fromAccountNote =
    "This plugin comes with your Claude account, so it stays with this account.";
// Marketplace, version and "off" when it is off, the non-empty ones joined by " · ".
std::string details(const InstalledPlugin& plugin);
std::string actionsName(const std::string& plugin);
// A click selects or unselects the card; a plugin that comes with the web account ignores it.
bool clickSelects(const InstalledPlugin& plugin);
// The text of the drag preview: "n plugins" when the card is selected among others, else the name.
std::string dragTitle(const InstalledPlugin& plugin, bool selected, std::size_t selectionSize);

// Another board account, as the card's menu offers it.
struct Target {
    std::string id;
    std::string name;
    PluginMove move; // the board's move of this card's item to the account
};
struct Action {
    enum class Kind { note, copy, divider, toggle, remove };
    Kind kind = Kind::note;
    std::string title;
    bool enabled = true;
    std::string target; // for copy: the account id
    bool operator==(const Action&) const = default;
};
// The card's menu (also its context menu).
std::vector<Action> actions(const InstalledPlugin& plugin, const std::vector<Target>& others);

// Icon tile: eight system colours, picked by a hash of the name's code points.
inline constexpr std::array<const char*, 8> iconColors{"purple", "blue",  "orange", "green",
                                                       "pink",   "brown", "teal",   "indigo"};
std::size_t iconColor(std::string_view name);
// The first character (grapheme) of the name, upper-cased; empty for an empty name.
std::string iconLetter(std::string_view name);

// Table.
inline constexpr const char* pluginHeader = "Plugin";
inline constexpr const char* cannotCopyHere = "It can't be copied here";
inline constexpr const char* enDash = "\u2013";
// One plugin per id, the first met walking the accounts in order (a hidden first one hides the id),
// local plugins before those of the web account, each group by lower-cased name.
std::vector<InstalledPlugin> rows(const std::vector<std::string>& accounts, const PluginsByAccount& plugins,
                                  const std::function<bool(const InstalledPlugin&)>& show);
struct Cell {
    enum class Kind { version, button, none };
    Kind kind = Kind::none;
    std::string text;
    bool on = true;      // version: in the primary colour
    std::string tooltip; // none: why
    bool operator==(const Cell&) const = default;
};
// `installed`: the account's copy; `outdated`: a newer copyable copy is elsewhere; `fromNewest`: the
// board's move from the newest copyable copy to this account, when there is one.
Cell cell(const std::optional<InstalledPlugin>& installed, bool outdated, const std::optional<PluginMove>& fromNewest);

// Confirmation sheet.
inline constexpr const char* cancelTitle = "Cancel";
inline constexpr int sheetWidth = 460;
struct Job {
    std::string from;
    std::string to;
    InstalledPlugin plugin;
    bool update = false;
};
// The jobs' plugins, the first of each id.
std::vector<InstalledPlugin> all(const std::vector<Job>& jobs);
// The distinct targets, sorted.
std::vector<std::string> targets(const std::vector<Job>& jobs);
// An account's name on the sheet: the display name of a known account, else the id itself.
std::string who(const std::optional<profiles::ClaudeProfile>& account, const std::string& id);
struct AskRow {
    enum class Hue { green, blue, orange, secondary };
    std::string label;
    Hue hue = Hue::secondary;
    std::string text;
    bool operator==(const AskRow&) const = default;
};
// "Comes across", then the rows that apply, then "Stays put"; none without jobs.
std::vector<AskRow> askRows(const std::vector<Job>& jobs);

} // namespace ambervale::app::pluginspage
