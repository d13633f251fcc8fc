// The cleanup window from plain values: the accounts it offers and opens on, the chosen sessions,
// the kind rows with their lists, the choices and the buttons.

#include "app/viewmodels/CleanupContent.h"

#include "TestAccounts.h"

#include <gtest/gtest.h>

using namespace ambervale;
using namespace ambervale::app;
using profiles::ClaudeProfile;
using Kind = cleanup::Kind;

namespace {

// Feeds hand-built accounts, sessions and plans to the cleanup functions and compares the words,
// flags and ids that come back. A set of ticked kinds and a plan give the chosen sessions; their
// count, the working flag and the last outcome then decide the buttons. Kind rows also depend on
// which kinds are unfolded and on the current time. That time and the locale are fixed, so texts
// such as "yesterday" come out the same on any machine.
ClaudeProfile profile(std::string name, bool desktop, bool code, bool isDefault = false) {
    return ambervale::testing::account(std::move(name), desktop, code, isDefault);
}

// One short id yields the rest: "e0" gives the session id "local_e0", the CLI id "e0" and, when no
// title is passed, "Session e0".
cleanup::AppSession session(std::string id, TimePoint last, std::string title = "") {
    cleanup::AppSession s;
    s.sessionId = "local_" + id;
    s.cliSessionId = std::move(id);
    // Reads s.cliSessionId because id was moved from on the line before.
    s.title = title.empty() ? "Session " + s.cliSessionId : std::move(title);
    s.lastActivity = last;
    return s;
}

const TimePoint now = fromEpochSeconds(1'800'000'000.0);
const DateLocale english{"en_US", "UTC"};

} // namespace

TEST(CleanupContent, TheAccountsOfferedAndTheOneShown) {
    const std::vector<ClaudeProfile> all = {profile("desk", true, false), profile("code", false, true),
                                            profile("work", true, true), profile("home", true, true)};
    // Only accounts with both a desktop and a code part are offered, in their original order:
    // "desk" and "code" drop out, leaving "work" and "home".
    const auto offered = cleanup::choosable(all);
    ASSERT_EQ(offered.size(), 2u);
    EXPECT_EQ(offered[0].id(), "work");
    EXPECT_EQ(cleanup::pickerEntry(offered[0]), "Claude WORK");

    struct Case {
        const char* name;
        std::optional<std::string> preset;
        std::string current;
        std::vector<ClaudeProfile> offered;
        std::string shown;
    } cases[] = {
        {"no preset: the first two-part account", std::nullopt, "", offered, "work"},
        {"the preset first", "home", "work", offered, "home"},
        {"then the current one", std::nullopt, "home", offered, "home"},
        {"only one-part accounts: none", std::nullopt, "", cleanup::choosable({all[0], all[1]}), ""},
    };
    // The preset wins over the current account, and the current one over the first offered. With
    // nothing on offer the result is an empty id, which the profile lookup below resolves to null.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(cleanup::shownAccount(c.preset, c.current, c.offered), c.shown);
    }
    EXPECT_EQ(cleanup::profile(offered, "home"), &offered[1]);
    EXPECT_EQ(cleanup::profile(offered, "desk"), nullptr) << "not offered";
    EXPECT_EQ(cleanup::profile(offered, ""), nullptr);
}

TEST(CleanupContent, SummaryChosenAndButtons) {
    const ClaudeProfile work = profile("work", true, true);
    EXPECT_EQ(cleanup::summary(work, 1), "Claude WORK lists 1 Code session. Running, starred and allowed sessions, "
                                         "and each scheduled task's latest run, are never touched.");
    // rfind with position 0 tests for a prefix only, as the rest of the sentence is already
    // compared above. Zero takes the plural, one the singular.
    EXPECT_EQ(
        cleanup::summary(profile("default", true, true, true), 0).rfind("Claude Default lists 0 Code sessions.", 0),
        0u);

    cleanup::Plan plan;
    plan.byKind[Kind::unused] = {session("u1", now)};
    plan.byKind[Kind::broken] = {session("b1", now), session("b2", now)};
    // Unused sessions are not ticked at first, which is why "u1" is missing from the first chosen
    // list below.
    EXPECT_EQ(cleanup::initialSelection(), (std::set<Kind>{Kind::broken, Kind::empty, Kind::oldScheduledRuns}));
    auto ids = [](const std::vector<cleanup::AppSession>& list) {
        std::vector<std::string> out;
        for (const auto& s : list)
            out.push_back(s.cliSessionId);
        return out;
    };
    EXPECT_EQ(ids(cleanup::chosen(plan, cleanup::initialSelection())), (std::vector<std::string>{"b1", "b2"}));
    // Unused is named first here and was filled first in the plan, yet its session comes last.
    EXPECT_EQ(ids(cleanup::chosen(plan, {Kind::unused, Kind::broken})), (std::vector<std::string>{"b1", "b2", "u1"}))
        << "in the kinds' order";
    // A kind with no entry in the plan counts as having no sessions.
    EXPECT_TRUE(cleanup::chosen({}, cleanup::initialSelection()).empty());

    struct Case {
        const char* name;
        std::size_t chosen;
        bool working;
        std::optional<cleanup::Outcome> outcome;
        cleanup::Buttons expected;
    } cases[] = {
        {"nothing chosen", 0, false, std::nullopt, {"Cancel", "Clean Up", false}},
        {"one", 1, false, std::nullopt, {"Cancel", "Clean Up 1 Session", true}},
        {"working", 3, true, std::nullopt, {"Cancel", "Clean Up 3 Sessions", false}},
        {"after a success", 3, false, cleanup::Outcome{true, "done"}, {"Done", "Clean Up 3 Sessions", false}},
        {"after a refusal", 3, false, cleanup::Outcome{false, "busy"}, {"Cancel", "Clean Up 3 Sessions", true}},
    };
    // Cleaning up needs at least one chosen session, no work under way and no earlier success. A
    // success also turns "Cancel" into "Done", while a refusal leaves the button on for another
    // try. The count stays in the text even when the button is off.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto b = cleanup::buttons(c.chosen, c.working, c.outcome);
        EXPECT_EQ(b.dismiss, c.expected.dismiss);
        EXPECT_EQ(b.cleanUp, c.expected.cleanUp);
        EXPECT_EQ(b.cleanUpEnabled, c.expected.cleanUpEnabled);
    }
}

