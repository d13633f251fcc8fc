/*
 * Checks the values that describe the messaging state at one moment: a status with an optional
 * sentence, events with a kind, and a snapshot that gathers them with messages and counters.
 * Status and event kind are tested alone first, then the snapshot's lists, which put the newest
 * entry in front and drop the oldest past a limit. Equality matters throughout, since it decides
 * whether two snapshots count as the same.
 */
#include "core/messaging/TrellSnapshot.h"

#include <gtest/gtest.h>

namespace ambervale::messaging {
namespace {

TEST(TrellStatus, DetailOnlyForWaitingPausedAndFailed) {
    struct Case {
        const char* name;
        TrellStatus status;
        std::optional<std::string> detail;
    } cases[] = {
        {"starting", TrellStatus::starting(), std::nullopt},
        {"disabled", TrellStatus::disabled(), std::nullopt},
        {"running", TrellStatus::running(), std::nullopt},
        {"waiting", TrellStatus::waiting("w"), "w"},
        {"paused", TrellStatus::paused("p"), "p"},
        {"failed", TrellStatus::failed("bind failed"), "bind failed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Statuses made without a sentence must give no detail at all, not an empty string.
        EXPECT_EQ(c.status.detail(), c.detail);
    }
    EXPECT_EQ(TrellStatus::failed("x").title(), "Error");
}

TEST(TrellStatus, EqualityIsOverCaseAndSentence) {
    EXPECT_EQ(TrellStatus::waiting("a"), TrellStatus::waiting("a"));
    EXPECT_NE(TrellStatus::waiting("a"), TrellStatus::waiting("b"));
    // The sentence is the same, so the case alone must tell these two apart.
    EXPECT_NE(TrellStatus::waiting("a"), TrellStatus::paused("a"));
    EXPECT_NE(TrellStatus::starting(), TrellStatus::running());
}

TEST(TrellEvent, KindNamesAreTheCaseNamesBothWays) {
    using K = TrellEvent::Kind;
    const std::pair<K, const char*> names[] = {
        {K::forwarded, "forwarded"}, {K::rejected, "rejected"}, {K::dropped, "dropped"}, {K::sent, "sent"},
        {K::received, "received"},   {K::info, "info"},         {K::warning, "warning"}, {K::error, "error"}};
    for (const auto& [kind, name] : names) {
        SCOPED_TRACE(name);
        EXPECT_EQ(toString(kind), name);
        EXPECT_EQ(eventKindFromString(name), kind);
    }
    // Names match exactly, including case, and an unknown name gives no value rather than a
    // fallback kind.
    EXPECT_EQ(eventKindFromString("Info"), std::nullopt);
    EXPECT_EQ(eventKindFromString(""), std::nullopt);
}

TEST(TrellSnapshot, StartsEmptyAndStarting) {
    TrellSnapshot s;
    EXPECT_EQ(s.status, TrellStatus::starting());
    EXPECT_TRUE(s.inbox.empty() && s.events.empty() && s.sessions.empty() && s.joinedAccounts.empty());
    EXPECT_EQ(s.forwarded, 0);
    EXPECT_EQ(s.rejected, 0);
    EXPECT_FALSE(s.socketPath.has_value());
}

TEST(TrellSnapshot, ListsKeepTheNewestUpToTheirLimits) {
    TrellSnapshot s;
    const TimePoint t0 = fromEpochSeconds(1'800'000'000.0);
    // One more than the limit: after events 0 to 200 the list holds 200 entries, and event 0 is
    // the one that went.
    for (int i = 0; i < 201; ++i)
        s.addEvent(TrellEvent(TrellEvent::Kind::info, "event " + std::to_string(i), t0));
    ASSERT_EQ(s.events.size(), 200u);
    EXPECT_EQ(s.events.front().text, "event 200");
    EXPECT_EQ(s.events.back().text, "event 1");

    // The same rule with a smaller limit: 101 messages leave m100 down to m1.
    for (int i = 0; i < 101; ++i)
        s.addInboxMessage(InboxMessage{"id" + std::to_string(i), t0, "build", "Work", "m" + std::to_string(i)});
    ASSERT_EQ(s.inbox.size(), 100u);
    EXPECT_EQ(s.inbox.front().text, "m100");
    EXPECT_EQ(s.inbox.back().text, "m1");
}

TEST(TrellSnapshot, EventsGetFreshIdsAndIdsTakePartInEquality) {
    const TimePoint t0 = fromEpochSeconds(1'800'000'000.0);
    TrellEvent a(TrellEvent::Kind::info, "same", t0);
    TrellEvent b(TrellEvent::Kind::info, "same", t0);
    // Kind, text and time agree, so the id is what keeps two otherwise identical events apart.
    EXPECT_NE(a.id, b.id);
    EXPECT_EQ(a.id.size(), 36u);

    TrellSnapshot one, two;
    one.addEvent(a);
    two.addEvent(a);
    // Both snapshots hold copies of the same event, id included. Exchanging just the id below is
    // enough to make them differ.
    EXPECT_EQ(one, two);
    two.events.front().id = b.id;
    EXPECT_NE(one, two);
}

} // namespace
} // namespace ambervale::messaging
