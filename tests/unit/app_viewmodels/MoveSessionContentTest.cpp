// The move-session window from plain values: money, the suggested target and its label, the facts
// and first-reply lines, the choice rows and when the move may start.

#include "app/viewmodels/MoveSessionContent.h"

#include "TestAccounts.h"

#include "core/usage/UsageReport.h"

#include <gtest/gtest.h>

using namespace ambervale;
using namespace ambervale::app;
using profiles::ClaudeProfile;
using Choice = movesession::Choice;

namespace {

// Checks the decisions and sentences behind moving a session from one account to another. The
// tests follow the order of the choices: the accounts that can take part, the source and session,
// a suggested target, then the costs, the fate of the original and whether the move may start.
// Selections travel as plain strings such as account names and "removeNow", with an empty string
// for no selection. Expected sentences are compared whole, so a wording change has to be made here
// too.
ClaudeProfile profile(std::string name, bool code = true) {
    return ambervale::testing::account(std::move(name), false, code);
}

} // namespace

TEST(MoveSessionContent, Money) {
    // Amounts from 100 up lose their cents, and the limit is tested before rounding. So 99.996
    // counts as below it and prints as "$100.00", while an exact 100 prints as "$100".
    struct Case {
        double amount;
        const char* text;
    } cases[] = {{100, "$100"}, {99.99, "$99.99"}, {99.996, "$100.00"}, {0, "$0.00"}, {1234.4, "$1234"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.amount);
        EXPECT_EQ(movesession::money(c.amount), c.text);
    }
}

