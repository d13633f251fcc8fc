/*
 * Drives SessionWatcher with successive snapshots of the live sessions and checks the events each
 * update returns. The watcher compares a snapshot with what it remembers per session id, so the
 * updates must come in time order and each must hold the full list. A session seen for the first
 * time only sets the starting point. Later changes may report that a long busy spell finished or
 * that a question came up.
 */
#include "core/messaging/SessionWatcher.h"

#include <gtest/gtest.h>

namespace ambervale::messaging {
namespace {

using Kind = SessionWatcher::Kind;

const TimePoint t0 = fromEpochSeconds(1'800'000'000.0);
TimePoint at(double seconds) {
    return t0 + std::chrono::duration_cast<TimePoint::duration>(Seconds(seconds));
}

// Name and socket stay the same whatever the account and pid, so those two are all that tells the
// sessions in these tests apart.
SessionRecord inState(std::optional<std::string> status, std::string account = "/a", int pid = 7) {
    return SessionRecord{.accountID = std::move(account),
                         .pid = pid,
                         .name = "build",
                         .socketPath = "/s/7.sock",
                         .version = "2.1.347",
                         .peerProtocol = 1,
                         .status = std::move(status),
                         .kind = "interactive"};
}

struct Step {
    double at;
    std::optional<std::string> status;
    std::optional<Kind> event; // the one event expected, if any
    // Seconds of work the event should report; of no meaning when no event is expected.
    double workedFor = 0;
};

// A finish is reported from 30 busy seconds on: 1 to 31 counts, 1 to 21 does not. A question has
// no such minimum and reports the work so far, 12 seconds in one case and 0 after idle. A status
// other than idle or busy counts as a question, even "Busy", and a change from one such word to
// another reports again.
TEST(SessionWatcher, StatusSequences) {
    const std::optional<std::string> idle = "idle", busy = "busy", w = "waiting", v = "permission";
    struct Case {
        const char* name;
        std::vector<Step> steps;
    } cases[] = {
        {"busy 45 s then idle, every 3 s",
         [&] {
             // Fifteen busy updates, from 0 to 42, then idle at 45. The repeats must not restart
             // the spell, and a session first seen busy is measured from that first sight.
             std::vector<Step> s;
             for (int t = 0; t < 45; t += 3)
                 s.push_back({double(t), busy, std::nullopt});
             s.push_back({45, idle, Kind::finished, 45});
             return s;
         }()},
        {"new session never reports", {{0, busy, std::nullopt}, {20, idle, std::nullopt}}},
        {"busy 20 s is too short", {{0, idle, std::nullopt}, {1, busy, std::nullopt}, {21, idle, std::nullopt}}},
        {"busy exactly 30 s counts",
         {{0, idle, std::nullopt}, {1, busy, std::nullopt}, {31, idle, Kind::finished, 30}}},
        {"busy then a question",
         {{0, idle, std::nullopt}, {0, busy, std::nullopt}, {12, w, Kind::needsAnswer, 12}, {20, idle, std::nullopt}}},
        {"idle then a question", {{0, idle, std::nullopt}, {5, w, Kind::needsAnswer, 0}}},
        {"one question after another",
         {{0, idle, std::nullopt}, {3, w, Kind::needsAnswer, 0}, {6, v, Kind::needsAnswer, 0}, {9, v, std::nullopt}}},
        {"missing status is idle",
         {{0, idle, std::nullopt}, {0, busy, std::nullopt}, {40, std::nullopt, Kind::finished, 40}}},
        {"first seen waiting, stays waiting", {{0, w, std::nullopt}, {3, w, std::nullopt}, {6, w, std::nullopt}}},
        {"busy spell measured from its start",
         {{0, idle, std::nullopt}, {3, busy, std::nullopt}, {30, busy, std::nullopt}, {40, idle, Kind::finished, 37}}},
        {"status words compared exactly", {{0, idle, std::nullopt}, {3, std::string("Busy"), Kind::needsAnswer, 0}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new watcher per case, as they all use the same session id and would otherwise inherit
        // its last state.
        SessionWatcher watcher;
        for (const auto& step : c.steps) {
            SCOPED_TRACE(step.at);
            // The list passed in is the complete set of live sessions, not just the changed ones.
            auto events = watcher.update({inState(step.status)}, at(step.at));
            if (!step.event) {
                EXPECT_TRUE(events.empty());
                continue;
            }
            // Guards the index below: with no event, reading the first element would be undefined.
            ASSERT_EQ(events.size(), 1u);
            EXPECT_EQ(events[0].kind, *step.event);
            // The offsets pass through the clock's tick, so the duration may differ slightly from
            // the written number.
            EXPECT_NEAR(events[0].workedFor, step.workedFor, 1e-6);
            // The event carries the record from the new snapshot, with its new status, not the
            // remembered one.
            EXPECT_EQ(events[0].session, inState(step.status));
        }
    }
}

TEST(SessionWatcher, SessionsAreTrackedByIdAndForgottenWhenGone) {
    SessionWatcher watcher;
    // Same pid, two accounts.
    watcher.update({inState("busy", "/a"), inState("idle", "/b")}, at(0));
    // Only /a ends a spell, 40 seconds long. With the pid alone as key, the two sessions would
    // overwrite each other's state.
    auto events = watcher.update({inState("idle", "/a"), inState("busy", "/b")}, at(40));
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].session.accountID, "/a");

    // /b vanishes for one update and comes back as new: its busy spell is forgotten.
    watcher.update({inState("idle", "/a")}, at(43));
    // Had /b been kept, its spell from 40 to 80 would be long enough to report.
    EXPECT_TRUE(watcher.update({inState("idle", "/a"), inState("idle", "/b")}, at(80)).empty());
}

TEST(SessionWatcher, EventsFollowTheOrderGivenAndMinimumWorkIsAdjustable) {
    SessionWatcher watcher;
    // The spell below lasts 6 seconds, enough for this minimum but not for the default.
    watcher.minimumWork = 5;
    watcher.update({inState("busy", "/a", 1), inState("idle", "/a", 2)}, at(0));
    // The events come in the order of the records, so pid 1 is first.
    auto events = watcher.update({inState("idle", "/a", 1), inState("asking", "/a", 2)}, at(6));
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].kind, Kind::finished);
    EXPECT_EQ(events[1].kind, Kind::needsAnswer);
}

TEST(SessionWatcher, KindTextForms) {
    EXPECT_EQ(toString(Kind::finished), "finished");
    EXPECT_EQ(toString(Kind::needsAnswer), "needsAnswer");
    EXPECT_EQ(watcherKindFromString("finished"), Kind::finished);
    EXPECT_EQ(watcherKindFromString("needsAnswer"), Kind::needsAnswer);
    // The comparison is exact, and an unknown word gives no value instead of a default kind.
    EXPECT_EQ(watcherKindFromString("needsanswer"), std::nullopt);
}

} // namespace
} // namespace ambervale::messaging
