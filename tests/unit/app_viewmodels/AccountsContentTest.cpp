// The Accounts page and its removal sheet, and the account details pane, from plain values.

#include "app/viewmodels/AccountsContent.h"
#include "app/viewmodels/AccountDetailContent.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

using namespace ambervale;
using namespace ambervale::app;
using profiles::AccountInfo;
using profiles::ClaudeProfile;
using profiles::ProfileStatus;
using profiles::ProfileManager::CopyState;

namespace {

// Checks the words, flags and paths that the accounts page and the details pane derive from
// profiles and statuses, with no widgets involved. The fixture's profile() builds an account with
// a desktop part, a code part, both or neither, and the tests vary those flags to see which rows,
// sheet options and folders appear. Paths lie under a temporary home, which is what lets the
// expected texts start with "~". The folders named in a profile are not created here, so the
// results can't rest on their contents.
class AccountsContent : public ::testing::Test {
protected:
    ambervale::testing::TempHome home;
    // Declared after home because members are initialised in declaration order and this reads
    // home's path.
    std::string h = home.path().string();

    // The raw name goes into each path and the alias: "work" gives ~/.claude-work and the command
    // claude-work. The default account gets "-default" paths in the same way, so its tests check
    // which rows are present and not their paths.
    ClaudeProfile profile(std::string name, bool desktop, bool code, bool isDefault = false) const {
        ClaudeProfile p;
        // From here on only p.name may be read, as name has been moved from.
        p.name = std::move(name);
        p.isDefault = isDefault;
        if (desktop)
            p.desktop = ClaudeProfile::Desktop{.dataDir = h + "/.config/Claude-" + p.name,
                                               .appPath = h + "/Applications/Claude " + p.name + ".app",
                                               .claudeAppPath = "/Applications/Claude.app",
                                               .color = std::nullopt};
        if (code)
            p.code = ClaudeProfile::Code{.configDir = h + "/.claude-" + p.name,
                                         .aliasName = "claude-" + p.name,
                                         .shell = "bash",
                                         .rcPath = h + "/.bashrc",
                                         .ghConfigDir = std::nullopt};
        return p;
    }
};

} // namespace

TEST_F(AccountsContent, RowsAndKindTexts) {
    const std::vector<ClaudeProfile> profiles = {profile("default", true, true, true),
                                                 profile("client-acme", true, false), profile("work", false, true),
                                                 profile("none", false, false)};
    const auto listed = accountspage::rows(profiles);
    ASSERT_EQ(listed.size(), 4u);
    // The row's id is "(default)", not the stored name "default"; selections use that id too.
    EXPECT_EQ(listed[0], (accountspage::Row{"(default)", "Default", "Claude and Claude Code"}));
    EXPECT_EQ(listed[1], (accountspage::Row{"client-acme", "Client Acme", "Claude"}));
    EXPECT_EQ(listed[2], (accountspage::Row{"work", "WORK", "Claude Code"}));
    // There is no separate wording for an account with neither part: it reads as Claude Code.
    EXPECT_EQ(listed[3].kind, "Claude Code");
}

TEST_F(AccountsContent, SelectionNeverFallsBack) {
    const std::vector<ClaudeProfile> profiles = {profile("default", true, true, true), profile("work", true, true)};
    using accountspage::selectionOnShow;
    struct Case {
        const char* name;
        std::optional<std::string> selection, selecting;
        std::vector<ClaudeProfile> profiles;
        std::optional<std::string> expected;
    } cases[] = {
        {"nothing given: the first", std::nullopt, std::nullopt, profiles, "(default)"},
        {"selecting given", std::nullopt, "work", profiles, "work"},
        {"selecting unknown: kept", std::nullopt, "gone", profiles, "gone"},
        {"an existing selection stays", "work", "(default)", profiles, "work"},
        {"no accounts", std::nullopt, std::nullopt, {}, std::nullopt},
    };
    // A selection already made wins over selecting, and selecting wins over the first account. An
    // unknown id such as "gone" is kept as it is, so the page never jumps to a different account
    // than the one asked for.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(selectionOnShow(c.selection, c.selecting, c.profiles), c.expected);
    }
    // The other half of that rule: a kept id without an account resolves to null, the same as no
    // selection.
    EXPECT_EQ(accountspage::selected(profiles, "gone"), nullptr);
    EXPECT_EQ(accountspage::selected(profiles, std::nullopt), nullptr);
    // The result points into the list passed in, so it holds only as long as that vector is alive
    // and unchanged.
    EXPECT_EQ(accountspage::selected(profiles, "work"), &profiles[1]);
    EXPECT_EQ(accountspage::selectionAfterRemoval(profiles), "(default)");
    EXPECT_EQ(accountspage::selectionAfterRemoval({}), std::nullopt);
}