TEST(MoveSessionContent, SourceSessionAndSuggestedTarget) {
    // The account built without a code part can't take part in a move, so four accounts become
    // three and the others keep their order.
    const std::vector<ClaudeProfile> all = {profile("alpha"), profile("desk", false), profile("bravo"),
                                            profile("carol")};
    const auto offered = movesession::movable(all);
    // offered[0] is read further down, so a wrong size has to stop the test here.
    ASSERT_EQ(offered.size(), 3u);
    // A preset source wins, then the current selection, then the first account offered. With none
    // offered the result is empty.
    EXPECT_EQ(movesession::sourceAccount(std::nullopt, "", offered), "alpha");
    EXPECT_EQ(movesession::sourceAccount("carol", "alpha", offered), "carol");
    EXPECT_EQ(movesession::sourceAccount(std::nullopt, "bravo", offered), "bravo");
    EXPECT_EQ(movesession::sourceAccount(std::nullopt, "", {}), "");

    EXPECT_EQ(movesession::chosenSession("s2", {"s1", "s2"}), "s2") << "a preset session stays chosen";
    // A session that is no longer listed gives way to the first one, and an empty list gives an
    // empty choice.
    EXPECT_EQ(movesession::chosenSession("gone", {"s1", "s2"}), "s1");
    EXPECT_EQ(movesession::chosenSession(std::nullopt, {}), "");

    // A current target is kept while it is offered and differs from the source, even at a cost of
    // 99. Otherwise one is picked: carol's budget of 50 less 10 spent leaves 40 and beats alpha,
    // who has no budget. Without budgets the lowest cost wins, 2 against 5, and a tie goes to the
    // first in the list.
    struct Case {
        const char* name;
        std::string from;
        std::string to;
        std::map<std::string, double> budgets;
        std::map<std::string, double> costs;
        std::string expected;
    } cases[] = {
        {"no budgets, equal cost: the first other account", "alpha", "", {}, {}, "bravo"},
        {"no budgets: the one that spent least", "alpha", "", {}, {{"bravo", 5}, {"carol", 2}}, "carol"},
        {"budget headroom wins", "bravo", "", {{"carol", 50}}, {{"carol", 10}}, "carol"},
        {"a target naming another account stays", "alpha", "carol", {}, {{"carol", 99}}, "carol"},
        {"a target equal to the source is replaced", "carol", "carol", {}, {}, "alpha"},
        {"a target that is gone is replaced", "alpha", "gone", {}, {}, "bravo"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(movesession::suggestedTarget(c.from, c.to, offered, c.budgets, c.costs), c.expected);
    }
    // The source can't be its own target, so a lone account leaves nothing to suggest.
    EXPECT_EQ(movesession::suggestedTarget("alpha", "", {offered[0]}, {}, {}), "") << "a single account";

    // With the flag false, "removeNow" falls back to "removeWhenClosed", a value found in both of
    // the choice lists tested below. Other values pass through.
    EXPECT_EQ(movesession::originalAfterReload("removeNow", false), "removeWhenClosed");
    EXPECT_EQ(movesession::originalAfterReload("removeNow", true), "removeNow");
    EXPECT_EQ(movesession::originalAfterReload("keep", false), "keep");
}

// Covers the lines that state what a session is and what moving it costs, down to the week's
// limits.
TEST(MoveSessionContent, FactsLabelsAndTheFirstReply) {
    messaging::SessionRecord live("/h/.claude-alpha/sessions", 10, "fix");
    struct Case {
        const char* name;
        std::optional<messaging::SessionRecord> live;
        std::optional<std::string> status;
        const char* facts;
    } cases[] = {
        {"not live: no part", std::nullopt, std::nullopt, "app \u00B7 $1.50 this week"},
        {"live, no status", live, std::nullopt, "app \u00B7 $1.50 this week \u00B7 open, idle"},
        {"live, idle", live, "idle", "app \u00B7 $1.50 this week \u00B7 open, idle"},
        {"live, busy", live, "busy", "app \u00B7 $1.50 this week \u00B7 working now"},
    };
    // Taken by value because the loop writes the status into the case's own record.
    for (auto c : cases) {
        SCOPED_TRACE(c.name);
        // The shared record is built without a status, so the column is applied here. The first
        // case has no record to write to.
        if (c.live)
            c.live->status = c.status;
        // A live session with no reported status reads as idle, while a session that isn't live
        // gets no state at all.
        EXPECT_EQ(movesession::facts("/work/app", 1.5, c.live), c.facts);
    }
    // A trailing slash is ignored, and a path without a slash is its own name.
    EXPECT_EQ(movesession::folderName("/work/app/"), "app");
    EXPECT_EQ(movesession::folderName("~"), "~");

    const ClaudeProfile bravo = profile("bravo");
    // No budget shows the bare name, which differs from a budget of zero. A budget of 50 with 40
    // spent leaves $10.00; 40 with 40 leaves nothing and already counts as over.
    EXPECT_EQ(movesession::budgetLabel(bravo, std::nullopt, 40), "Bravo");
    EXPECT_EQ(movesession::budgetLabel(bravo, 50.0, 40), "Bravo ($10.00 left this week)");
    EXPECT_EQ(movesession::budgetLabel(bravo, 40.0, 40), "Bravo (over budget)") << "budget = week cost";
    EXPECT_EQ(movesession::budgetLabel(bravo, 0.0, 0), "Bravo (over budget)");

    // One record of 1,000 input, 200 output, 300 cache-write and 8,500 cache-read tokens of a
    // model at 3 dollars per million input tokens.
    usage::UsageRecord record;
    record.model = usage::SharedText("claude-sonnet-4");
    record.input = 1000;
    record.output = 200;
    record.cacheWrite5m = 300;
    record.cacheRead = 8500;
    const std::vector<usage::UsageRecord> records{record};
    // The four token counts add up to 10,000, hence "about 10K". At 3 dollars per million that
    // would be $0.03, so the expected $0.06 means the repeated conversation is priced at about
    // twice the plain input rate.
    EXPECT_EQ(movesession::firstReplyLine("Bravo", sessions::SessionMover::firstReplyCost(records)),
              "The first reply in Bravo reads the whole conversation again: about 10K tokens, roughly $0.06. Run "
              "/compact in the session first to make that smaller.");
    // Without a cost estimate there is no line, rather than one showing zero.
    EXPECT_FALSE(movesession::firstReplyLine("Bravo", std::nullopt));

    // This week's records only.
    const TimePoint now = fromEpochSeconds(1'800'000'000.0);
    usage::UsageRecord old = record;
    // Both times are derived from the same week start, one second before it and exactly on it, so
    // the test pins the boundary as inclusive whatever day the fixed time falls on.
    old.time = usage::UsageReport::weekStart(now) - std::chrono::seconds(1);
    usage::UsageRecord recent = record;
    recent.time = usage::UsageReport::weekStart(now);
    EXPECT_EQ(movesession::weekCost({old}, now), 0.0);
    EXPECT_GT(movesession::weekCost({old, recent}, now), 0.0);
}

TEST(MoveSessionContent, ChoiceRowsHeadersAndTheMoveButton) {
    // The flags say whether the session is in the app and whether Claude is running. The row order
    // is part of the contract, because the rows are checked by index.
    const auto running = movesession::originalChoices(true, true, 2, "Alpha");
    ASSERT_EQ(running.size(), 3u);
    EXPECT_EQ(running[0], (Choice{"removeNow", "Remove it now",
                                  "Claude Alpha restarts to drop it; its 2 running sessions stop for a moment. Not "
                                  "for the Claude you're chatting in."}));
    EXPECT_EQ(running[1], (Choice{"removeWhenClosed", "Remove it when Claude Alpha next closes",
                                  "It stays in the sidebar until then. Don't keep using it."}));
    EXPECT_EQ(running[2], (Choice{"keep", "Keep it", "Both copies stay. Use only one of them."}));
    // The count changes noun and verb together, "session stops" against "sessions stop", and at
    // zero the whole clause goes.
    EXPECT_EQ(movesession::originalChoices(true, true, 1, "Alpha")[0].detail,
              "Claude Alpha restarts to drop it; its 1 running session stops for a moment. Not for the Claude you're "
              "chatting in.");
    EXPECT_EQ(movesession::originalChoices(true, true, 0, "Alpha")[0].detail,
              "Claude Alpha restarts to drop it. Not for the Claude you're chatting in.");

    // A terminal-only session while Claude runs: "Remove it" and "Keep it".
    const auto terminal = movesession::originalChoices(false, true, 1, "Alpha");
    ASSERT_EQ(terminal.size(), 2u);
    EXPECT_EQ(terminal[0],
              (Choice{"removeWhenClosed", "Remove it", "Stops it in its terminal; the history stays on disk."}));
    EXPECT_EQ(terminal[1].value, "keep");
    // A closed Claude has nothing to restart, so the text promises removal right away.
    EXPECT_EQ(movesession::originalChoices(true, false, 0, "Alpha")[0].detail,
              "Claude Alpha isn't open, so it's removed right away.");
    EXPECT_TRUE(movesession::showsDelete("removeWhenClosed"));
    EXPECT_FALSE(movesession::showsDelete("keep")) << "Keep it hides the box";

    // The flag says whether the target Claude is open. It changes the explanation, but adding to
    // the app is offered either way.
    EXPECT_EQ(movesession::afterChoices(true, "Bravo")[0],
              (Choice{"addToApp", "Add it to Claude Bravo",
                      "It appears in the Code sidebar right away. Nothing is interrupted."}));
    EXPECT_EQ(movesession::afterChoices(false, "Bravo")[0].detail,
              "Claude Bravo isn't open: it's in the Code sidebar when you open it.");
    EXPECT_EQ(movesession::afterChoices(false, "Bravo")[1],
              (Choice{"terminal", "Open it in Terminal", "Continues right away with claude --resume, as Bravo."}));

    EXPECT_EQ(movesession::header(std::string("Fix the build")), "Move \u201CFix the build\u201D");
    EXPECT_EQ(movesession::header(std::nullopt), "Move a session");
    EXPECT_EQ(movesession::progressTitle(std::nullopt), "Moving");
    EXPECT_EQ(movesession::progressTitle(std::string("x")), "Moving \u201Cx\u201D");
    // The entry shows just the last folder of the path.
    EXPECT_EQ(movesession::sessionEntry("Fix", "/work/app"), "Fix  \u00B7  app");
    EXPECT_EQ(movesession::originalHeading("Alpha"), "The original in Alpha");
    EXPECT_EQ(movesession::afterHeading("Bravo"), "Then, in Bravo");
    EXPECT_EQ(movesession::confirmTitle("Bravo"), "The whole conversation moves to Bravo");
    EXPECT_EQ(movesession::deleteCaption("Alpha"), "Its entry and its history in Alpha go to the Trash, so it can't "
                                                   "be reopened there. Archiving keeps a way back.");

    // All three conditions are needed, and each line below turns one of them off.
    EXPECT_TRUE(movesession::canMove(true, true, true));
    EXPECT_FALSE(movesession::canMove(true, true, false)) << "box unticked";
    EXPECT_FALSE(movesession::canMove(false, true, true));
    EXPECT_FALSE(movesession::canMove(true, false, true));
}
