// The settings window's words from plain values: the update line and button, the Messages tab's
// footer, allow-list lines, stepper labels and steps, the Advanced tab's rows and the About version;
// the messages window's sessions, picker and send state; the welcome window's steps and the start-up
// decision.

#include "app/viewmodels/SettingsContent.h"
#include "app/viewmodels/MessagesContent.h"
#include "app/viewmodels/WelcomeContent.h"

#include <gtest/gtest.h>

#include <limits>

using namespace ambervale;
using namespace ambervale::app;
using messaging::AccountConfig;
using messaging::SessionRecord;
using messaging::TrellConfig;

// Each row gives one full set of inputs and checks the line and the button separately, because the
// two come from different rules. Rows that expect std::nullopt mean no button at all, not one with
// an empty title.
TEST(SettingsContent, UpdateLineAndButton) {
    using S = settings::UpdateInputs::State;
    using Found = settings::UpdateInputs::Found;
    // The inner braces fill UpdateInputs by position: current version, state, available version,
    // failure text, then the found offer with its ready flag. Reordering those fields in the
    // struct would quietly give the rows another meaning, since two neighbours are both strings.
    struct Case {
        const char* name;
        settings::UpdateInputs in;
        std::string line;
        std::optional<std::string> button;
    } cases[] = {
        {"idle", {"1.2.0", S::idle, "", "", {}}, "Version 1.2.0", std::nullopt},
        {"checking", {"1.2.0", S::checking, "", "", {}}, "Version 1.2.0, checking\u2026", std::nullopt},
        {"found", {"1.2.0", S::available, "1.3.0", "", {}}, "Version 1.2.0, 1.3.0 available", "Update to 1.3.0"},
        {"installing", {"1.2.0", S::downloading, "", "", {}}, "Version 1.2.0, installing\u2026", std::nullopt},
        {"up to date", {"1.2.0", S::upToDate, "", "", {}}, "Version 1.2.0, up to date", std::nullopt},
        {"no gh",
         {"1.2.0", S::failed, "", "The GitHub command line tool (gh) is not installed.", {}},
         "Version 1.2.0. The GitHub command line tool (gh) is not installed.",
         std::nullopt},
        {"offer not ready",
         {"1.2.0", S::idle, "", "", Found{"1.4.0", false}},
         "Version 1.2.0, 1.4.0 available",
         "Update to 1.4.0"},
        {"offer ready",
         {"1.2.0", S::idle, "", "", Found{"1.4.0", true}},
         "Version 1.2.0, 1.4.0 ready to install",
         "Restart to Update"},
        // An offer wins for the line; an available release wins for the button.
        {"both",
         {"1.2.0", S::available, "1.3.0", "", Found{"1.4.0", true}},
         "Version 1.2.0, 1.4.0 ready to install",
         "Update to 1.3.0"},
    };
    for (const auto& c : cases) {
        // The trace adds the row's name to a failure, as the loop would otherwise report the same
        // source line for each row.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(settings::updateText(c.in), c.line);
        EXPECT_EQ(settings::updateButton(c.in), c.button);
    }
}

TEST(SettingsContent, MessagesTabTexts) {
    // The name goes into the text twice over in effect: the sentence describes it and the example
    // uses it, so the whole paragraph is compared to catch a change in quoting or spacing.
    EXPECT_EQ(settings::trellNameFooter("Relay"),
              "To your Claude Code sessions, Ambervale looks like one more session with this name. A session reaches "
              "another account by sending a message to it, for example \"send to Relay: @Tests: run the suite\". "
              "Pick a name none of your sessions use.");
    // An empty name is put in as it is, with no placeholder, which leaves "send to : @Tests" in
    // the example.
    EXPECT_NE(settings::trellNameFooter("").find("\"send to : @Tests"), std::string::npos);

    // A name is refused when it is empty or holds only blanks, and the blanks include tab, U+00A0
    // and U+3000. A line break is not among them, so "\n" still saves. One visible character is
    // enough, and spaces around it don't matter.
    struct Blank {
        const char* name;
        bool saves;
    } names[] = {{"Relay", true},         {"", false},  {"   ", false}, {"\t \t", false}, {" Relay", true},
                 {"\u00a0\u3000", false}, {"\n", true}, {"a ", true}};
    for (const auto& b : names) {
        SCOPED_TRACE(b.name);
        EXPECT_EQ(settings::savesTrellName(b.name), b.saves);
    }

    // An empty allow list gives no line, so the prefix "May message: " never stands alone. The
    // tooltip takes the same names but puts one on each row.
    EXPECT_EQ(settings::mayMessageLine({}), std::nullopt);
    EXPECT_EQ(settings::mayMessageLine({"a", "b"}), "May message: a, b");
    EXPECT_EQ(settings::mayMessageTooltip({"a", "b"}), "a\nb");
}