TEST_F(AccountsContent, RemoveButtonAndSheet) {
    const auto defaultProfile = profile("default", true, true, true);
    const auto work = profile("client-acme", true, true);
    // Null stands for no selected account: the button is off and its title names nobody. The
    // default account is named but can't be removed either.
    EXPECT_EQ(accountspage::removeButton(nullptr), (accountspage::RemoveButton{false, "Remove account"}));
    EXPECT_EQ(accountspage::removeButton(&defaultProfile), (accountspage::RemoveButton{false, "Remove Default"}));
    EXPECT_EQ(accountspage::removeButton(&work), (accountspage::RemoveButton{true, "Remove Client Acme"}));

    const auto both = accountspage::removalSheet(work);
    EXPECT_EQ(both.title, "Remove Client Acme from Ambervale?");
    EXPECT_EQ(both.trashDesktop, "Move Claude's data to the Trash (~/.config/Claude-client-acme)");
    EXPECT_EQ(both.trashCode, "Move Claude Code's folder to the Trash (~/.claude-client-acme)");
    // Each Trash option is present only when the account has that part, so the sheet can't offer a
    // folder the account doesn't have.
    EXPECT_FALSE(accountspage::removalSheet(profile("code", false, true)).trashDesktop);
    EXPECT_TRUE(accountspage::removalSheet(profile("code", false, true)).trashCode);
    EXPECT_TRUE(accountspage::removalSheet(profile("desk", true, false)).trashDesktop);
    EXPECT_FALSE(accountspage::removalSheet(profile("desk", true, false)).trashCode);
}

TEST_F(AccountsContent, RemovalFeedback) {
    const std::vector<std::string> before = {"earlier"};
    // A finished removal replaces the earlier lines with its own and carries no error. A refused
    // one sets the error and keeps the earlier lines, as the next check shows.
    EXPECT_EQ(accountspage::removalFeedback(std::vector<std::string>{"Launcher moved to the Trash."}, before),
              (accountspage::Feedback{std::nullopt, {"Launcher moved to the Trash."}}));
    EXPECT_EQ(accountspage::removalFeedback(Error("Claude Work is open. Quit it first.", "inUse"), before),
              (accountspage::Feedback{"Claude Work is open. Quit it first.", before}));
}

TEST_F(AccountsContent, DetailWarningsIdentityAndRows) {
    ProfileStatus shared;
    shared.sharesAccountWith = {"(default)", "work"};
    shared.openOnWrongAccount = true;
    const auto warnings = accountdetail::warnings(shared);
    ASSERT_EQ(warnings.size(), 2u);
    // The order is fixed: the wrong-account warning comes before the shared-account one. The first
    // uses the display name "Default", while the second lists the ids as given, "(default), work".
    EXPECT_EQ(warnings[0], "This account's Claude is open on the Default account instead. Quit it, then open it "
                           "from Ambervale.");
    EXPECT_EQ(warnings[1], "Signed in to the same Claude account as (default), work. Quit every Claude window, open "
                           "only this one, sign out and sign in again.");
    EXPECT_TRUE(accountdetail::warnings(ProfileStatus()).empty());

    AccountInfo info;
    info.email = "a@b.c";
    // The fields are filled in from the weakest to the strongest: the full name beats the display
    // name, which beats the email. With none of them the result is an empty string, not a
    // placeholder.
    EXPECT_EQ(accountdetail::shownName(info), "a@b.c");
    info.displayName = "Ann";
    EXPECT_EQ(accountdetail::shownName(info), "Ann");
    info.fullName = "Ann Lee";
    EXPECT_EQ(accountdetail::shownName(info), "Ann Lee");
    EXPECT_EQ(accountdetail::shownName(AccountInfo()), "");

    const auto desk = profile("desk", true, false);
    const auto code = profile("code-only", false, true);
    // Without a code part there is no identity row at all. With one, missing info still gives a
    // row, which says that nobody is signed in.
    EXPECT_FALSE(accountdetail::identityRow(desk, std::nullopt));
    EXPECT_EQ(accountdetail::identityRow(code, std::nullopt),
              (accountdetail::IdentityRow{"Not signed in to Claude Code", std::nullopt, false}));
    EXPECT_EQ(accountdetail::identityRow(code, info)->summary, info.summary());

    // No status known: closed, not signed in, no copy, swatches off.
    const auto none = accountdetail::statusOf({}, desk);
    EXPECT_EQ(none, ProfileStatus());
    EXPECT_EQ(accountdetail::desktopRow(desk, none), (accountdetail::DesktopRow{"Closed, not signed in", "Open"}));
    EXPECT_EQ(accountdetail::colourRow(desk, none), (accountdetail::ColourRow{std::nullopt, false}));
    const auto details = accountdetail::details(desk, none);
    EXPECT_EQ(details.copy, (accountdetail::CopyRow{"None (uses the shared Claude.app)", true}));

    ProfileStatus running;
    running.desktopRunning = true;
    running.desktopSignedIn = true;
    running.copy = CopyState::behind;
    // The button's word follows desktopRunning: "Open" for a closed app, "Bring to Front" for a
    // running one.
    EXPECT_EQ(accountdetail::desktopRow(desk, running),
              (accountdetail::DesktopRow{"Open, signed in", "Bring to Front"}));
    // The swatches are on for this status, which has a copy, and off for the one above, which has
    // none.
    EXPECT_TRUE(accountdetail::colourRow(desk, running)->enabled);
    EXPECT_EQ(accountdetail::details(desk, running).copy, (accountdetail::CopyRow{"Will update when closed", false}));
    EXPECT_EQ(accountdetail::codeRow(code)->command, "claude-code-only");
    EXPECT_FALSE(accountdetail::codeRow(desk));

    struct Copy {
        CopyState state;
        const char* text;
    } copies[] = {{CopyState::missing, "None (uses the shared Claude.app)"},
                  {CopyState::current, "Up to date"},
                  {CopyState::behind, "Will update when closed"},
                  {CopyState::ahead, "Newer than Claude.app"},
                  {CopyState::unknown, "Version unknown"}};
    for (const auto& c : copies)
        EXPECT_EQ(accountdetail::copyText(c.state), c.text);
}

