/*
 * Tests the rules that stop one account from reading the folders of the others. resync gets the
 * whole list of accounts and writes deny rules into each one's settings.json, together with a
 * record of them under "pellmoorManagedDeny". That record is what later lets resync and strip
 * remove these rules without touching the user's own. Files that must not or cannot be written are
 * left alone and produce a note, so an empty result means that no account had a problem.
 */
#include "core/profiles/ReadProtection.h"

#include "support/TempHome.h"

#include <gtest/gtest.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace ambervale;
using namespace ambervale::profiles;
using ambervale::testing::TempHome;
namespace fx = ambervale::testing;

namespace {

class ReadProtectionTest : public ::testing::Test {
protected:
    TempHome home;

    // Creates the Claude Code folder, because resync skips an account whose folder is missing, and
    // names it after the account, because rules are written only into a folder derived from the
    // name. The desktop folder is just a path and is not created.
    ClaudeProfile account(const std::string& name, bool desktop = true) {
        ClaudeProfile profile;
        profile.name = name;
        const fs::path dir = home.path() / (".claude-" + name);
        fs::create_directories(dir);
        profile.code = ClaudeProfile::Code{dir.string(), "claude-" + name, "zsh", "", std::nullopt};
        if (desktop)
            profile.desktop =
                ClaudeProfile::Desktop{(home.paths().configHome / ("Claude-" + name)).string(), "", "", std::nullopt};
        return profile;
    }
    // Requires an account with a code part, as it is dereferenced without a check.
    static fs::path settingsOf(const ClaudeProfile& profile) {
        return fs::path(profile.code->configDir) / "settings.json";
    }
    std::string codeRule(const std::string& name) const {
        return "Read(/" + (home.path() / (".claude-" + name)).string() + "/**)";
    }
    std::string desktopRule(const std::string& name) const {
        return "Read(/" + (home.paths().configHome / ("Claude-" + name)).string() + "/**)";
    }
    static OrderedJson json(const fs::path& file) { return OrderedJson::parse(fx::slurp(file)); }
};

} // namespace

TEST_F(ReadProtectionTest, EachAccountIsDeniedTheOtherAccountsFolders) {
    const auto defaultProfile = ClaudeProfile::defaultProfile();
    fs::create_directories(defaultProfile.code->configDir);
    // Known content for the default account, compared at the end to show that it was not written.
    fx::spit(settingsOf(defaultProfile), "{}");
    const auto work = account("work");
    const auto home2 = account("home");
    const auto codeOnly = account("cli", false);

    EXPECT_TRUE(ReadProtection::resync({defaultProfile, work, home2, codeOnly}, true).empty());

    // Sorted by text rather than in the order the accounts were passed. "cli" has no desktop part
    // and adds one rule, "home" adds two, and the account's own folders are left out.
    const std::vector<std::string> forWork{codeRule("cli"), codeRule("home"), desktopRule("home")};
    auto workSettings = json(settingsOf(work));
    EXPECT_EQ(workSettings["permissions"]["deny"], OrderedJson(forWork));
    // With no rules of the user's in the file, the deny list and the record are the same.
    EXPECT_EQ(workSettings["pellmoorManagedDeny"], OrderedJson(forWork));
    EXPECT_EQ(json(settingsOf(codeOnly))["pellmoorManagedDeny"],
              OrderedJson({codeRule("home"), codeRule("work"), desktopRule("home"), desktopRule("work")}));
    // The default account is never protected nor listed.
    EXPECT_EQ(fx::slurp(settingsOf(defaultProfile)), "{}");
}

// The default account does not count as another account, so "work" has nobody to be kept away from
// and no settings file is created for it.
TEST_F(ReadProtectionTest, ASingleAccountWithoutARecordIsNotTouched) {
    const auto work = account("work");
    EXPECT_TRUE(ReadProtection::resync({ClaudeProfile::defaultProfile(), work}, true).empty());
    EXPECT_FALSE(fs::exists(settingsOf(work)));
    // Nor is an account whose folder is gone.
    auto gone = account("gone");
    // Removes the folder that account() made; resync must not bring it back just to hold a
    // settings file.
    fs::remove_all(gone.code->configDir);
    EXPECT_TRUE(ReadProtection::resync({work, gone}, true).empty());
    EXPECT_FALSE(fs::exists(gone.code->configDir));
}

