/*
 * Checks SessionRecord as a value: its id, its defaults, and that equality and hashing work in an
 * unordered set. A fully filled record serves as the base, and the comparison test changes one
 * field of it at a time.
 */
#include "core/messaging/SessionRecord.h"

#include <gtest/gtest.h>
#include <unordered_set>

namespace ambervale::messaging {
namespace {

// Each optional field has a value, so that resetting it is a real change. Returns a new copy per
// call, which lets tests modify one and compare it with another.
SessionRecord full() {
    return SessionRecord{.accountID = "/h/.claude-work/sessions",
                         .pid = 4242,
                         .name = "build",
                         .socketPath = "/tmp/cc-socks/4242.sock",
                         .version = "2.1.347",
                         .peerProtocol = 1,
                         .status = "busy",
                         .kind = "interactive",
                         .hasRequiredFields = true,
                         .sessionId = "s-1",
                         .cwd = "/h/project",
                         .entrypoint = "cli"};
}

TEST(SessionRecord, IdJoinsFolderAndPid) {
    EXPECT_EQ(full().id(), "/h/.claude-work/sessions#4242");
    // The same pid under another folder must give another id, since a pid alone does not tell
    // accounts apart.
    SessionRecord other = full();
    other.accountID = "/h/.claude/sessions";
    EXPECT_NE(other.id(), full().id());
}

TEST(SessionRecord, TheLastFourStartWithDefaults) {
    SessionRecord r{.accountID = "/a", .pid = 1, .name = "n"};
    EXPECT_TRUE(r.hasRequiredFields);
    // An optional converts to true when it holds a value, even an empty string, so this checks
    // that none was set.
    EXPECT_FALSE(r.sessionId || r.cwd || r.entrypoint || r.socketPath || r.status);
}

TEST(SessionRecord, EqualityAndHashCoverEveryField) {
    // The list is kept by hand: a field added to the record needs a row here, or leaving it out of
    // the comparison goes unnoticed.
    const std::vector<std::pair<const char*, std::function<void(SessionRecord&)>>> changes = {
        {"accountID", [](SessionRecord& r) { r.accountID = "/b"; }},
        {"pid", [](SessionRecord& r) { r.pid = 1; }},
        {"name", [](SessionRecord& r) { r.name = "docs"; }},
        {"socketPath", [](SessionRecord& r) { r.socketPath.reset(); }},
        {"version", [](SessionRecord& r) { r.version = "2.2.0"; }},
        {"peerProtocol", [](SessionRecord& r) { r.peerProtocol = 2; }},
        {"status", [](SessionRecord& r) { r.status = "idle"; }},
        {"kind", [](SessionRecord& r) { r.kind.reset(); }},
        {"hasRequiredFields", [](SessionRecord& r) { r.hasRequiredFields = false; }},
        {"sessionId", [](SessionRecord& r) { r.sessionId = "s-2"; }},
        {"cwd", [](SessionRecord& r) { r.cwd.reset(); }},
        {"entrypoint", [](SessionRecord& r) { r.entrypoint = "claude-desktop"; }},
    };
    std::unordered_set<SessionRecord> set{full()};
    for (const auto& [field, change] : changes) {
        SCOPED_TRACE(field);
        SessionRecord r = full();
        change(r);
        EXPECT_NE(r, full());
        EXPECT_FALSE(set.contains(r));
    }
    // The set holds a different copy, so finding this one needs equal records to have equal hashes
    // as well as to compare equal.
    EXPECT_TRUE(set.contains(full()));
}

} // namespace
} // namespace ambervale::messaging