TEST(SettingsContent, StepperLabelsAndSteps) {
    EXPECT_EQ(settings::messagesPerMinuteLabel(10), "At most 10 messages a minute per session");
    // The label shows a stored value beyond the stepper's limit unchanged; only a step brings it
    // back into range.
    EXPECT_EQ(settings::messagesPerMinuteLabel(500), "At most 500 messages a minute per session");
    EXPECT_EQ(settings::replyMemoryLabel(24.5), "Remember who talks to whom for 24 hours");
    // Converting a double that doesn't fit a 64-bit integer is undefined in C++, so the label has
    // to limit the value first. Too large gives the highest integer, too small the lowest, and NaN
    // reads as 0.
    EXPECT_EQ(settings::replyMemoryLabel(1e300), "Remember who talks to whom for 9223372036854775807 hours");
    EXPECT_EQ(settings::replyMemoryLabel(-1e300), "Remember who talks to whom for -9223372036854775808 hours");
    EXPECT_EQ(settings::replyMemoryLabel(std::numeric_limits<double>::quiet_NaN()),
              "Remember who talks to whom for 0 hours");

    // Messages a minute stay within 1 to 120. The step is added first and the sum then limited: 10
    // + 1 is 11, while 500 - 1 is 499 and lands on 120.
    EXPECT_EQ(settings::stepMessagesPerMinute(120, +1), 120);
    EXPECT_EQ(settings::stepMessagesPerMinute(1, -1), 1);
    EXPECT_EQ(settings::stepMessagesPerMinute(10, +1), 11);
    EXPECT_EQ(settings::stepMessagesPerMinute(500, -1), 120);
    // Hours follow the same rule within 1 to 168. A fraction survives a step, so 24.5 becomes
    // 25.5, although the label for 24.5 shows 24.
    EXPECT_DOUBLE_EQ(settings::stepReplyMemoryHours(168, +1), 168);
    EXPECT_DOUBLE_EQ(settings::stepReplyMemoryHours(1, -1), 1);
    EXPECT_DOUBLE_EQ(settings::stepReplyMemoryHours(24.5, +1), 25.5);
    EXPECT_DOUBLE_EQ(settings::stepReplyMemoryHours(1e300, -1), 168);
}

namespace {
std::string tildeHome(const std::string& path) {
    const std::string home = "/home/ana";
    return path.starts_with(home + "/") ? "~" + path.substr(home.size()) : path;
}
} // namespace

TEST(SettingsContent, AdvancedAndAbout) {
    // The count appears only when there is something to count: 0 leaves the plain title.
    EXPECT_EQ(settings::checkSetupTitle(0), "Check Setup\u2026");
    EXPECT_EQ(settings::checkSetupTitle(2), "Check Setup\u2026 (2)");
    EXPECT_EQ(settings::joinedVersions({}), "");
    EXPECT_EQ(settings::joinedVersions({"2.1.1", "2.1.2"}), "2.1.1, 2.1.2");

    TrellConfig config;
    config.socketDir = "/tmp/cc-socks";
    // The second account's last flag is false, yet it still gets a row below. Its folder lies
    // outside the home folder, so it checks that such a path stays whole.
    config.accounts = {{"/home/ana/.claude/sessions", "default", {}, true},
                       {"/srv/office/sessions", "office", {}, false}};
    // Without a socket path there is the socket folder and one row per account, 1 + 2 = 3. The
    // account's name gets a capital first letter in its label.
    auto rows = settings::pathRows(config, std::nullopt, tildeHome);
    // ASSERT stops the test here on a wrong count, before the indexes below could reach past the
    // end.
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].label, "Socket folder");
    EXPECT_EQ(rows[1].label, "Default sessions");
    EXPECT_EQ(rows[1].path, "~/.claude/sessions");
    EXPECT_EQ(rows[2].label, "Office sessions");
    EXPECT_EQ(rows[2].path, "/srv/office/sessions");
    // A known socket path adds a row in second place, right after its folder, so 3 rows become 4.
    rows = settings::pathRows(config, std::string("/tmp/cc-socks/trell.sock"), tildeHome);
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[1].label, "Ambervale's socket");

    EXPECT_EQ(settings::aboutVersion(std::nullopt), "dev");
    EXPECT_EQ(settings::aboutVersion(std::string("1.2.0")), "1.2.0");
}

namespace {
// Sets just the fields that sorting, the picker and the ids need. The id joins account and pid, as
// in "/w#3".
SessionRecord session(std::string account, std::int32_t pid, std::string name) {
    SessionRecord r;
    r.accountID = std::move(account);
    r.pid = pid;
    r.name = std::move(name);
    return r;
}
} // namespace