TEST_F(ReadProtectionTest, UserRulesAndKeysSurviveResyncRemovalAndProtectionOff) {
    auto work = account("work");
    auto home2 = account("home");
    auto old = account("old");
    // The deny list starts with a user's rule, a number that is no rule at all, and a rule
    // identical to one resync will want to add.
    OrderedJson before = {
        {"model", "opus"},
        {"permissions",
         {{"allow", {"Bash(ls:*)j"}}, {"deny", OrderedJson::array({"Bash(rm:*)j", 7, desktopRule("old")})}}},
        {"env", {{"A", "1"}}}};
    fx::spit(settingsOf(work), before.dump());

    ASSERT_TRUE(ReadProtection::resync({work, home2, old}, true).empty());
    auto settings = json(settingsOf(work));
    // The user's own copy of one of our rules is kept once, not duplicated.
    EXPECT_EQ(settings["permissions"]["deny"],
              OrderedJson::array(
                  {"Bash(rm:*)j", 7, desktopRule("old"), codeRule("home"), codeRule("old"), desktopRule("home")}));

    // "old" is removed: its rules go (the one the user also wrote is recorded as ours by now).
    ASSERT_TRUE(ReadProtection::resync({work, home2}, true).empty());
    settings = json(settingsOf(work));
    // The rules recorded before but no longer wanted are taken out, while the number, which no
    // record names, stays.
    EXPECT_EQ(settings["permissions"]["deny"],
              OrderedJson::array({"Bash(rm:*)j", 7, codeRule("home"), desktopRule("home")}));
    EXPECT_EQ(settings["pellmoorManagedDeny"], OrderedJson::array({codeRule("home"), desktopRule("home")}));

    // With protection off, the recorded rules are removed and so is the record key itself.
    ASSERT_TRUE(ReadProtection::resync({work, home2}, false).empty());
    settings = json(settingsOf(work));
    // Every other key is back as it was, in its own order.
    OrderedJson expected = before;
    // The one difference from the starting content: the user's copy of the rule for "old" went
    // when that account was removed.
    expected["permissions"]["deny"] = OrderedJson::array({"Bash(rm:*)j", 7});
    EXPECT_EQ(settings, expected);

    // strip takes out only what the record names: an emptied list stays, an unmanaged file is untouched.
    auto solo = account("solo");
    fx::spit(settingsOf(solo), R"j({"permissions":{"deny":["Read(//x/**)"]},"pellmoorManagedDeny":["Read(//x/**)"]})j");
    ReadProtection::strip(solo);
    EXPECT_EQ(json(settingsOf(solo)), OrderedJson::parse(R"j({"permissions":{"deny":[]}})j"));
    // The same rule without a record: nothing marks it as managed, so strip must take it for the
    // user's own.
    fx::spit(settingsOf(solo), R"j({"permissions":{"deny":["Read(//x/**)"]}})j");
    ReadProtection::strip(solo);
    EXPECT_EQ(fx::slurp(settingsOf(solo)), R"j({"permissions":{"deny":["Read(//x/**)"]}})j");
}

// Five accounts, each with a settings file in a different state. A problem with one must not keep
// the others from being handled.
TEST_F(ReadProtectionTest, FilesThatCannotBeRewrittenSafelyAreLeftAloneWithANote) {
    auto blank = account("blank");
    auto array = account("array");
    auto odd = account("odd");
    auto unreadable = account("unreadable");
    // Only white space counts as empty settings, so this file is filled like a new one and yields
    // no note.
    fx::spit(settingsOf(blank), " \n\t ");
    fx::spit(settingsOf(array), "[1,2]");
    fx::spit(settingsOf(odd), R"j({"permissions":{"deny":"Bash"}})j");
    fs::create_directories(settingsOf(unreadable)); // a folder in place of the file
    auto unwritable = account("unwritable");
    fs::create_symlink("gone/settings.json", settingsOf(unwritable)); // inside, but its folder is missing

    auto notes = ReadProtection::resync({blank, array, odd, unreadable, unwritable}, true);
    // One note for each account except "blank". They come in the order of the accounts and begin
    // with the account's name.
    ASSERT_EQ(notes.size(), 4u);
    EXPECT_EQ(std::vector<std::string>(notes.begin(), notes.begin() + 3),
              (std::vector<std::string>{
                  "array: settings.json is not valid JSON; left alone.",
                  "odd: settings.json holds permissions of an unexpected form; left alone.",
                  "unreadable: settings.json could not be read; left alone.",
              }));
    // Only the beginning is compared, as the rest depends on the path and the system's error.
    EXPECT_TRUE(notes[3].starts_with("unwritable: Could not write ")) << notes[3];
    // Four other accounts with two folders each give eight rules. The accounts that could not be
    // written are still protected from this one.
    EXPECT_EQ(json(settingsOf(blank))["pellmoorManagedDeny"].size(), 8u);
    EXPECT_EQ(fx::slurp(settingsOf(array)), "[1,2]");
    EXPECT_EQ(fx::slurp(settingsOf(odd)), R"j({"permissions":{"deny":"Bash"}})j");
    EXPECT_EQ(ReadProtection::readSettings(settingsOf(array).string()), std::nullopt);
    // If nothing were read, the fallback would be a JSON null, which is not an object, so the
    // check would fail rather than throw.
    EXPECT_EQ(ReadProtection::readSettings(settingsOf(blank).string()).value_or(nullptr).is_object(), true);
}

// What matters is where the link leads, not that there is one: a target within the account's
// folder is written, one outside it is refused whether or not it exists.
TEST_F(ReadProtectionTest, SymlinkedSettingsAreWrittenOnlyWhenTheyStayInTheFolder) {
    auto inside = account("inside");
    auto outside = account("outside");
    auto dangling = account("dangling");
    fs::create_directories(fs::path(inside.code->configDir) / "real");
    fx::spit(fs::path(inside.code->configDir) / "real" / "settings.json", R"j({"theme":"dark"})j");
    fs::create_symlink("real/settings.json", settingsOf(inside));
    const fs::path shared = home.path() / "dotfiles" / "settings.json";
    fs::create_directories(shared.parent_path());
    fx::spit(shared, R"j({"theme":"light"})j");
    fs::create_symlink(shared, settingsOf(outside));
    // Writing through this link would create the missing file in a folder that does not belong to
    // the account.
    fs::create_symlink(home.path() / "dotfiles" / "absent.json", settingsOf(dangling));

    EXPECT_TRUE(ReadProtection::safeToWrite(inside.code->configDir));
    EXPECT_FALSE(ReadProtection::safeToWrite(outside.code->configDir));
    EXPECT_FALSE(ReadProtection::safeToWrite(dangling.code->configDir));
    // A folder that does not exist holds no link that could lead out of it.
    EXPECT_TRUE(ReadProtection::safeToWrite((home.path() / "no-such-folder").string()));

    auto notes = ReadProtection::resync({inside, outside, dangling}, true);
    EXPECT_EQ(notes,
              (std::vector<std::string>{"outside: settings.json is a symlink out of the profile; left alone.",
                                        "dangling: settings.json is a symlink out of the profile; left alone."}));
    // The write went to the file behind the link and left the link in place; the theme below shows
    // that the old content was merged, not replaced.
    EXPECT_TRUE(fs::is_symlink(settingsOf(inside)));
    auto written = json(fs::path(inside.code->configDir) / "real" / "settings.json");
    EXPECT_EQ(written["theme"], "dark");
    // Two other accounts with two folders each.
    EXPECT_EQ(written["pellmoorManagedDeny"].size(), 4u);
    EXPECT_EQ(fx::slurp(shared), R"j({"theme":"light"})j");
    EXPECT_FALSE(fs::exists(home.path() / "dotfiles" / "absent.json"));
}

TEST_F(ReadProtectionTest, AnUnchangedFileKeepsItsOwnFormatting) {
    auto work = account("work");
    auto home2 = account("home");
    ASSERT_TRUE(ReadProtection::resync({work, home2}, true).empty());
    // Holds the same content in a compact layout. As the second resync finds the wanted rules and
    // record already present, it has no reason to write, and the user's layout survives.
    auto compact = json(settingsOf(work)).dump();
    fx::spit(settingsOf(work), compact);
    ASSERT_TRUE(ReadProtection::resync({work, home2}, true).empty());
    EXPECT_EQ(fx::slurp(settingsOf(work)), compact);
}

// Computes rules from the account list alone, so none of these folders has to exist.
TEST_F(ReadProtectionTest, ManagedRules) {
    auto make = [](const std::string& name, std::optional<std::string> code, std::optional<std::string> data) {
        ClaudeProfile profile;
        profile.name = name;
        if (code)
            profile.code = ClaudeProfile::Code{*code, "claude-" + name, "zsh", "", std::nullopt};
        if (data)
            profile.desktop = ClaudeProfile::Desktop{*data, "", "", std::nullopt};
        return profile;
    };
    // Apart from "me", the entries cover paths with surplus slashes, a second account on the same
    // folder, a relative and an empty path, and the root folder.
    const std::vector<ClaudeProfile> all{
        make("me", std::string("/h/.claude-me"), std::string("/h/Claude-Me")),
        make("slash", std::string("/h/.claude-slash///"), std::string("//h/Claude-Slash/")),
        make("twin", std::string("/h/.claude-slash"), std::nullopt),
        make("relative", std::string("rel/.claude-r"), std::string("")),
        make("root", std::string("/"), std::nullopt),
    };
    // Surplus slashes are reduced, so "/h/.claude-slash///" and the twin's "/h/.claude-slash" give
    // one rule between them. Relative and empty paths give none, and neither does "/", whose rule
    // would cover the entire disk.
    EXPECT_EQ(ReadProtection::managedRules(all[0], all),
              (std::vector<std::string>{"Read(//h/.claude-slash/**)", "Read(//h/Claude-Slash/**)"}));
    EXPECT_EQ(ReadProtection::managedRules(all[0], {all[0]}), std::vector<std::string>{});
}

// A registry entry may name any folder: rules are written only into the folder derived from the
// account's name, and a settings file of another user is never replaced.
TEST_F(ReadProtectionTest, WritesOnlyIntoTheAccountsOwnFolderAndFilesOfTheUser) {
    auto work = account("work");
    auto stray = account("stray");
    const fs::path elsewhere = fx::makeTempDir("av-elsewhere");
    fx::spit(elsewhere / "settings.json", "{}");
    // The name still implies the folder account() created; only the path in the entry now points
    // elsewhere, as a hand-edited registry could make it do.
    stray.code->configDir = elsewhere.string();
    auto foreign = account("foreign");
    fx::spit(settingsOf(foreign), "{}");
    // Needs the privilege to give a file to another user; without it the test stops here.
    ASSERT_EQ(::chown(settingsOf(foreign).c_str(), 65534, 65534), 0);

    auto notes = ReadProtection::resync({work, stray, foreign}, true);
    ASSERT_EQ(notes.size(), 2u);
    EXPECT_EQ(notes[0], "stray: its Claude Code folder " + elsewhere.string() +
                            " is not where Ambervale keeps it; its settings.json was left alone.");
    EXPECT_TRUE(notes[1].starts_with("foreign: ")) << notes[1];
    EXPECT_NE(notes[1].find("belongs to another user"), std::string::npos) << notes[1];
    EXPECT_EQ(fx::slurp(elsewhere / "settings.json"), "{}");
    EXPECT_EQ(fx::slurp(settingsOf(foreign)), "{}");
    // Two folders each for "stray" and "foreign": accounts that get no rules themselves still
    // appear in those of others.
    EXPECT_EQ(json(settingsOf(work))["pellmoorManagedDeny"].size(), 4u);

    // Removal applies the same limit as creation, so an entry that points elsewhere cannot make
    // strip write there.
    ReadProtection::strip(stray);
    EXPECT_EQ(fx::slurp(elsewhere / "settings.json"), "{}");
    fs::remove_all(elsewhere);
}

// A derived folder that is a link out of the home is left alone with a note, on creation (resync)
// and on removal (strip); one that is a link to a folder inside the home is written as usual.
TEST_F(ReadProtectionTest, ADerivedFolderLinkedOutOfTheHomeIsLeftAlone) {
    auto work = account("work");
    auto linked = account("home");
    auto dotfiles = account("dots");
    const fs::path outside = fx::makeTempDir("av-outside");
    fx::spit(outside / "settings.json", "{}");
    // The folder made by account() must go before a link can take its name.
    fs::remove_all(linked.code->configDir);
    fs::create_directory_symlink(outside, linked.code->configDir);
    fs::create_directories(home.path() / "dotfiles/claude-dots");
    fs::remove_all(dotfiles.code->configDir);
    fs::create_directory_symlink(home.path() / "dotfiles/claude-dots", dotfiles.code->configDir);

    auto notes = ReadProtection::resync({work, linked, dotfiles}, true);
    // Only the link out of the home is noted; the account linked to a folder in the home gets its
    // rules without comment.
    EXPECT_EQ(notes, std::vector<std::string>{"home: its Claude Code folder ~/.claude-home is a link out of the home; "
                                              "its settings.json was left alone."});
    EXPECT_EQ(fx::slurp(outside / "settings.json"), "{}");
    // Written through the folder link: two other accounts with two folders each.
    EXPECT_EQ(json(home.path() / "dotfiles/claude-dots/settings.json")["pellmoorManagedDeny"].size(), 4u);

    // Plants a recorded rule that strip would normally take out. With the earlier "{}" an
    // unchanged file would prove nothing.
    fx::spit(outside / "settings.json",
             R"j({"pellmoorManagedDeny":["Read(//x/**)"],"permissions":{"deny":["Read(//x/**)"]}})j");
    const std::string before = fx::slurp(outside / "settings.json");
    ReadProtection::strip(linked);
    (void)ReadProtection::resync({work}, true);
    EXPECT_EQ(fx::slurp(outside / "settings.json"), before);
    // Lies outside the temporary home and therefore has to be deleted here.
    fs::remove_all(outside);
}
