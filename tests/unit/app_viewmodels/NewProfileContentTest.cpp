// The add-account window's words and rules, from plain values: the name formed from the typed text,
// its problem, hint and preview, the option rules and enabled states, and the done page.

#include "app/viewmodels/NewProfileContent.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

using namespace ambervale;
using namespace ambervale::app::newprofile;
using profiles::AccountInfo;
using profiles::ClaudeProfile;
using profiles::NewProfileRequest;
using profiles::ProfileStatus;

namespace {

// Follows an account from typed text to the finished page. name turns the text into an account
// name, problem judges it against the existing profiles, and hint and canCreate build on that
// result, so the tests call them in this order. preview and the option functions work on a request
// that starts from initialRequest and is changed step by step. The fixture supplies a temporary
// home, an environment based on it and two existing profiles.
class NewProfileContent : public ::testing::Test {
protected:
    // Must stay declared before environment, whose initialiser calls it; members are initialised
    // in declaration order.
    ambervale::testing::TempHome home;
    Environment environment = [this] {
        auto env = home.environment();
        // A fixed shell keeps the results independent of the one the tests are started from.
        env["SHELL"] = "/bin/bash";
        return env;
    }();
    // The default account and "personal" are taken, which gives the duplicate-name case something
    // to collide with.
    std::vector<ClaudeProfile> profiles = [] {
        std::vector<ClaudeProfile> list = {ClaudeProfile::defaultProfile()};
        ClaudeProfile personal;
        personal.name = "personal";
        list.push_back(personal);
        return list;
    }();

    std::vector<std::string> labels(const std::vector<PreviewRow>& rows) const {
        std::vector<std::string> out;
        for (const auto& row : rows)
            out.push_back(row.label + " " + row.path);
        return out;
    }
};

} // namespace

TEST_F(NewProfileContent, NameFromTheTypedText) {
    // Letters become lower case, runs of blanks and hyphens become one hyphen, and hyphens at the
    // ends are cut: "a -- b" gives "a-b". Accented letters are dropped, also when the accent is a
    // separate code point, so e plus a combining accent vanishes whole and leaves "x". Digits
    // outside ASCII survive this step, and problem can still refuse the result.
    struct Case {
        const char* typed;
        const char* name;
    } cases[] = {
        {"  Work Laptop  ", "work-laptop"},
        {"\tWork\t", "work"},
        {"Café", "caf"},
        {"---", ""},
        {"²", "²"},
        {"Team ٣", "team-٣"},
        {"a -- b", "a-b"},
        {"-lead-", "lead"},
        {"Work\nLaptop", "work-laptop"},
        {"e\xCC\x81x", "x"},
        {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        EXPECT_EQ(name(c.typed), c.name);
    }
}

TEST_F(NewProfileContent, ProblemHintAndPreview) {
    // The hint appears when the name differs from the typed text and has no problem, so "Work"
    // gets one and "work" does not. A reserved or taken name still previews its own paths, while
    // "²" previews a placeholder. "---" leaves an empty name, which brings neither a problem nor a
    // preview.
    struct Case {
        const char* typed;
        std::optional<std::string> problem;
        std::optional<std::string> hint;
        std::vector<std::string> preview;
    } cases[] = {
        {"Work",
         std::nullopt,
         "Its command in Terminal will be claude-work.",
         {"Claude's data ~/.config/Claude-WORK", "Launcher ~/Applications/Claude WORK.app",
          "Code folder ~/.claude-work", "Command claude-work"}},
        {"work",
         std::nullopt,
         std::nullopt,
         {"Claude's data ~/.config/Claude-WORK", "Launcher ~/Applications/Claude WORK.app",
          "Code folder ~/.claude-work", "Command claude-work"}},
        {"default",
         "\"default\" is reserved: it would collide with the default account.",
         std::nullopt,
         {"Claude's data ~/.config/Claude-Default", "Launcher ~/Applications/Claude Default.app",
          "Code folder ~/.claude-default", "Command claude-default"}},
        {"personal",
         "An account named \"personal\" already exists.",
         std::nullopt,
         {"Claude's data ~/.config/Claude-Personal", "Launcher ~/Applications/Claude Personal.app",
          "Code folder ~/.claude-personal", "Command claude-personal"}},
        {"²",
         "Enter a name, e.g. work, personal or client-acme.",
         std::nullopt,
         {"Claude's data ~/.config/Claude-NAME", "Launcher ~/Applications/Claude NAME.app",
          "Code folder ~/.claude-name", "Command claude-name"}},
        {"---", std::nullopt, std::nullopt, {}},
    };
    const auto request = initialRequest();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        const auto named = name(c.typed);
        const auto found = problem(named, profiles);
        EXPECT_EQ(found, c.problem);
        EXPECT_EQ(hint(named, c.typed, found), c.hint);
        EXPECT_EQ(labels(preview(request, named, environment)), c.preview);
        // An empty name reports no problem, so the absence of a problem isn't enough to allow
        // creation.
        EXPECT_EQ(canCreate(named, found, request), !named.empty() && !c.problem);
    }
}

