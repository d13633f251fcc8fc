/*
 * Checks how an account's identity is read from the JSON account file and then turned into a
 * summary line and initials. The first two tests write account files under a temporary home and go
 * through AccountInfo::read, which gives nullopt when no usable identity is found. The last two
 * fill the fields by hand and so need no files. TempHome has to exist before the default profile
 * is read, because that profile finds its file through the home folder.
 */
#include "core/profiles/AccountInfo.h"

#include "support/Fixtures.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>
#include <unordered_set>

using namespace ambervale;
using namespace ambervale::profiles;
using ambervale::testing::ClaudeCodeAccount;
using ambervale::testing::TempHome;

namespace {

// Builds a profile with only a Claude Code side, in memory: the folder and its account file are up
// to the caller.
ClaudeProfile codeProfile(const std::string& name, const std::string& configDir) {
    ClaudeProfile profile;
    profile.name = name;
    profile.code = ClaudeProfile::Code{configDir, "claude-" + name, "zsh", "", std::nullopt};
    return profile;
}

} // namespace

TEST(AccountInfo, ReadsTheAccountFileOfEachAccount) {
    TempHome home;
    const auto workDir = home.path() / ".claude-work";
    // The numeric organizationName is of the wrong type, and only that field is lost: the expected
    // value below has nullopt in its place while the other four are kept.
    ClaudeCodeAccount(workDir).accountFile({{"oauthAccount",
                                             {{"fullName", "Ada Lovelace"},
                                              {"displayName", "ada"},
                                              {"emailAddress", "ada@example.com"},
                                              {"organizationName", 42},
                                              {"planDisplayName", "Max"}}}});
    // The default account's file lives in the home folder, not in ~/.claude.
    ClaudeCodeAccount(home.path() / ".claude")
        .accountFile({{"oauthAccount", {{"emailAddress", "me@example.com"}}}}, home.path() / ".claude.json");

    auto work = AccountInfo::read(codeProfile("work", workDir.string()));
    ASSERT_TRUE(work);
    EXPECT_EQ(*work, (AccountInfo{"Ada Lovelace", "ada", "ada@example.com", std::nullopt, "Max"}));
    auto byDefault = AccountInfo::read(ClaudeProfile::defaultProfile());
    ASSERT_TRUE(byDefault);
    EXPECT_EQ(byDefault->email, "me@example.com");

    // Three values go in and two remain, because the second *work equals the first. This needs the
    // hash and the equality of AccountInfo to agree.
    std::unordered_set<AccountInfo> distinct{*work, *byDefault, *work};
    EXPECT_EQ(distinct.size(), 2u);
}

// An e-mail address alone was enough in the test above; here a display name with an organisation
// is not. Broken JSON, a wrong root type and wrongly typed members give nullopt too, with no error
// to handle.
TEST(AccountInfo, NoInfoWithoutAUsableIdentity) {
    TempHome home;
    struct Case {
        const char* name;
        const char* file; // nullptr: no file
    } cases[] = {
        {"no file", nullptr},
        {"not JSON", "{\"oauthAccount\":"},
        {"array", "[]"},
        {"oauthAccount not an object", R"({"oauthAccount":"ada"})"},
        {"display name only", R"({"oauthAccount":{"displayName":"ada","organizationName":"Acme"}})"},
        {"name of the wrong type", R"({"oauthAccount":{"fullName":7,"emailAddress":null}})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The index comes from the address of c, so c must stay a reference into the array. Each
        // case gets its own folder, acct-0 to acct-5, and can't pick up the file of an earlier
        // one.
        const auto dir = home.path() / ("acct-" + std::to_string(&c - cases));
        std::filesystem::create_directories(dir);
        if (c.file)
            ambervale::testing::spit(dir / ".claude.json", c.file);
        EXPECT_EQ(AccountInfo::read(codeProfile("x", dir.string())), std::nullopt);
    }

    // An account with no Claude Code side has no account file at all.
    ClaudeProfile desktopOnly;
    desktopOnly.name = "desk";
    EXPECT_EQ(AccountInfo::read(desktopOnly), std::nullopt);
}

// The address comes first, then a middle dot and the plan, or the organisation when there is no
// plan. An organisation that repeats the address, whatever its case, is dropped. With no parts the
// result is nullopt, not an empty string.
TEST(AccountInfo, Summary) {
    using S = std::optional<std::string>;
    struct Case {
        const char* name;
        S email, organization, plan;
        S summary;
    } cases[] = {
        {"organisation repeating the address", "ada@example.com", "ADA@example.com's Organization", S(),
         "ada@example.com"},
        {"plan wins over organisation", "ada@example.com", "Acme", "Claude Max", "ada@example.com \u00B7 Claude Max"},
        {"organisation shown", "ada@example.com", "Acme", S(), "ada@example.com \u00B7 Acme"},
        {"organisation alone", S(), "Acme", S(), "Acme"},
        {"plan alone", S(), S(), "Pro", "Pro"},
        {"nothing", S(), S(), S(), S()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AccountInfo info;
        info.email = c.email;
        info.organization = c.organization;
        info.plan = c.plan;
        EXPECT_EQ(info.summary(), c.summary);
    }
}

// Takes the first letter of the first and last words, in upper case: "ada king lovelace" gives
// "AL", and a single word gives one letter. A full name that is set but blank still blocks the
// display name, so "   " with "Grace" gives nothing. Letters are whole characters, not bytes, as
// "ÉØ" shows.
TEST(AccountInfo, Initials) {
    using S = std::optional<std::string>;
    struct Case {
        const char* name;
        S fullName, displayName;
        S initials;
    } cases[] = {
        {"three words", "ada king lovelace", S(), "AL"},
        {"one word", "ada", S(), "A"},
        {"extra spaces", "  grace   hopper ", S(), "GH"},
        {"only spaces", "   ", "Grace", S()},
        {"empty full name is taken", "", "Grace", S()},
        {"display name when no full name", S(), "grace hopper", "GH"},
        {"non-ASCII letters", "élodie Ørsted", S(), "ÉØ"},
        {"no name", S(), S(), S()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AccountInfo info;
        info.fullName = c.fullName;
        info.displayName = c.displayName;
        EXPECT_EQ(info.initials(), c.initials);
    }
}