TEST_F(AccountsContent, DefaultAccountShowsNoColourCopyLauncherOrCommand) {
    const auto defaultProfile = profile("default", true, true, true);
    // The default account has a desktop part with an appPath here, yet colour, copy and launcher
    // stay empty: isDefault decides, not the missing data.
    EXPECT_FALSE(accountdetail::colourRow(defaultProfile, ProfileStatus()));
    // The row exists but equals an empty CodeRow, so no command is shown. A desktop-only account
    // gets no row at all.
    EXPECT_EQ(accountdetail::codeRow(defaultProfile), accountdetail::CodeRow{});
    const auto details = accountdetail::details(defaultProfile, ProfileStatus());
    EXPECT_TRUE(details.dataFolder);
    EXPECT_FALSE(details.copy);
    EXPECT_FALSE(details.launcher);
    EXPECT_TRUE(details.configFolder);
    EXPECT_FALSE(details.gitHub);
}

TEST_F(AccountsContent, DetailsFoldersAndAdded) {
    auto work = profile("work", true, true);
    // The GitHub folder appears because this is set; profile() leaves it empty.
    work.code->ghConfigDir = h + "/.claude-work/gh";
    work.createdAt = "2026-03-04T05:06:07.890Z";
    const auto details = accountdetail::details(work, ProfileStatus());
    // A Folder keeps the full path beside the shortened "~" form, so what is displayed is never
    // the only record of the location.
    EXPECT_EQ(details.dataFolder, (accountdetail::Folder{"Data folder", h + "/.config/Claude-work",
                                                         "~/.config/Claude-work", "Show Data folder in Finder"}));
    EXPECT_EQ(details.launcher->shown, "~/Applications/Claude work.app");
    EXPECT_EQ(details.configFolder->shown, "~/.claude-work");
    EXPECT_EQ(details.gitHub->shown, "~/.claude-work/gh");
    EXPECT_EQ(details.added, "2026-03-04");

    // The date is the first ten characters of the stored text, counted as characters and not
    // bytes. "é2026-03-04T" loses its last two characters although é takes two bytes in UTF-8, and
    // "2026-03" is shorter than ten and stays whole. Cutting by bytes could split a character in
    // the wide-digit case.
    struct Case {
        const char* stored;
        const char* shown;
    } cases[] = {
        {"2026-03", "2026-03"}, {"é2026-03-04T", "é2026-03-0"}, {"２０２６年３月４日です", "２０２６年３月４日で"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored);
        work.createdAt = c.stored;
        EXPECT_EQ(accountdetail::details(work, ProfileStatus()).added, c.shown);
    }
    // A path outside the home is shown as it is.
    EXPECT_EQ(accountdetail::folder("Data folder", "/srv/a b#?").shown, "/srv/a b#?");
}

TEST_F(AccountsContent, DropTakesTheFirstItem) {
    using accountdetail::Drop;
    using Kind = accountdetail::DropTake::Kind;
    // A Drop holds one entry per item, nullopt for an item that isn't a file, and a flag for image
    // data. Only the first entry counts as a file: in the last case "/h/a.png" comes second, so
    // nothing is taken. When the first item is no file, image data is used if there is any.
    struct Case {
        const char* name;
        Drop drop;
        Kind kind;
        std::string file;
    } cases[] = {
        {"two files: the first", {{"/h/a.png", "/h/b.png"}, false}, Kind::file, "/h/a.png"},
        {"a web link with image data: the image", {{std::nullopt}, true}, Kind::image, ""},
        {"image data alone", {{}, true}, Kind::image, ""},
        {"text", {{}, false}, Kind::none, ""},
        {"a web link alone", {{std::nullopt, "/h/a.png"}, false}, Kind::none, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto take = accountdetail::dropTake(c.drop);
        EXPECT_EQ(take.kind, c.kind);
        EXPECT_EQ(take.file, c.file);
    }
}