TEST_F(NewProfileContent, PreviewFollowsTheParts) {
    auto request = initialRequest();
    // Separating the GitHub login adds a fifth row, placed inside the account's code folder.
    request.isolateGitHub = true;
    EXPECT_EQ(
        labels(preview(request, "client-acme", environment)),
        (std::vector<std::string>{"Claude's data ~/.config/Claude-Client Acme",
                                  "Launcher ~/Applications/Claude Client Acme.app", "Code folder ~/.claude-client-acme",
                                  "Command claude-client-acme", "GitHub CLI ~/.claude-client-acme/gh"}));
    // Dropping the desktop part removes both the data and launcher rows, which moves the code
    // folder to the front.
    request.desktop = false;
    EXPECT_EQ(labels(preview(request, "client-acme", environment)).front(), "Code folder ~/.claude-client-acme");
    // The GitHub option is still on, but its row goes with the code part. With neither part left,
    // even a valid name can't be created.
    request.code = false;
    EXPECT_TRUE(preview(request, "client-acme", environment).empty());
    EXPECT_FALSE(canCreate("client-acme", std::nullopt, request));
}

TEST_F(NewProfileContent, OptionRules) {
    auto request = initialRequest();
    EXPECT_TRUE(request.desktop && request.code && request.seedCodeSetup && request.ownCopy);
    EXPECT_FALSE(request.copyDesktopConnectors || request.isolateGitHub || request.color);
    EXPECT_EQ(formHeight(false), 230);
    EXPECT_EQ(formHeight(true), 520);

    // A colour needs the account's own copy of the app, so choosing teal switches the copy back
    // on.
    request = withOwnCopy(request, false);
    request = withColor(request, "teal");
    EXPECT_TRUE(request.ownCopy);
    EXPECT_EQ(request.color, "teal");
    // The rule works in reverse too: giving up the copy clears the colour. Clearing a colour
    // afterwards does not bring the copy back.
    request = withOption(request, Option::ownCopy, false);
    EXPECT_FALSE(request.ownCopy);
    EXPECT_FALSE(request.color);
    request = withColor(request, std::nullopt);
    EXPECT_FALSE(request.ownCopy);

    // Turning the desktop part off greys its options without changing them.
    request = withOption(initialRequest(), Option::copyDesktopConnectors, true);
    // The warning depends on the connector option and the desktop part together, so it goes when
    // the desktop is turned off although the option stays on.
    EXPECT_TRUE(showsConnectorWarning(request));
    request = withOption(request, Option::desktop, false);
    EXPECT_FALSE(showsConnectorWarning(request));
    EXPECT_FALSE(colourEnabled(request));
    EXPECT_FALSE(isEnabled(request, Option::ownCopy));
    EXPECT_FALSE(isEnabled(request, Option::copyDesktopConnectors));
    // isOn reads the stored choice and isEnabled the parts it depends on. Keeping them apart lets
    // the earlier choices return when the desktop is switched on again.
    EXPECT_TRUE(isOn(request, Option::ownCopy));
    EXPECT_TRUE(isOn(request, Option::copyDesktopConnectors));
    EXPECT_TRUE(isEnabled(request, Option::seedCodeSetup));
    request = withOption(request, Option::code, false);
    EXPECT_FALSE(isEnabled(request, Option::seedCodeSetup));
    EXPECT_FALSE(isEnabled(request, Option::isolateGitHub));
    // The part switches stay usable with both parts off, otherwise there would be no way back.
    EXPECT_TRUE(isEnabled(request, Option::desktop));

    const auto& rows = optionRows();
    // Guards the index 5 used below.
    ASSERT_EQ(rows.size(), 6u);
    EXPECT_EQ(rows[0].title, "Claude for Mac");
    EXPECT_EQ(rows[5].title, "Separate GitHub CLI login");
}

