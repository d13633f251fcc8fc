// The Plugins page's words and choices, from plain values: the filter, the columns' widths, the
// offers and the cards, the icon tiles, the table's rows and cells, the status line and the
// confirmation sheet's rows.

#include "app/viewmodels/PluginsContent.h"

#include <gtest/gtest.h>

using namespace ambervale;
using namespace ambervale::app::pluginspage;
using profiles::ClaudeProfile;

namespace {

// The id is put together from name and marketplace, for example "notes@lab". Two plugins with one
// name from different marketplaces are therefore different plugins in these tests, which the table
// and the question rows rely on.
InstalledPlugin plugin(std::string name, std::string marketplace = "lab", std::string version = "1.0.0",
                       bool enabled = true) {
    InstalledPlugin p;
    p.name = std::move(name);
    p.marketplace = std::move(marketplace);
    p.id = p.name + "@" + p.marketplace;
    p.version = std::move(version);
    p.enabled = enabled;
    p.source = plugins::MarketplaceSource{"/srv/" + p.marketplace};
    return p;
}

// Takes an account id, not a name. For "(default)" the profile is flagged as the default and its
// name loses the brackets; other ids serve as the name unchanged.
ClaudeProfile account(const std::string& name) {
    ClaudeProfile p;
    p.isDefault = name == "(default)";
    p.name = p.isDefault ? "default" : name;
    p.code = ClaudeProfile::Code{.configDir = "/home/u/.claude-" + name};
    return p;
}

// Keeps order and duplicates, so comparing its result checks the sorting and the removal of
// repeats along with the names themselves.
std::vector<std::string> names(const std::vector<InstalledPlugin>& list) {
    std::vector<std::string> out;
    for (const auto& p : list)
        out.push_back(p.name);
    return out;
}

// A plugin has to pass both parts of the filter, the search text and the switch for differences. A
// failed search hides a plugin even if the accounts differ over it.
TEST(PluginsContentTest, TheFilterBySearchAndByDifferences) {
    const std::vector<std::string> two{"(default)", "office"};
    // Each plugin stands for one kind of difference: "notes" is equal in both accounts, "docs" and
    // "two words" are missing from office, "runner" has another version there and "off" is turned
    // off there.
    const PluginsByAccount held{
        {"(default)",
         {plugin("notes"), plugin("docs", "tools"), plugin("runner", "lab", "1.2.0"), plugin("off", "lab", "1", true),
          plugin("two words")}},
        {"office", {plugin("notes"), plugin("runner", "lab", "1.2"), plugin("off", "lab", "1", false)}},
    };
    struct Case {
        const char* what;
        // Holds the search text first and the switch that shows only differences second.
        Filter filter;
        std::vector<std::string> accounts;
        InstalledPlugin plugin;
        bool shown;
    };
    // Search ignores letter case and looks at the marketplace as well, so "too" finds "docs"
    // through "tools". Blanks count as typed: "notes " does not match "notes". Under the switch,
    // "1.2.0" and "1.2" differ because their text differs. With no accounts there is nothing to
    // differ, so the plugin is hidden, while an account absent from the held lists, such as
    // studio, counts as lacking it.
    const Case cases[] = {
        {"no search, no switch", {}, two, plugin("notes"), true},
        {"name, another case", {"NOT", false}, two, plugin("notes"), true},
        {"marketplace only", {"too", false}, two, plugin("docs", "tools"), true},
        {"neither", {"xyz", false}, two, plugin("notes"), false},
        {"one blank hides names without one", {" ", false}, two, plugin("notes"), false},
        {"one blank keeps a name with one", {" ", false}, two, plugin("two words"), true},
        {"the search is not trimmed", {"notes ", false}, two, plugin("notes"), false},
        {"a failed search hides also under the switch", {"xyz", true}, two, plugin("docs", "tools"), false},
        {"everywhere the same: hidden", {"", true}, two, plugin("notes"), false},
        {"missing in one", {"", true}, two, plugin("docs", "tools"), true},
        {"1.2.0 and 1.2", {"", true}, two, plugin("runner", "lab", "1.2.0"), true},
        {"off in one", {"", true}, two, plugin("off", "lab", "1", true), true},
        {"one account: every plugin matches itself", {"", true}, {"(default)"}, plugin("notes"), false},
        {"no accounts", {"", true}, {}, plugin("notes"), false},
        {"an account without a list", {"", true}, {"(default)", "studio"}, plugin("notes"), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(show(c.filter, c.accounts, held, c.plugin), c.shown);
    }
}

TEST(PluginsContentTest, ColumnsShareTheWidthDownTo264) {
    // Three columns lose 48 of the 940 in all, which leaves 892 / 3, about 297.33. A single column
    // loses only 24 and gets 916. The comparison allows a tiny error because the division has no
    // exact result.
    EXPECT_NEAR(columnWidth(940, 3), (940.0 - 24 - 24) / 3, 1e-9);
    EXPECT_NEAR(columnWidth(940, 3), 297.33, 0.01);
    // Five columns could get at most 940 / 5 = 188 each, which is below the minimum, so each stays
    // at 264. Together they are then wider than the page: 5 * 264 = 1320.
    EXPECT_EQ(columnWidth(940, 5), 264);
    EXPECT_EQ(columnWidth(940, 0), 940 - 24) << "no accounts count as one";
    EXPECT_EQ(columnWidth(940, 1), 916);
}

// The three sources have a fixed rank: work in progress, then the last message, then the hint. The
// message's first flag selects failed over done, and its second one carries over as the Undo
// offer, which is dropped while work is running.
TEST(PluginsContentTest, StatusLineWorkingThenMessageThenHint) {
    EXPECT_EQ(status("Copying notes to Office…", MessageFace{"Done.", false, true}),
              (Status{Status::Kind::working, "Copying notes to Office…", false}))
        << "the working text replaces the message and its Undo";
    EXPECT_EQ(status(std::nullopt, MessageFace{"notes copied to Office.", false, true}),
              (Status{Status::Kind::done, "notes copied to Office.", true}));
    EXPECT_EQ(status(std::nullopt, MessageFace{"Copying from here.", true, false}),
              (Status{Status::Kind::failed, "Copying from here.", false}));
    EXPECT_EQ(status(std::nullopt, std::nullopt), (Status{Status::Kind::hint, hintText, false}));
}

TEST(PluginsContentTest, OffersFromTheMovesOfTheDraggedItems) {
    const auto copy = PluginMove::copy();
    const auto update = PluginMove::update();
    const auto same = PluginMove::same();
    // A blocked move carries its own reason, and that text can become the offer when nothing
    // better is among the items.
    const auto own = PluginMove::blocked("Copying from here");
    EXPECT_EQ(offer({}, "Office"), std::nullopt);
    // The strongest move decides the words, whatever its place in the list: copy comes last here
    // and still wins over update and same.
    EXPECT_EQ(offer({same, update, copy}, "Office"), (Offer{"Copy to Office", true}));
    // A blocked item does not veto the others. The offer stays active as long as one of the
    // dragged items can be copied or updated.
    EXPECT_EQ(offer({own, update}, "Office"), (Offer{"Update in Office", true}));
    // With nothing left to do, "same" outranks a blocked reason, and the offer is shown but not
    // active.
    EXPECT_EQ(offer({own, same}, "Office"), (Offer{"Already up to date", false}));
    EXPECT_EQ(offer({own}, "Default"), (Offer{"Copying from here", false}));
    // No offer, as from an empty drag, falls back to the general invitation; otherwise the offer's
    // own title is shown.
    EXPECT_EQ(dropHint(std::nullopt), "Drop plugins here");
    EXPECT_EQ(dropHint(Offer{"Copy to Office", true}), "Copy to Office");
}

TEST(PluginsContentTest, ColumnHeaderFollowPickerAndWaitingButton) {
    EXPECT_EQ(email(std::nullopt), "Not signed in");
    profiles::AccountInfo info;
    info.fullName = "Ann";
    // A name alone does not count as signed in. The line changes only once there is an address to
    // show.
    EXPECT_EQ(email(info), "Not signed in");
    info.email = "ann@example.com";
    EXPECT_EQ(email(info), "ann@example.com");

    // Following needs a second account, so a lone one gets no picker.
    EXPECT_FALSE(showsFollow(1));
    EXPECT_TRUE(showsFollow(2));
    const std::vector<ClaudeProfile> board{account("(default)"), account("studio"), account("office")};
    // The column's own account is left out, since an account cannot follow itself. "No one" leads
    // with an empty id and the rest keep the board's order.
    const auto options = followOptions(board, "studio");
    EXPECT_EQ(options, (std::vector<FollowOption>{{"No one", ""}, {"Default", "(default)"}, {"Office", "office"}}));
    // The answer is a position in options, not on the board. Following nobody selects the first
    // entry, and a followed id that is not offered gives no position at all instead of falsely
    // showing "No one".
    EXPECT_EQ(followChoice(options, std::nullopt), 0u);
    EXPECT_EQ(followChoice(options, "office"), 2u);
    EXPECT_EQ(followChoice(options, "gone"), std::nullopt) << "a leader not on the board matches no option";

    // Zero gives no title, so there is no button to draw; the singular is for exactly one.
    EXPECT_EQ(waitingTitle(0), std::nullopt);
    EXPECT_EQ(waitingTitle(1), "1 plugin waiting for your OK…");
    EXPECT_EQ(waitingTitle(3), "3 plugins waiting for your OK…");
}

TEST(PluginsContentTest, CardLinesAndDragTitle) {
    EXPECT_EQ(details(plugin("notes")), "lab · 1.0.0");
    EXPECT_EQ(details(plugin("notes", "lab", "1.0.0", false)), "lab · 1.0.0 · off");
    // Empty parts are left out together with their separators. Without marketplace and version
    // only "off" remains, with no stray dots in front.
    EXPECT_EQ(details(plugin("notes", "", "", false)), "off");
    EXPECT_EQ(actionsName("notes"), "Actions for notes");

    auto web = plugin("synced", "claude.ai");
    // A plugin that comes from the web account takes no part in selection. The same flag reduces
    // its action menu to a note and moves its row to the end of the table.
    web.fromAccount = true;
    EXPECT_FALSE(clickSelects(web));
    EXPECT_TRUE(clickSelects(plugin("notes")));

    // The count is used only if the flag is set and the count is above one. A count of 3 without
    // the flag still shows this plugin's own name.
    EXPECT_EQ(dragTitle(plugin("notes"), false, 3), "notes");
    EXPECT_EQ(dragTitle(plugin("notes"), true, 1), "notes");
    EXPECT_EQ(dragTitle(plugin("notes"), true, 3), "3 plugins");
}

TEST(PluginsContentTest, CardActions) {
    // One target for each kind of move, in the order the menu must keep.
    const std::vector<Target> others{{"studio", "Studio", PluginMove::same()},
                                     {"office", "Office", PluginMove::update()},
                                     {"home", "Home", PluginMove::copy()},
                                     {"lab", "Lab", PluginMove::blocked("No marketplace")}};
    // Only "same" makes an entry inactive. An update ends in an ellipsis and a blocked target
    // still gets an ordinary, active copy entry. The target's id travels in the last field, which
    // stays empty for the entries that act on this account.
    EXPECT_EQ(actions(plugin("notes"), others), (std::vector<Action>{
                                                    {Action::Kind::copy, "Already in Studio", false, "studio"},
                                                    {Action::Kind::copy, "Update in Office…", true, "office"},
                                                    {Action::Kind::copy, "Copy to Home", true, "home"},
                                                    {Action::Kind::copy, "Copy to Lab", true, "lab"},
                                                    {Action::Kind::divider, "", true, ""},
                                                    {Action::Kind::toggle, "Turn Off", true, ""},
                                                    {Action::Kind::remove, "Remove", true, ""},
                                                }));
    // A single account: the menu starts with the divider; an off plugin offers "Turn On".
    const auto alone = actions(plugin("notes", "lab", "1", false), {});
    ASSERT_EQ(alone.size(), 3u);
    EXPECT_EQ(alone[0].kind, Action::Kind::divider);
    EXPECT_EQ(alone[1].title, "Turn On");

    auto web = plugin("synced", "claude.ai");
    web.fromAccount = true;
    // The four targets are passed in on purpose: for a plugin from the web account they must all
    // be ignored, leaving one note that cannot be chosen.
    const auto inert = actions(web, others);
    ASSERT_EQ(inert.size(), 1u);
    EXPECT_EQ(inert[0].kind, Action::Kind::note);
    EXPECT_FALSE(inert[0].enabled);
}

TEST(PluginsContentTest, IconColourAndLetter) {
    struct Case {
        const char* name;
        // Null where the expected colour is not spelled out; such a case checks only the letter
        // and that the index is in range.
        const char* colour;
        const char* letter;
    };
    // The value noted for "abc" can be followed by hand: start with 97, then 97 * 31 + 98 = 3105,
    // then 3105 * 31 + 99 = 96354, less 65536 is 30818. Then 30818 % 8 = 2 picks the colour. An
    // empty name still gets a colour, but no letter.
    const Case cases[] = {
        {"abc", "orange", "A"}, // h = 30818
        {"", "purple", ""},
        {"notes", nullptr, "N"},
        {"\u00e9clair", nullptr, "\u00c9"},          // a precomposed letter
        {"e\u0301clair", nullptr, "E\u0301"},        // a letter and its combining accent: one grapheme
        {"\u00dfig", nullptr, "SS"},                 // upper case may be longer
        {"\U0001F600 smile", nullptr, "\U0001F600"}, // beyond the basic plane: one code point
        {"1st", nullptr, "1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.colour) {
            EXPECT_STREQ(iconColors[iconColor(c.name)], c.colour);
        }
        // Checked for all the names, because the index goes straight into iconColors and one past
        // the end would read outside it.
        EXPECT_LT(iconColor(c.name), iconColors.size());
        EXPECT_EQ(iconLetter(c.name), c.letter);
    }
    // The hash runs over code points, not bytes: "é" is one scalar (233).
    EXPECT_EQ(iconColor("\u00e9"), 233u % 8);
    // The code point is 128512. Taking 65536 away leaves 62976, which divides evenly by 8, so the
    // index is 0.
    EXPECT_EQ(iconColor("\U0001F600"), (0x1F600u % 65536) % 8);
}

TEST(PluginsContentTest, TableRows) {
    auto web = plugin("Alpha", "claude.ai");
    web.fromAccount = true;
    // "notes" is held twice under one id with different versions. "Docs" and "docs" differ in
    // marketplace, so they keep separate rows although they sort as equals. Alpha would come first
    // by name but belongs to the web account.
    const PluginsByAccount held{
        {"(default)", {plugin("notes"), plugin("Docs"), web}},
        {"office", {plugin("zeta"), plugin("notes", "lab", "2.0.0"), plugin("apple")}},
        {"studio", {plugin("docs", "other")}},
    };
    const std::vector<std::string> order{"(default)", "office", "studio"};
    // Lets all plugins through, so these checks see the order and the removal of repeats without
    // the filter.
    auto everything = [](const InstalledPlugin&) { return true; };
    EXPECT_EQ(names(rows(order, held, everything)),
              (std::vector<std::string>{"apple", "Docs", "docs", "notes", "zeta", "Alpha"}))
        << "local first, by lower-cased name, stable; the web account's last";
    EXPECT_EQ(rows(order, held, everything)[3].version, "1.0.0") << "the first met of an id supplies the row";

    // The first occurrence is hidden: the id gets no row, even where a later one would pass.
    auto notFirst = [](const InstalledPlugin& p) { return !(p.name == "notes" && p.version == "1.0.0"); };
    // An id is used up by its first occurrence before the filter has its say. The notes 1.0.0 of
    // "(default)" is rejected, and office's 2.0.0 does not step in for it.
    EXPECT_EQ(names(rows(order, held, notFirst)), (std::vector<std::string>{"apple", "Docs", "docs", "zeta", "Alpha"}));
    EXPECT_TRUE(rows({}, held, everything).empty()) << "no accounts: the header alone";
    // An account id with no list adds no rows and causes no failure.
    EXPECT_TRUE(rows({"gone"}, held, everything).empty());
}

TEST(PluginsContentTest, TableCells) {
    const auto on = plugin("notes");
    const auto off = plugin("notes", "lab", "1.0.0", false);
    struct Case {
        const char* what;
        // Empty means the account does not have the plugin.
        std::optional<InstalledPlugin> installed;
        bool outdated;
        // Empty means there is no move to judge. It matters only for a missing plugin in these
        // cases: copy gives a button, a blocked move gives a dash.
        std::optional<PluginMove> fromNewest;
        Cell cell;
    };
    // An outdated plugin gets a button that names the version it has now, not the one it would
    // get. For a blocked copy the tip is the same fixed sentence as when there is no source, so
    // the specific reason does not show in the cell.
    const Case cases[] = {
        {"held, newest", on, false, PluginMove::same(), {Cell::Kind::version, "1.0.0", true, ""}},
        {"held off", off, false, std::nullopt, {Cell::Kind::version, "1.0.0 (off)", false, ""}},
        {"missing, copyable", std::nullopt, false, PluginMove::copy(), {Cell::Kind::button, "Copy", true, ""}},
        {"older", on, true, PluginMove::update(), {Cell::Kind::button, "Update from 1.0.0…", true, ""}},
        {"missing, no source anywhere",
         std::nullopt,
         false,
         std::nullopt,
         {Cell::Kind::none, "\u2013", false, "It can't be copied here"}},
        {"missing, blocked",
         std::nullopt,
         false,
         PluginMove::blocked("Its marketplace is taken"),
         {Cell::Kind::none, "\u2013", false, "It can't be copied here"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(cell(c.installed, c.outdated, c.fromNewest), c.cell);
    }
}

TEST(PluginsContentTest, AskRows) {
    // The three plugins cover the kinds of row: runner only runs code, kit also needs setup and
    // other plugins, and notes needs no orange row. The expected texts call summary() themselves,
    // so its wording is not fixed here.
    auto runner = plugin("runner");
    runner.contents.runsCode = true;
    runner.contents.hooks = 1;
    auto everything = plugin("kit");
    everything.contents = {.skills = 2, .runsCode = true, .needsSetup = true, .dependencies = 1};
    auto quiet = plugin("notes");
    quiet.contents.skills = 1;

    // One plugin to two targets: one "Comes across" line, the targets sorted with "(default)" first.
    const std::vector<Job> twoTargets{{"studio", "office", quiet, false}, {"studio", "(default)", quiet, false}};
    // The two jobs share one plugin, so it is listed once although it goes to two accounts.
    EXPECT_EQ(names(all(twoTargets)), (std::vector<std::string>{"notes"}));
    EXPECT_EQ(targets(twoTargets), (std::vector<std::string>{"(default)", "office"}));
    // "Comes across" and "Stays put" are both there for a plugin without anything to warn about,
    // so a plain copy has exactly two rows.
    EXPECT_EQ(
        askRows(twoTargets),
        (std::vector<AskRow>{{"Comes across", AskRow::Hue::green, "notes: " + quiet.contents.summary()},
                             {"Stays put", AskRow::Hue::secondary, "Sign-ins, options and the plugin's saved data."}}));

    // Runs code, setup, dependencies: each in its orange row, in the order of `all`.
    const auto rows = askRows({{"(default)", "office", everything, false}, {"(default)", "office", runner, false}});
    // An assertion that ends the test, because the checks below index up to rows[4]. The five are
    // "Comes across", three orange rows and "Stays put".
    ASSERT_EQ(rows.size(), 5u);
    EXPECT_EQ(rows[0].text, "kit: " + everything.contents.summary() + "\nrunner: " + runner.contents.summary());
    EXPECT_EQ(rows[1],
              (AskRow{"Runs code", AskRow::Hue::orange, "kit, runner can run programs on this Mac by itself."}));
    // Only kit needs setup, so runner must not be named here although both share the row above.
    EXPECT_EQ(rows[2], (AskRow{"Set up again", AskRow::Hue::orange,
                               "kit may ask for a sign-in or settings, so each account keeps its own access."}));
    EXPECT_EQ(rows[3], (AskRow{"Brings others", AskRow::Hue::orange, "kit installs other plugins it needs."}));
    EXPECT_EQ(rows[4].label, "Stays put");

    // One name from two marketplaces, both updated: listed once.
    const auto twin = plugin("notes", "other");
    const auto updates = askRows({{"(default)", "office", quiet, true}, {"(default)", "office", twin, true}});
    ASSERT_GE(updates.size(), 2u);
    // The first row works per plugin and so has a line for each of the two marketplaces. The
    // "Updates" row works per name, where both read "notes", and names it once.
    EXPECT_EQ(updates[0].text, "notes: " + quiet.contents.summary() + "\nnotes: " + twin.contents.summary());
    EXPECT_EQ(updates[1], (AskRow{"Updates", AskRow::Hue::blue, "notes to the newest version. This can't be undone."}));

    EXPECT_TRUE(askRows({}).empty()) << "a question without jobs has no grid";

    // An unknown id bare; a known one by its display name.
    EXPECT_EQ(who(std::nullopt, "gone"), "gone");
    EXPECT_EQ(who(account("(default)"), "(default)"), "Default");
    EXPECT_EQ(who(account("office"), "office"), "Office");
}

TEST(PluginsContentTest, OutsideTextIsKeptAsItIs) {
    // The page shows these through plain-text labels; here nothing is dropped or rewritten.
    const std::string hostile = "<b>x</b> <img src=\"file:///etc/passwd\"> \u202eevil";
    auto p = plugin(hostile, hostile, hostile);
    // The comparisons are exact, so escaping, trimming or removing one character would fail. The
    // details hold marketplace and version, hence the string twice.
    EXPECT_EQ(details(p), hostile + " · " + hostile);
    EXPECT_EQ(dragTitle(p, false, 0), hostile);
    EXPECT_EQ(actionsName(hostile), "Actions for " + hostile);
    EXPECT_EQ(iconLetter(hostile), "<");
}

} // namespace