TEST(MessagesContent, SessionsPickerAndTarget) {
    TrellConfig config;
    config.accounts = {AccountConfig{"/w", "work", {}, true}, AccountConfig{"/d", "default", {}, true},
                       AccountConfig{"/off", "aaa", {}, false}};
    // The order is mixed on purpose for the sort. "/x" belongs to no configured account and "/off"
    // to one whose flag is false.
    const std::vector<SessionRecord> live{session("/w", 3, "tests"), session("/d", 2, "tests"),
                                          session("/w", 1, "Build"), session("/x", 4, "stray"),
                                          session("/off", 5, "hidden")};
    // Sorting goes by account name, then session name, and keeps all five sessions. Leaving some
    // out is the picker's work.
    const auto sorted = messages::sessions(live, config);
    // "?" < "aaa" < "default" < "work"; "Build" < "tests" in code-point order.
    std::vector<std::string> order;
    for (const auto& s : sorted)
        order.push_back(s.id());
    EXPECT_EQ(order, (std::vector<std::string>{"/x#4", "/off#5", "/d#2", "/w#1", "/w#3"}));

    // The picker drops "/x#4" and "/off#5", which leaves two sections. Sections follow the
    // configuration, so "work" comes before "default" although the sorted list has them the other
    // way round; inside a section the sorted order stays.
    const auto sections = messages::picker(sorted, config);
    ASSERT_EQ(sections.size(), 2u);
    EXPECT_EQ(sections[0].header, "work"); // the configuration's order
    ASSERT_EQ(sections[0].items.size(), 2u);
    EXPECT_EQ(sections[0].items[0].name, "Build");
    EXPECT_EQ(sections[1].header, "default");
    ASSERT_EQ(sections[1].items.size(), 1u);
    EXPECT_EQ(sections[1].items[0].id, "/d#2"); // the same name in two accounts, told apart by id

    EXPECT_EQ(messages::target(sorted, std::nullopt), std::nullopt);
    // The account "/w" has sessions but none with pid 9, so an id that is no longer in the list
    // gives no target.
    EXPECT_EQ(messages::target(sorted, std::string("/w#9")), std::nullopt);
    EXPECT_EQ(messages::target(sorted, std::string("/d#2"))->name, "tests");

    // Both accounts with a true flag are configured here, but an account without sessions gets no
    // section.
    EXPECT_TRUE(messages::picker(messages::sessions({}, config), config).empty());
}

TEST(MessagesContent, SendStateAndLines) {
    EXPECT_FALSE(messages::canSend(false, "hi", false));
    // Unlike the name check for the trell, this one counts a line break as blank.
    EXPECT_FALSE(messages::canSend(true, " \n\t ", false));
    EXPECT_FALSE(messages::canSend(true, "hi", true));
    EXPECT_TRUE(messages::canSend(true, "  hi ", false));
    // Success names the receiver; a failure shows the error's own text and leaves the name out.
    EXPECT_EQ(messages::resultText(success(), "tests"), "Sent to tests.");
    EXPECT_EQ(messages::resultText(Error("The trell is not running."), "tests"), "The trell is not running.");
    EXPECT_EQ(messages::caption("Ambervale"),
              "The session sees your message as coming from \"Ambervale\". Its reply comes back here, and as a "
              "notification.");
}

TEST(WelcomeContent, StepsAndStartUp) {
    // One profile doesn't complete the second step; the call further down shows that two do.
    // pairedComputers is left out and keeps its default, with which the optional step is not done.
    auto s = welcome::steps({.claudeAppInstalled = false, .claudeCLIInstalled = false, .profiles = 1});
    ASSERT_EQ(s.size(), 3u);
    EXPECT_FALSE(s[0].done);
    EXPECT_EQ(s[0].button, "Get Claude\u2026");
    EXPECT_FALSE(s[1].done);
    EXPECT_EQ(s[1].button, "Add Account\u2026");
    EXPECT_FALSE(s[2].done);
    EXPECT_EQ(s[2].title, "Pair your other Mac (optional)");
    // The command line tool alone completes the first step, even with the app absent.
    s = welcome::steps({.claudeAppInstalled = false, .claudeCLIInstalled = true, .profiles = 2, .pairedComputers = 1});
    EXPECT_TRUE(s[0].done);
    EXPECT_TRUE(s[1].done);
    EXPECT_TRUE(s[2].done);

    using K = welcome::StartUp::Kind;
    // A given page is shown whatever the second argument says. Without one, either flag being true
    // means nothing opens, and the welcome window comes up only when both are false.
    EXPECT_EQ(welcome::startUp(std::string("sessions"), false, false), (welcome::StartUp{K::show, "sessions"}));
    EXPECT_EQ(welcome::startUp(std::string("sessions"), true, false), (welcome::StartUp{K::show, "sessions"}));
    EXPECT_EQ(welcome::startUp(std::nullopt, true, false).kind, K::nothing);
    EXPECT_EQ(welcome::startUp(std::nullopt, false, true).kind, K::nothing);
    EXPECT_EQ(welcome::startUp(std::nullopt, false, false).kind, K::welcome);
}
