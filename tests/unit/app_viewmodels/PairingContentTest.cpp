// The pairing windows' words from plain values: the invite's countdown, code and mail link, the
// join window's code entry and tries, the paired computers' rows and the bring window's form and
// progress.

#include "app/viewmodels/PairingContent.h"

#include <gtest/gtest.h>

using namespace ambervale;
using namespace ambervale::app::pairing;
using relay::SessionPackage::ProjectInfo;

namespace {

// Times are offsets in seconds from one fixed epoch value and nothing reads the clock, so at(100)
// and at(1000) are exactly 900 seconds apart on each run.
TimePoint at(double seconds) {
    return fromEpochSeconds(1'800'000'000.0 + seconds);
}

// The name is the one part a test varies. The pairing time set here does not appear in any
// expected text, because macs::row takes its date as ready-made words.
relay::PairedMac mac(std::string name = "Studio") {
    relay::PairedMac m;
    m.pairId = "pair-1";
    m.peerId = "peer-1";
    m.peerName = std::move(name);
    m.pairedAt = at(0);
    return m;
}

// Several expectations hang on these values. The last part of cwd gives the "app" in the form's
// source line, the /Users/ana prefix is what proposedFolder replaces, and "Work" is the display
// name, not the id, of the second entry in accounts.
relay::RemoteSession session(std::string state = "running") {
    relay::RemoteSession s;
    s.cliSessionId = "5a6b7c8d-1e2f-4a3b-9c4d-5e6f7a8b9c0d";
    s.title = "Fix the build";
    s.cwd = "/Users/ana/code/app";
    s.profile = "Work";
    s.state = std::move(state);
    return s;
}

// Each entry is an id followed by its display name. The two differ in letter case here, so a test
// can tell which of them was matched and which was returned.
const std::vector<bring::Account> accounts{{"(default)", "Default"}, {"work", "Work"}};

} // namespace

// The time left is cut to whole seconds, not rounded: 899.9 becomes 899, which is 14 * 60 + 59 and
// reads "14:59 left", where rounding would show "15:00 left". Seconds are padded to two digits and
// minutes are not.
TEST(PairingContent, TheCountdownCutsTowardsZeroAndStopsAtZero) {
    struct Case {
        double left;
        const char* shown;
    };
    for (const Case& c :
         {Case{900, "15:00 left"}, Case{899, "14:59 left"}, Case{899.9, "14:59 left"}, Case{59.5, "0:59 left"},
          Case{0.4, "0:00 left"}, Case{0, "0:00 left"}, Case{-30, "0:00 left"}}) {
        SCOPED_TRACE(c.left);
        // The current time comes first and the expiry second. With -30 the expiry is at(70)
        // against a current time of at(100), and the text stays at zero instead of showing a minus
        // sign.
        EXPECT_EQ(countdown(at(100), at(100 + c.left)), c.shown);
    }
    // The number is held at zero as well as the text, so a caller that uses secondsLeft directly
    // gets no negative value either.
    EXPECT_EQ(secondsLeft(at(0), at(-5)), 0);
}

// The code is handled as text throughout, since a number would turn "000001" into 1 and lose the
// zeros the other person has to type.
TEST(PairingContent, TheCodeReadsAsTwoGroupsWithItsLeadingZero) {
    EXPECT_EQ(codeText("012345"), "012 345");
    EXPECT_EQ(codeText("000001"), "000 001");
    EXPECT_EQ(boxText("012", 0), "0");
    // Index 3 lies one past the three digits typed. The answer is an empty string, so boxes that
    // are not filled yet can be asked for their text too.
    EXPECT_EQ(boxText("012", 3), "");
}

// A '#' starts the fragment of a URL, so left as it is it would end the mailto body and drop the
// secret that follows. It therefore becomes %23. The '+', '/' and '=' are escaped too, while '-'
// and '_' need no escape in a URL and stay.
TEST(PairingContent, TheMailLinkKeepsTheSecretInItsBody) {
    const std::string link = "ambervale://pair/AbCdEfGhIjKl#s3cr-_t+/=";
    EXPECT_EQ(mailLink(link), "mailto:?body=ambervale%3A%2F%2Fpair%2FAbCdEfGhIjKl%23s3cr-_t%2B%2F%3D");
    EXPECT_EQ(mailLink(link).find('#'), std::string::npos);
    EXPECT_EQ(copyTitle(false), "Copy Link");
    EXPECT_EQ(copyTitle(true), "Copied");
}

// Characters that are not decimal digits are skipped instead of spoiling the entry, so "123-456"
// gives 123456 and "12a" keeps "12". The sixth digit empties the boxes and hands the code on in
// the same result; from "1234567" the first six are taken and the 7 is dropped.
TEST(PairingContent, CodeEntryKeepsDigitsOfAnyScriptAsASCIIAndSubmitsTheSixth) {
    struct Case {
        const char* typed;
        const char* boxes;
        // Stays empty while there are fewer than six digits. In the cases where it is set, boxes
        // is empty, so the two are not filled at once.
        std::optional<std::string> submitted;
    };
    // The entry that starts with \xFF\xFE is no valid UTF-8, and the digits after those bytes must
    // still count. Its literal is split in two because a hex escape takes in all hex digits that
    // follow, so "\xFE12" would be read as a single escape.
    const std::vector<Case> cases{
        {"1", "1", std::nullopt},
        {"12345", "12345", std::nullopt},
        {"123456", "", "123456"},
        {"123-456", "", "123456"},
        {"123 456", "", "123456"},
        {"1234567", "", "123456"},
        {"012345", "", "012345"},
        {"12a", "12", std::nullopt},
        {"abc", "", std::nullopt},
        // Arabic-Indic and full-width digits are the same code.
        {"\u0661\u0662\u0663\u0664\u0665\u0666", "", "123456"},
        {"\uFF10\uFF19\uFF18", "098", std::nullopt},
        {"\u0967\u0968", "12", std::nullopt}, // Devanagari
        // Numerals that are no decimal digit never fill a box.
        {"\u00BD", "", std::nullopt},
        {"1\u00BD2\u2167\u00B2", "12", std::nullopt},
        {"\xFF\xFE"
         "12",
         "12", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        EXPECT_EQ(enterCode(c.typed), (CodeEntry{c.boxes, c.submitted}));
    }
}

// Boxes count from zero, so the number of digits typed is also the index of the next box. With
// "12" that is box 2: box 1 is already filled and box 3 has to wait.
TEST(PairingContent, TheNextBoxIsTheOneAfterTheDigitsTyped) {
    EXPECT_TRUE(boxIsNext("", 0));
    EXPECT_TRUE(boxIsNext("12", 2));
    EXPECT_FALSE(boxIsNext("12", 1));
    EXPECT_FALSE(boxIsNext("12", 3));
}

// The count is added to the message after a single space. The singular belongs to exactly 1, so 0
// takes the plural form.
TEST(PairingContent, TriesLeftSayTryForOne) {
    EXPECT_EQ(triesLine("That's not the code on Studio.", 2), "That's not the code on Studio. 2 tries left.");
    EXPECT_EQ(triesLine("That's not the code on Studio.", 1), "That's not the code on Studio. 1 try left.");
    EXPECT_EQ(triesLine("Wrong.", 0), "Wrong. 0 tries left.");
}

// The names stand between the curly quotes U+201C and U+201D, so straight quotes would fail these
// comparisons.
TEST(PairingContent, PeerNamesAreQuoted) {
    EXPECT_EQ(allowTitle("Laptop"), "Allow \u201CLaptop\u201D to pair?");
    EXPECT_EQ(enterCodeThere("Laptop"), "Enter this code on \u201CLaptop\u201D.");
    EXPECT_EQ(pairedWith("Studio"), "Paired with \u201CStudio\u201D");
    EXPECT_EQ(enterCodeTitle("Studio"), "Enter the code shown on \u201CStudio\u201D");
}

TEST(PairingContent, PairedRowsShowPresenceDateAndSwitch) {
    auto m = mac("Ann's Mac");
    // Switched on so that the check further down shows the row copying the value from the paired
    // computer.
    m.allowPeerToBring = true;
    auto online = macs::row(m, true, "Dec 27, 2026");
    EXPECT_EQ(online.presence, "Online");
    EXPECT_TRUE(online.online);
    EXPECT_EQ(online.paired, "\u00B7 paired Dec 27, 2026");
    EXPECT_TRUE(online.allowPeerToBring);
    EXPECT_EQ(online.unpairLabel, "Unpair Ann's Mac");
    EXPECT_EQ(macs::row(m, false, "x").presence, "Offline");
    EXPECT_EQ(macs::unpairTitle("Ann's Mac"), "Unpair Ann's Mac?");
    // A peer without a name gets "this Mac", so the question does not end in a gap before its
    // question mark.
    EXPECT_EQ(macs::unpairTitle(""), "Unpair this Mac?");
    // A missing relay outranks the list: even with two paired computers the page shows noRelay.
    // Only with a relay does the count choose between empty and list.
    EXPECT_EQ(macs::body(false, 2), macs::Body::noRelay);
    EXPECT_EQ(macs::body(true, 0), macs::Body::empty);
    EXPECT_EQ(macs::body(true, 1), macs::Body::list);
}

// The second argument is this computer's own home and the answer when the path names none. "/home"
// and "/Users" lack a user part, and in "relative/Users/x" the Users folder is not at the root, so
// they fall back to /home/bo. Doubled and trailing slashes are ignored: "//Users//ana/" gives
// "/Users/ana".
TEST(PairingContent, HomeOfTakesBothHomeFolderForms) {
    struct Case {
        const char* path;
        const char* home;
    };
    for (const Case& c :
         {Case{"/Users/ana/code/app", "/Users/ana"}, Case{"/home/ana/x", "/home/ana"},
          Case{"/Volumes/Work/app", "/home/bo"}, Case{"/home", "/home/bo"}, Case{"/Users", "/home/bo"},
          Case{"//Users//ana/", "/Users/ana"}, Case{"", "/home/bo"}, Case{"relative/Users/x", "/home/bo"}}) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(bring::homeOf(c.path, "/home/bo"), c.home);
    }
}

// The sender's home is swapped for the local one and the rest is kept: "/Users/ana/code/app"
// without "/Users/ana" leaves "/code/app", which becomes "/home/bo/code/app". A folder outside a
// home, such as one under /Volumes, has nothing to swap and is proposed unchanged.
TEST(PairingContent, TheProposedFolderMovesIntoThisHome) {
    auto s = session();
    EXPECT_EQ(bring::proposedFolder(s, mac(), "/home/bo"), "/home/bo/code/app");
    s.cwd = "/home/ana/code/app";
    EXPECT_EQ(bring::proposedFolder(s, mac(), "/home/bo"), "/home/bo/code/app");
    s.cwd = "/Volumes/Work/app";
    EXPECT_EQ(bring::proposedFolder(s, mac(), "/home/bo"), "/Volumes/Work/app");
}

// The match is made on the display name, but the result is the id: "Work" finds the entry whose id
// is "work". An unknown name falls back to "(default)", and an empty list gives an empty id
// instead of failing.
TEST(PairingContent, TheAccountOfTheSameNameIsPreselected) {
    EXPECT_EQ(bring::proposedAccount(accounts, "Work"), "work");
    EXPECT_EQ(bring::proposedAccount(accounts, "Other"), "(default)");
    EXPECT_EQ(bring::proposedAccount({}, "Work"), "");
}

TEST(PairingContent, BringFormRows) {
    const bring::Choices defaults{.profileID = "work"};
    // This is the base the cases start from. Its leftOut is an empty list, not an absent one, and
    // the difference matters: an empty list means nothing stays behind and gives no warning, while
    // an absent one means the other computer did not say.
    ProjectInfo git{.isGit = true,
                    .branch = "main",
                    .changedFiles = 1,
                    .secretFiles = {".env"},
                    .leftOut = std::vector<std::string>{}};
    struct Case {
        const char* name;
        // Empty means the other computer has not described the project yet. The form then shows
        // the bare word "Project" and sets projectWaiting.
        std::optional<ProjectInfo> info;
        const char* line;
        std::optional<std::string> warning;
        std::optional<std::string> secrets;
    };
    // Works on a copy, so a case names only what it changes and git stays as it is for the cases
    // after it.
    auto with = [&](auto change) {
        ProjectInfo i = git;
        change(i);
        return std::optional(i);
    };
    // The list of secret files is cut after four names: five files give ".env, a.pem, b.key, c.p12
    // and 1 more", with the 5 in front counting them all. A missing branch shows as "?". In the
    // two git cases that warn, the text depends on whether leftOut is absent or filled.
    const std::vector<Case> cases{
        {"nothing yet", std::nullopt, "Project", std::nullopt, std::nullopt},
        {"one changed file, none left out", git, "Project: git, branch main, 1 changed file", std::nullopt,
         "1 secret file (.env)"},
        {"no changes", with([](ProjectInfo& i) { i.changedFiles = 0; }), "Project: git, branch main, 0 changed files",
         std::nullopt, "1 secret file (.env)"},
        {"two changes, no branch, leftOut absent", with([](ProjectInfo& i) {
             i.changedFiles = 2;
             i.branch.reset();
             i.leftOut.reset();
             i.secretFiles = {".env", "a.pem", "b.key", "c.p12", "d.env"};
         }),
         "Project: git, branch ?, 2 changed files",
         "Folders that git ignores, and other projects inside this one, stay on Studio. Update Ambervale there to "
         "see which.",
         "5 secret files (.env, a.pem, b.key, c.p12 and 1 more)"},
        {"leftOut listed", with([](ProjectInfo& i) {
             i.leftOut = std::vector<std::string>{"vendor", "sub"};
             i.secretFiles.clear();
         }),
         "Project: git, branch main, 1 changed file",
         "Stays on Studio: vendor, sub. Git ignores these, or they are projects of their own.", std::nullopt},
        {"no git", ProjectInfo{}, "Project folder (no git)", std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto f = bring::form(session(), mac(), c.info, std::nullopt, accounts, defaults);
        EXPECT_EQ(f.projectLine, c.line);
        EXPECT_EQ(f.projectWaiting, !c.info.has_value());
        EXPECT_EQ(f.warning, c.warning);
        EXPECT_EQ(f.secrets, c.secrets);
        // The checks from here to the account entries expect the same values in each case, so the
        // project's details must not leak into the title, source, stop label or accounts.
        EXPECT_EQ(f.title, "Bring \u201CFix the build\u201D here");
        EXPECT_EQ(f.source, "From Studio \u00B7 app");
        EXPECT_EQ(f.stopLabel, "Stop it on Studio");
        EXPECT_EQ(f.accountEntries, (std::vector<std::string>{"Claude Default", "Claude Work"}));
        EXPECT_EQ(f.costNote, std::nullopt); // no token count yet
    }
    // Picks the "leftOut listed" case by position, counting from zero, so a case put in before it
    // would shift the index and break this check. The tip carries the folders as separate strings,
    // where the warning joins them into one sentence.
    auto listed = bring::form(session(), mac(), cases[4].info, std::nullopt, accounts, defaults);
    EXPECT_EQ(listed.warningTip, (std::vector<std::string>{"vendor", "sub"}));
    auto plain = bring::form(session(), mac(), ProjectInfo{}, std::nullopt, accounts, defaults);
    EXPECT_EQ(plain.projectCaption, "Heavy folders like node_modules and build output are left out.");
    EXPECT_FALSE(bring::form(session(), mac(), git, std::nullopt, accounts, {.includeProject = false}).showFolder);
}

// Being busy blocks bringing unless the original is to be stopped; "running" and "inactive" need
// no stop. The form gets no project info here and still allows bringing, so an unanswered project
// does not hold it back.
TEST(PairingContent, ABusySessionIsBroughtOnlyWhenItIsStopped) {
    struct Case {
        const char* state;
        bool stop;
        bool canBring;
    };
    for (const Case& c : {Case{"busy", false, false}, Case{"busy", true, true}, Case{"running", false, true},
                          Case{"inactive", false, true}}) {
        SCOPED_TRACE(std::string(c.state) + (c.stop ? " stopped" : ""));
        auto f = bring::form(session(c.state), mac(), std::nullopt, std::nullopt, accounts,
                             {.stopOriginal = c.stop, .profileID = "work"});
        EXPECT_EQ(f.canBring, c.canBring);
    }
}

TEST(PairingContent, TheCostNoteNamesTheOtherAccountOnlyWhenItDiffers) {
    const ProjectInfo info{};
    // The chosen id "work" carries the display name "Work", equal to the session's profile, so
    // only the first sentence appears. It ends in a space, which separates it from the second
    // sentence when there is one.
    auto same = bring::form(session(), mac(), info, 120'000, accounts, {.profileID = "work"});
    EXPECT_EQ(same.source, "From Studio \u00B7 app \u00B7 120K tokens of conversation");
    EXPECT_EQ(same.costNote, "The first reply here re-reads about 120K tokens. ");
    auto other = bring::form(session(), mac(), info, 120'000, accounts, {.profileID = "(default)"});
    EXPECT_EQ(other.costNote, "The first reply here re-reads about 120K tokens. If Claude Default uses another "
                              "account than on Studio, the conversation and its code are read by that account.");
    // A known token count is not enough for a note. The chosen id must also be found among the
    // accounts, so an empty list or an id such as "gone" gives none.
    EXPECT_EQ(bring::form(session(), mac(), info, 120'000, {}, {.profileID = ""}).costNote, std::nullopt);
    EXPECT_EQ(bring::form(session(), mac(), info, 120'000, accounts, {.profileID = "gone"}).costNote, std::nullopt);
}

// A fraction belongs to the step in hand. The second call passes 0.5 without a current step and
// the value is dropped, so no bar remains beside finished steps. The last argument turns "Hide"
// into "Done".
TEST(PairingContent, ProgressShowsItsFractionOnlyWithACurrentStep) {
    auto asking = bring::progress("Fix the build", {}, "Asking Studio\u2026", std::nullopt, std::nullopt, false);
    EXPECT_EQ(asking.title, "Bringing \u201CFix the build\u201D");
    EXPECT_EQ(asking.button, "Hide");
    auto done = bring::progress("x", {"a", "b"}, std::nullopt, 0.5, std::nullopt, true);
    EXPECT_EQ(done.fraction, std::nullopt);
    EXPECT_EQ(done.button, "Done");
    EXPECT_EQ(done.steps, (std::vector<std::string>{"a", "b"}));
}
