// The tray panel's words, from plain values: status, notice priority, the update offer and its
// click, the footer, the account rows, the sessions summary and the unread badge.

#include "app/viewmodels/MenuContent.h"

#include <gtest/gtest.h>

using namespace ambervale;
using namespace ambervale::app::menu;
using messaging::SessionRecord;
using messaging::TrellStatus;
using profiles::ClaudeProfile;

// Calls the functions behind the tray panel with hand-made inputs and compares the words and flags
// they return. Most tests walk a table of cases under SCOPED_TRACE, so a failure names its row.
// Some functions are checked as a chain: rowNumber feeds rowFace, and countSessions feeds
// sessionsSummary. The tests share no state, only a helper that builds accounts, so they can run
// in any order.
TEST(MenuContent, StatusLineMarkAndSwitch) {
    // Waiting, paused and failed carry their own sentence, which must come back unchanged, while
    // the other three have fixed wording. The mark goes with paused and failed; waiting for a
    // second account is a normal state and gets none.
    struct Case {
        TrellStatus status;
        std::string text;
        bool mark;
    } cases[] = {
        {TrellStatus::starting(), "Starting…", false},
        {TrellStatus::disabled(), "Messages between accounts are off", false},
        {TrellStatus::running(), "Sessions can message each other", false},
        {TrellStatus::waiting("Waiting for a second account."), "Waiting for a second account.", false},
        {TrellStatus::paused("Paused for 2.0."), "Paused for 2.0.", true},
        {TrellStatus::failed("Could not listen."), "Could not listen.", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(statusText(c.status), c.text);
        EXPECT_EQ(showsWarningMark(c.status), c.mark);
    }
    // The tooltip names what a click would do, not the current state, so the switch being on gives
    // the "Stop" wording.
    EXPECT_EQ(switchTooltip(true), "Stop sessions messaging each other");
    EXPECT_EQ(switchTooltip(false), "Let sessions message each other");
}

TEST(MenuContent, NoticeTakesTheFirstThatApplies) {
    // Every notice applies to this input at once. The cases below clear one condition after
    // another, so each result shows which notice ranks next.
    const NoticeInputs everything{
        .status = TrellStatus::paused("Paused."),
        .untrustedVersions = {"2.1.400", "2.1.401"},
        .lastError = "Could not open Work.",
        .warnings = {"Work runs on the wrong account.", "Second warning."},
        .claudeAppInstalled = false,
        .claudeCLIInstalled = false,
        .updateDownloading = true,
        .accounts = 1,
    };
    using Kind = Notice::Kind;
    // The order checked is untrusted versions while paused, last error, first warning, Claude
    // missing, update downloading, then adding an account. When nothing applies the result is
    // empty, as with two accounts on a running status.
    struct Case {
        const char* name;
        NoticeInputs in;
        std::optional<Kind> kind;
        std::string text;
    } cases[] = {
        {"untrusted versions while paused", everything, Kind::untrustedVersions,
         "A Claude Code version Ambervale has not been tested with is running: 2.1.400, 2.1.401. Messages between "
         "accounts are paused."},
        {"paused with no versions: the error",
         [&] {
             // The status stays paused here. A pause without listed versions produces no notice of
             // its own, so the error comes through.
             auto in = everything;
             in.untrustedVersions = {};
             return in;
         }(),
         Kind::error, "Could not open Work."},
        {"versions while running do not count",
         [&] {
             // Both versions are still listed and only the status changes, which shows that the
             // versions count only together with a pause.
             auto in = everything;
             in.status = TrellStatus::running();
             return in;
         }(),
         Kind::error, "Could not open Work."},
        {"the first warning",
         [&] {
             // Two warnings remain, and the text must be the first one alone, not both joined.
             auto in = everything;
             in.untrustedVersions = {};
             in.lastError.reset();
             return in;
         }(),
         Kind::warning, "Work runs on the wrong account."},
        {"no Claude at all",
         [&] {
             auto in = everything;
             in.untrustedVersions = {};
             in.lastError.reset();
             in.warnings = {};
             return in;
         }(),
         Kind::claudeMissing,
         "Claude isn't installed on this Mac yet. Install Claude, sign in, then come back here to add your accounts."},
        {"only Claude Code installed: the download",
         [&] {
             auto in = everything;
             in.untrustedVersions = {};
             in.lastError.reset();
             in.warnings = {};
             // The desktop app is still missing, but having the command-line tool is enough to
             // silence the missing-Claude notice. That lets the download, which was true all
             // along, show.
             in.claudeCLIInstalled = true;
             return in;
         }(),
         Kind::installingUpdate, "Installing the update…"},
        {"one account", NoticeInputs{.status = TrellStatus::running(), .accounts = 1}, Kind::addAccount,
         "Add your other Claude account. With two, their Claude Code sessions can work together."},
        {"two accounts and nothing else", NoticeInputs{.status = TrellStatus::running(), .accounts = 2}, std::nullopt,
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto got = notice(c.in);
        // A mismatch ends the whole test here, so the dereferences below are not reached with one
        // side empty. When both are empty there is nothing more to compare and the loop moves on.
        ASSERT_EQ(got.has_value(), c.kind.has_value());
        if (!got)
            continue;
        EXPECT_EQ(got->kind, *c.kind);
        EXPECT_EQ(got->text, c.text);
    }
    EXPECT_EQ(notice(everything)->button, "Trust These Versions and Resume");
    EXPECT_EQ(notice(NoticeInputs{.claudeAppInstalled = false, .claudeCLIInstalled = false})->button,
              "Get Claude for Mac…");
    // Zero accounts still asks for one, just as a single account does. Leaving out the two
    // installed flags counts as Claude being present, since a missing Claude would rank higher and
    // bring its own button.
    EXPECT_EQ(notice(NoticeInputs{.accounts = 0})->button, "Add Account…");
}

TEST(MenuContent, UpdateOfferRowAndClick) {
    EXPECT_EQ(updateOffer(std::nullopt, std::nullopt), std::nullopt);
    // An available version beats one that is already prepared: 1.2 replaces 1.1, and the flag
    // turns false because 1.2 still has to be fetched. Only with nothing available does the second
    // argument pass through unchanged.
    EXPECT_EQ(updateOffer("1.2", UpdateOffer{"1.1", true}), (UpdateOffer{"1.2", false})) << "available wins";
    EXPECT_EQ(updateOffer(std::nullopt, UpdateOffer{"1.1", true}), (UpdateOffer{"1.1", true}));
    // The flag alone picks the wording: true asks for a restart, false offers the update, for the
    // same version number.
    auto ready = updateRowTexts({"1.0.1", true});
    EXPECT_EQ(ready.title, "Update ready");
    EXPECT_EQ(ready.line, "Ambervale 1.0.1");
    EXPECT_EQ(ready.pill, "Restart");
    auto offered = updateRowTexts({"1.0.1", false});
    EXPECT_EQ(offered.title, "Update available");
    EXPECT_EQ(offered.pill, "Update");
    // The first flag decides before the second. With it false, the second chooses between
    // installing and merely checking.
    EXPECT_EQ(updateClick(true, true), UpdateClick::restart);
    EXPECT_EQ(updateClick(false, true), UpdateClick::install);
    EXPECT_EQ(updateClick(false, false), UpdateClick::check);
}

TEST(MenuContent, FooterItems) {
    // Folding the shortcut and divider into the title lets one vector comparison cover order,
    // words, keys and separators together. An item without a shortcut gets no brackets.
    auto titles = [](const std::vector<FooterItem>& items) {
        std::vector<std::string> out;
        for (const auto& item : items)
            out.push_back(item.title + (item.shortcut.empty() ? "" : " [" + item.shortcut + "]") +
                          (item.dividerBefore ? " (after a divider)" : ""));
        return out;
    };
    // With no plugins waiting and a count of zero, both attention rows disappear instead of
    // showing an empty state.
    EXPECT_EQ(titles(footerItems(false, 0)), (std::vector<std::string>{"Open Ambervale [Ctrl+O]", "Settings… [Ctrl+,]",
                                                                       "Quit Ambervale [Ctrl+Q] (after a divider)"}));
    // The attention rows come first and have no shortcut. The count of 2 ends up inside the setup
    // row's title, and the divider stays with Quit.
    EXPECT_EQ(
        titles(footerItems(true, 2)),
        (std::vector<std::string>{"Plugins Wait for Your OK…", "Check Setup… (2 to look at)", "Open Ambervale [Ctrl+O]",
                                  "Settings… [Ctrl+,]", "Quit Ambervale [Ctrl+Q] (after a divider)"}));
}

namespace {

// A part exists on the profile only when its flag is set, since rowFace must tell a missing part
// from a present one. The paths are fillers that appear in no expected text.
ClaudeProfile account(std::string name, bool desktop, bool code, bool isDefault = false) {
    ClaudeProfile p;
    p.name = std::move(name);
    p.isDefault = isDefault;
    if (desktop)
        p.desktop = ClaudeProfile::Desktop{.dataDir = "/d"};
    if (code)
        p.code = ClaudeProfile::Code{.configDir = "/c"};
    return p;
}

} // namespace

TEST(MenuContent, AccountRowTexts) {
    profiles::ProfileStatus running;
    running.desktopRunning = true;
    // Copied from running, so this status means open and signed in at once.
    profiles::ProfileStatus signedIn = running;
    signedIn.desktopSignedIn = true;
    profiles::AccountInfo mail;
    mail.email = "me@example.com";

    // The subtitle joins the desktop state and the session count, leaving out whichever does not
    // apply. Alice with both parts and two sessions reads "Open · 2 running"; without the claude
    // command the count goes and "Closed" is left. Bobby has no desktop part, so "1 running"
    // stands alone.
    struct Case {
        const char* name;
        RowInputs in;
        std::string subtitle;
        // A running desktop changes the verb from "Open" to "Bring to the front", and a known
        // email adds a second line.
        std::string tooltip;
        // A row opens the desktop app when the account has that part and the app is installed.
        // Otherwise it falls back to Claude Code, and canOpen is false if that part or the command
        // is missing. The terminal button belongs to rows that open the desktop and also have a
        // code part; a missing command disables it without hiding it.
        bool opensDesktop, canOpen, terminalButton, terminalEnabled;
    } cases[] = {
        {"both parts, open and signed in, two sessions",
         {.profile = account("alice", true, true), .account = mail, .status = signedIn, .sessions = 2},
         "Open · 2 running",
         "Bring Claude Alice to the front\nme@example.com",
         true,
         true,
         true,
         true},
        {"both parts, closed",
         {.profile = account("alice", true, true)},
         "Closed · 0 running",
         "Open Claude Alice",
         true,
         true,
         true,
         true},
        {"running without a sign-in",
         {.profile = account("alice", true, false), .status = running},
         "Open, not signed in",
         "Bring Claude Alice to the front",
         true,
         true,
         false,
         true},
        {"Claude Code only",
         {.profile = account("bobby", false, true), .sessions = 1},
         "1 running",
         "Open Claude Code as Bobby",
         false,
         true,
         false,
         true},
        {"both parts without the claude command",
         {.profile = account("alice", true, true), .hasCode = false},
         "Closed",
         "Open Claude Alice",
         true,
         true,
         true,
         false},
        {"default account with no Claude at all",
         {.profile = account("", true, true, true), .hasDesktop = false, .hasCode = false},
         "Claude not installed",
         "Open Claude Code as Default",
         false,
         false,
         false,
         false},
        {"a desktop-only account without Claude desktop",
         {.profile = account("alice", true, false), .hasDesktop = false},
         "",
         "Open Claude Code as Alice",
         false,
         false,
         false,
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const RowFace face = rowFace(c.in);
        EXPECT_EQ(face.subtitle, c.subtitle);
        EXPECT_EQ(face.tooltip, c.tooltip);
        EXPECT_EQ(face.opensDesktop, c.opensDesktop);
        EXPECT_EQ(face.canOpen, c.canOpen);
        EXPECT_EQ(face.terminalButton, c.terminalButton);
        // The enabled state is compared only where the button is shown. In the other rows the
        // table's value is a filler.
        if (face.terminalButton) {
            EXPECT_EQ(face.terminalEnabled, c.terminalEnabled);
        }
        EXPECT_EQ(face.accessibleName, face.name + ", " + c.subtitle);
    }
    // A disabled terminal button explains why it can't be used, in place of naming its action.
    const RowFace noCode = rowFace({.profile = account("alice", true, true), .hasCode = false});
    EXPECT_EQ(noCode.terminalTooltip, "Claude Code isn't installed");
    EXPECT_EQ(rowFace({.profile = account("alice", true, true)}).terminalTooltip,
              "Open Claude Code in Terminal as Alice");
    // The hint follows what a click opens: the desktop app when the account has one, otherwise
    // Claude Code in a terminal.
    EXPECT_EQ(rowFace({.profile = account("alice", true, true)}).accessibleHint, "Opens this Claude");
    EXPECT_EQ(rowFace({.profile = account("w", false, true)}).accessibleHint, "Opens Claude Code in Terminal");
}

TEST(MenuContent, TheFirstNineRowsGetCtrlAndADigit) {
    // Ten rows take the loop one past the last digit. Index 0 gives Ctrl+1 and index 8 gives
    // Ctrl+9, while index 9 gets no number, which rowFace must turn into an empty shortcut.
    for (std::size_t i = 0; i < 10; ++i) {
        SCOPED_TRACE(i);
        const auto number = rowNumber(i);
        const auto face = rowFace({.profile = account("a", true, false), .number = number});
        if (i < 9) {
            EXPECT_EQ(number, int(i) + 1);
            EXPECT_EQ(face.shortcutText, "Ctrl+" + std::to_string(i + 1));
        } else {
            EXPECT_FALSE(number);
            EXPECT_TRUE(face.shortcutText.empty());
        }
    }
}

TEST(MenuContent, SessionsSummaryAndUnreadBadge) {
    // The two accounts allow different session names, so a name has to be checked against the list
    // of the account it runs in.
    messaging::TrellConfig config;
    config.accounts = {{.sessionsDir = "/a", .label = "A", .allowedSessions = {"api"}, .enabled = true},
                       {.sessionsDir = "/b", .label = "B", .allowedSessions = {"web"}, .enabled = true}};
    // The busy records 1 and 3 make two working. Record 1 is allowed by A and record 3 by B, but
    // record 2 is a "web" under A, which allows only "api", so two may message. Record 4 belongs
    // to no configured account and still counts towards the total of four.
    std::vector<SessionRecord> sessions = {
        SessionRecord("/a", 1, "api", std::nullopt, std::nullopt, std::nullopt, "busy"),
        SessionRecord("/a", 2, "web", std::nullopt, std::nullopt, std::nullopt, "idle"),
        SessionRecord("/b", 3, "web", std::nullopt, std::nullopt, std::nullopt, "busy"),
        SessionRecord("/unknown", 4, "api"),
    };
    const auto counts = countSessions(sessions, config);
    EXPECT_EQ(counts, (SessionCounts{.total = 4, .working = 2, .mayMessage = 2}));
    EXPECT_EQ(sessionsSummary(counts), "4 running, 2 working, 2 may message");
    // With no sessions the three-part sentence gives way to a short phrase.
    EXPECT_EQ(sessionsSummary(countSessions({}, config)), "None running");

    // The arguments are the total and the number read: 5 and 3 leave 2. Having read more than
    // there are, 5 and 7, gives no badge, the same as being level.
    EXPECT_EQ(unreadBadge(5, 3), "2 new");
    EXPECT_EQ(unreadBadge(5, 5), std::nullopt);
    EXPECT_EQ(unreadBadge(5, 7), std::nullopt);
    EXPECT_EQ(unreadBadge(0, 0), std::nullopt);
}