TEST(CleanupContent, KindRows) {
    cleanup::Plan plan;
    std::vector<cleanup::AppSession> many;
    // One more than the 30 lines a row lists, so that the "more" text is needed. The sessions lie
    // 1 to 31 days before now, e0 being the latest.
    for (int i = 0; i < 31; ++i)
        many.push_back(session("e" + std::to_string(i), now - std::chrono::hours(24 * (i + 1))));
    plan.byKind[Kind::empty] = many;

    const auto none = cleanup::kindRow(Kind::broken, plan, cleanup::initialSelection(), {}, now, english);
    EXPECT_EQ(none.title, "Broken entries");
    EXPECT_EQ(none.count, "0");
    EXPECT_EQ(none.description, "Their history is gone, so they can't be opened.");
    EXPECT_TRUE(none.checked);
    EXPECT_FALSE(none.enabled) << "a kind with none: box off";
    EXPECT_FALSE(none.toggle) << "and no Show";
    EXPECT_FALSE(none.stepper);

    // The plan holds no unused sessions, so the stepper comes with the kind and not with its
    // count.
    const auto unused = cleanup::kindRow(Kind::unused, plan, cleanup::initialSelection(), {}, now, english);
    EXPECT_FALSE(unused.checked) << "not ticked at first";
    EXPECT_TRUE(unused.stepper);
    EXPECT_EQ(unused.description, "Not opened for this long.");

    auto row = cleanup::kindRow(Kind::empty, plan, cleanup::initialSelection(), {}, now, english);
    EXPECT_EQ(row.count, "31");
    EXPECT_TRUE(row.enabled);
    EXPECT_EQ(row.toggle, std::optional<std::string>("Show"));
    EXPECT_TRUE(row.lines.empty()) << "folded";
    EXPECT_FALSE(row.more);

    // The set after the selection names the unfolded kinds. The lines keep the plan's order, and
    // 31 sessions less 30 lines leave "and 1 more". Session e2 is 72 hours old, hence "3 days
    // ago".
    row = cleanup::kindRow(Kind::empty, plan, cleanup::initialSelection(), {Kind::empty}, now, english);
    EXPECT_EQ(row.toggle, std::optional<std::string>("Hide"));
    ASSERT_EQ(row.lines.size(), 30u);
    EXPECT_EQ(row.lines[0].title, "Session e0");
    EXPECT_EQ(row.lines[0].id, "local_e0");
    EXPECT_EQ(row.lines[0].when, "yesterday");
    EXPECT_EQ(row.lines[2].when, "3 days ago");
    EXPECT_EQ(row.more, std::optional<std::string>("and 1 more"));

    // Goes through the shared list of kinds, so a kind added there without a description fails
    // here.
    for (Kind kind : sessions::SessionCleanup::allKinds)
        EXPECT_FALSE(cleanup::description(kind).empty());
}

TEST(CleanupContent, Choices) {
    const auto deletes = cleanup::deleteChoices();
    ASSERT_EQ(deletes.size(), 2u);
    // The value is the flag for deleting, so the first choice, false, archives. For the time
    // choices below, true means restarting now.
    EXPECT_EQ(deletes[0].value, false);
    EXPECT_EQ(deletes[0].title, "Archive them (they stay in Claude's archive)");
    EXPECT_EQ(deletes[1].title, "Delete them (entries and history go to the Trash)");
    const auto when = cleanup::whenChoices(profile("client-acme", true, true));
    ASSERT_EQ(when.size(), 2u);
    EXPECT_EQ(when[0].value, false);
    EXPECT_EQ(when[0].title, "When Claude Client Acme next closes (nothing is interrupted)");
    EXPECT_EQ(when[1].value, true);
    EXPECT_EQ(when[1].title, "Now: restart Claude Client Acme (its running sessions stop for a moment)");
    // Wrapped in std::string so that the text is compared; two plain char pointers would be
    // compared by address.
    EXPECT_EQ(std::string(cleanup::whenNote),
              "Claude for Mac only accepts these changes while it's closed. Don't pick \"Now\" for the Claude you're "
              "chatting in.");
}