TEST_F(NewProfileContent, DonePage) {
    ClaudeProfile both;
    both.name = "client-acme";
    // The parts are left empty because only their presence matters to the done page.
    both.desktop = ClaudeProfile::Desktop{};
    both.code = ClaudeProfile::Code{};
    ClaudeProfile codeOnly;
    codeOnly.name = "work";
    codeOnly.code = ClaudeProfile::Code{};

    std::map<std::string, AccountInfo> accounts;
    std::map<std::string, ProfileStatus> statuses;
    EXPECT_FALSE(signedIn(both, accounts, statuses));
    // Both maps are keyed by account name. A desktop sign-in is enough for an account with both
    // parts.
    statuses["client-acme"].desktopSignedIn = true;
    EXPECT_TRUE(signedIn(both, accounts, statuses));
    // For the code part an entry in the map is enough, even one with no details filled in.
    accounts["work"] = AccountInfo{};
    EXPECT_TRUE(signedIn(codeOnly, accounts, {}));

    // Not signed in yet, so closing reads "Later" and an open button is offered. Each note gains a
    // bullet in front.
    const auto later = done(both, false, {"Code folder created (empty).", "Launcher created."});
    EXPECT_EQ(later.title, "Client Acme is added");
    EXPECT_EQ(later.closeTitle, "Later");
    EXPECT_EQ(later.openTitle, "Open Claude Client Acme");
    EXPECT_TRUE(later.opensDesktop);
    EXPECT_TRUE(later.googleNote);
    EXPECT_EQ(later.notes, (std::vector<std::string>{"• Code folder created (empty).", "• Launcher created."}));

    const auto code = done(codeOnly, false, {});
    EXPECT_EQ(code.openTitle, "Open Claude Code");
    EXPECT_FALSE(code.opensDesktop);
    // The Google note goes with opening the desktop app, so a code-only account doesn't get it.
    EXPECT_FALSE(code.googleNote);

    const auto ready = done(both, true, {});
    EXPECT_EQ(ready.closeTitle, "Done");
    // Once signed in there is nothing left to open, so the title is absent rather than empty.
    EXPECT_FALSE(ready.openTitle);
    EXPECT_FALSE(ready.googleNote);
    EXPECT_EQ(ready.lead, "It is signed in to Claude. You're done.");

    std::vector<ClaudeProfile> listed = {both};
    // The result points into the caller's list, so it is valid only while that list stays
    // unchanged. An unknown name and no name both give null.
    EXPECT_EQ(createdProfile(listed, "client-acme"), &listed[0]);
    EXPECT_EQ(createdProfile(listed, "work"), nullptr);
    EXPECT_EQ(createdProfile(listed, std::nullopt), nullptr);
}
