/*
 * Feeds Router a hand-built session list, config and clock value, then compares the RouteOutcome
 * it returns, so the decision, the sessions involved and the exact wording are checked together.
 * Time is an argument, which lets the tests cross a day or a minute without waiting. Within one
 * fixture test the same router serves each call, and what one delivery leaves behind decides how
 * the next unaddressed message is routed, so the order of calls matters. The later tests take
 * parseAddress alone, against fixed answers and against a reference pattern, and then the sliding
 * window of RateLimiter.
 */
#include "core/messaging/Router.h"
#include "RegexReference.h"
#include "core/common/Text.h"
#include "core/messaging/RateLimiter.h"

#include <gtest/gtest.h>

namespace ambervale::messaging {
namespace {

using Address = Router::Address;

// A fixed instant stands in for the present, so results do not depend on when the tests run.
const TimePoint t0 = fromEpochSeconds(1'800'000'000.0);
// Chrono does not turn fractional seconds into an integral tick implicitly, hence the cast;
// offsets such as 59.9 or 60.5 are cut to the clock's own resolution.
TimePoint at(double seconds) {
    return t0 + std::chrono::duration_cast<TimePoint::duration>(Seconds(seconds));
}

// Must differ from the socket of each session in the fixture, because a message whose sender has
// this path is dropped before any session is looked up.
constexpr const char* trellSocket = "/socks/1.sock";

// Sets just the fields that the routing cases vary and holds the rest constant. Passing nullopt as
// the socket gives a session that is listed but cannot be reached, as with "pal".
SessionRecord session(std::string account, int pid, std::string name, std::optional<std::string> socket) {
    return SessionRecord{.accountID = std::move(account),
                         .pid = pid,
                         .name = std::move(name),
                         .socketPath = std::move(socket),
                         .version = "2.1.347",
                         .peerProtocol = 1,
                         .status = "idle",
                         .kind = "interactive"};
}

// The third member stays empty, so what the router knows of the sender here is its socket path.
InboundMessage from(std::optional<std::string> socket, std::string text) {
    return InboundMessage{std::move(socket), std::move(text), std::nullopt};
}

// Three accounts: Work (/w) and Home (/h) with allow lists, and Side (/s), disabled.
class RouterTest : public ::testing::Test {
protected:
    // The names are picked to overlap: "build" exists in all three accounts, "stranger" and
    // "quiet" are live but on no allow list, and "pal" is allowed but has no socket.
    RouterTest() {
        // Tests change accounts by position, 1 for Home and 2 for Side, so new accounts belong at
        // the end.
        config.accounts = {{"/w", "Work", {"build", "docs", "lead"}, true},
                           {"/h", "Home", {"build", "notes", "pal"}, true},
                           {"/s", "Side", {"build"}, false}};
        // The order counts: the first session with a given socket is the sender, and ambiguous
        // matches are listed in this order.
        sessions = {
            session("/w", 10, "build", "/socks/10.sock"),    session("/w", 11, "docs", "/socks/11.sock"),
            session("/w", 12, "stranger", "/socks/12.sock"), session("/w", 13, "lead", "/socks/13.sock"),
            session("/h", 20, "build", "/socks/20.sock"),    session("/h", 21, "notes", "/socks/21.sock"),
            session("/h", 22, "quiet", "/socks/22.sock"),    session("/h", 23, "pal", std::nullopt),
            session("/s", 30, "build", "/socks/30.sock"),
        };
    }

    // Returns a reference into the vector, which inserting or erasing can invalidate. Tests that
    // change the list therefore look sessions up again afterwards. With duplicate names the first
    // match wins.
    const SessionRecord& named(std::string_view account, std::string_view name) const {
        for (const auto& s : sessions)
            if (s.accountID == account && s.name == name)
                return s;
        // A mistyped name ends the test with an exception, since there is no record a reference
        // could refer to.
        throw std::logic_error("no such session");
    }

    // Reads sessions and config as they are at the moment of the call, so a test can edit either
    // between two messages and see the router react.
    RouteOutcome route(const InboundMessage& m, TimePoint now = t0) {
        return router.route(m, sessions, config, trellSocket, now);
    }

    TrellConfig config;
    std::vector<SessionRecord> sessions;
    // GoogleTest builds a new fixture for each test, so remembered partners do not leak from one
    // test into another, only from one call to the next.
    Router router;
};

// A drop carries a reason alone, as there is no known session to answer, while a reject names the
// sender that gets the explanation.
TEST_F(RouterTest, EveryOutcomeWithItsReason) {
    const auto& docs = named("/w", "docs");
    const auto& stranger = named("/w", "stranger");
    const auto& homeBuild = named("/h", "build");
    const auto& notes = named("/h", "notes");
    // Targets are sought outside the sender's own account. For "@build" from Work's build that
    // leaves Home's and Side's; Side is disabled, so one allowed match remains and nothing is
    // ambiguous. "@pal" is allowed but has no socket and reads as not live, whereas "@quiet" is
    // live but not allowed and gets the other text.
    struct Case {
        const char* name;
        InboundMessage message;
        // For a delivery the order is target, sender, then the text without its prefix.
        RouteOutcome expected;
    } cases[] = {
        {"no sender address", from(std::nullopt, "@build: hi"), RouteOutcome::drop("no sender address")},
        {"from the trell itself", from(trellSocket, "@build: hi"), RouteOutcome::drop("message from the trell itself")},
        {"unknown sender", from("/socks/99.sock", "@build: hi"), RouteOutcome::drop("sender is not a known session")},
        {"sender not on its allow list", from("/socks/12.sock", "@build: hi"),
         RouteOutcome::reject(stranger,
                              "\"stranger\" is not on the trell's allow list. Allow it in the Ambervale menu.")},
        {"unaddressed without partner", from("/socks/11.sock", "hello"),
         RouteOutcome::reject(docs, "start the message with \"@Session name:\" to say who it is for.")},
        {"addressed, delivers the rest", from("/socks/11.sock", "@notes: hello"),
         RouteOutcome::deliver(notes, docs, "hello")},
        {"name only in own account", from("/socks/11.sock", "@lead: x"),
         RouteOutcome::reject(docs, "no live session named \"lead\" in another account.")},
        {"name compared exactly", from("/socks/11.sock", "@Notes: x"),
         RouteOutcome::reject(docs, "no live session named \"Notes\" in another account.")},
        {"account label without regard to case", from("/socks/11.sock", "@hOmE/notes: x"),
         RouteOutcome::deliver(notes, docs, "x")},
        {"account label must match", from("/socks/11.sock", "@Side/notes: x"),
         RouteOutcome::reject(docs, "no live session named \"Side/notes\" in another account.")},
        {"target not on its allow list", from("/socks/11.sock", "@quiet: x"),
         RouteOutcome::reject(docs, "\"quiet\" is not on the trell's allow list.")},
        {"target in a disabled account", from("/socks/11.sock", "@Side/build: x"),
         RouteOutcome::reject(docs, "\"Side/build\" is not on the trell's allow list.")},
        {"target without socket", from("/socks/11.sock", "@pal: x"),
         RouteOutcome::reject(docs, "no live session named \"pal\" in another account.")},
        {"one allowed among same names", from("/socks/10.sock", "@build: x"),
         RouteOutcome::deliver(homeBuild, named("/w", "build"), "x")},
        {"at sign after other words is no prefix", from("/socks/11.sock", "hi @notes: x"),
         RouteOutcome::reject(docs, "start the message with \"@Session name:\" to say who it is for.")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A shared router would remember the earlier delivery from docs to notes, and the last
        // row, "hi @notes: x", would then be delivered to that partner instead of rejected.
        Router fresh;
        EXPECT_EQ(fresh.route(c.message, sessions, config, trellSocket, t0), c.expected);
    }
}

// With four allowed matches outside Work, the reply offers one address per match. Repeats stay in:
// Home has two sessions called build, so "@Home/build:" appears twice.
TEST_F(RouterTest, AmbiguousNamesListEveryAllowedMatchInScanOrder) {
    config.accounts[2].enabled = true; // Side's build becomes allowed too
    sessions.push_back(session("/h", 24, "build", "/socks/24.sock"));
    // Extra comes last among the accounts while its session goes first in the list, which shows
    // that the suggestions follow the sessions and not the accounts.
    config.accounts.push_back({"/x", "Extra", {"build"}, true});
    sessions.insert(sessions.begin(), session("/x", 40, "build", "/socks/40.sock"));
    // Work's own build is passed over because the sender, docs, is in Work too.
    EXPECT_EQ(route(from("/socks/11.sock", "@build: x")),
              RouteOutcome::reject(named("/w", "docs"),
                                   "\"build\" is ambiguous. Use one of: @Extra/build:, @Home/build:, @Side/build:, "
                                   "@Home/build:."));
    // Naming the account settles it.
    EXPECT_EQ(route(from("/socks/11.sock", "@side/build: x")),
              RouteOutcome::deliver(named("/s", "build"), named("/w", "docs"), "x"));
}

// The limit is inclusive: exactly 64000 bytes pass and 64001 are refused.
TEST_F(RouterTest, SizeLimitCountsUtf8BytesOfTheWholeText) {
    config.maxMessageBytes = 64000;
    const std::string prefix = "@notes: ";
    // The prefix takes 8 bytes. For 64000 that leaves 63992, which is 21330 three-byte characters
    // and 2 letters of padding; for 64001 it is 21331 characters and no padding.
    auto textOf = [&](size_t bytes) {
        // Three-byte characters, padded with ASCII to the exact size.
        std::string t = prefix;
        while (t.size() + 3 <= bytes)
            t += "\xE2\x9C\x93";
        // The loop stops before passing the requested size, so this unsigned subtraction cannot
        // wrap as long as the size is at least that of the prefix.
        t.append(bytes - t.size(), 'a');
        return t;
    };
    ASSERT_EQ(textOf(64000).size(), 64000u);
    auto ok = route(from("/socks/11.sock", textOf(64000)));
    // A null pointer means another kind of outcome. The assertion has to stop the test here,
    // because the next check dereferences the result.
    ASSERT_NE(ok.as<RouteOutcome::Deliver>(), nullptr);
    EXPECT_EQ(ok.as<RouteOutcome::Deliver>()->text.size(), 64000u - prefix.size());
    EXPECT_EQ(route(from("/socks/11.sock", textOf(64001))),
              RouteOutcome::reject(named("/w", "docs"), "the message is larger than 64000 bytes."));

    // 2000 characters of 3 bytes are 6000 bytes, and "@notes:" adds 7. Counting characters would
    // give 2007 and let the message through, so a refusal shows that bytes are counted.
    config.maxMessageBytes = 6000;
    std::string twoThousand;
    for (int i = 0; i < 2000; ++i)
        twoThousand += "\xE2\x9C\x93";
    EXPECT_NE(route(from("/socks/11.sock", "@notes:" + twoThousand)).as<RouteOutcome::Reject>(), nullptr);
    // The rule is applied before the prefix is cut: 6,000 bytes of text plus the prefix are too many.
    config.maxMessageBytes = 6007;
    // 6007 is the exact size of the whole text, so it just fits.
    EXPECT_NE(route(from("/socks/11.sock", "@notes:" + twoThousand)).as<RouteOutcome::Deliver>(), nullptr);
}

// One addressed delivery makes each side the other's partner, so both can go on without an
// address.
TEST_F(RouterTest, DeliveryRemembersBothSidesForUnaddressedReplies) {
    const auto& docs = named("/w", "docs");
    const auto& notes = named("/h", "notes");
    ASSERT_EQ(route(from("/socks/11.sock", "@notes: first")), RouteOutcome::deliver(notes, docs, "first"));

    EXPECT_EQ(route(from("/socks/21.sock", "back"), at(60)), RouteOutcome::deliver(docs, notes, "back"));
    EXPECT_EQ(route(from("/socks/11.sock", "again"), at(120)), RouteOutcome::deliver(notes, docs, "again"));

    // The memory lasts replyMemoryHours from the last delivery.
    const double day = 24 * 3600;
    // Goes by the default memory of 24 hours. The delivery at 60 would have run out by now, so
    // this passes only because the one at 120, made in the other direction, renewed the memory for
    // both sides.
    EXPECT_EQ(route(from("/socks/21.sock", "late"), at(120 + day - 1)), RouteOutcome::deliver(docs, notes, "late"));
    // The previous delivery was at 120 + day - 1, so the gap is one day and one second, just too
    // long.
    EXPECT_EQ(route(from("/socks/21.sock", "too late"), at(120 + 2 * day)),
              RouteOutcome::reject(notes, "start the message with \"@Session name:\" to say who it is for."));
}

// 1e7 hours are about 1,141 years, while a signed 64-bit count of nanoseconds covers about 292
// either way. An expiry computed without a range check could overflow and make the memory look
// expired.
TEST_F(RouterTest, ReplyMemoryBeyondTheClockRangeLastsForever) {
    for (double hours : {1e7, 1e300}) {
        SCOPED_TRACE(hours);
        config.replyMemoryHours = hours;
        // A new router for each value, so that the reply depends on the delivery made under that
        // value alone.
        Router r;
        ASSERT_NE(r.route(from("/socks/11.sock", "@notes: hi"), sessions, config, trellSocket, t0)
                      .as<RouteOutcome::Deliver>(),
                  nullptr);
        // 1e9 seconds are almost 32 years, far beyond the default memory yet still a time the
        // clock can hold.
        EXPECT_NE(
            r.route(from("/socks/21.sock", "back"), sessions, config, trellSocket, at(1e9)).as<RouteOutcome::Deliver>(),
            nullptr);
    }
    // No memory at all when it is zero or negative.
    config.replyMemoryHours = -1;
    // The loop used routers of its own, so this one has no partner yet. The addressed message
    // still goes through, and the reply is refused even at the same instant.
    ASSERT_NE(route(from("/socks/11.sock", "@notes: hi")).as<RouteOutcome::Deliver>(), nullptr);
    EXPECT_NE(route(from("/socks/21.sock", "back")).as<RouteOutcome::Reject>(), nullptr);
}

// The allow list is checked for each message and not stored with the partner, so removing a name
// takes effect at once, even in the middle of a conversation.
TEST_F(RouterTest, PartnerRemovedFromItsAllowListIsNoLongerReached) {
    ASSERT_NE(route(from("/socks/11.sock", "@notes: first")).as<RouteOutcome::Deliver>(), nullptr);
    config.accounts[1].allowedSessions = {"build"};
    // The partner is remembered and still live, so the answer names it instead of asking for an
    // address.
    EXPECT_EQ(route(from("/socks/11.sock", "more"), at(5)),
              RouteOutcome::reject(named("/w", "docs"), "\"notes\" is no longer on the trell's allow list."));
    // A partner that is gone from the live sessions asks for an address instead.
    std::erase_if(sessions, [](const SessionRecord& s) { return s.name == "notes"; });
    EXPECT_EQ(
        route(from("/socks/11.sock", "more"), at(6)),
        RouteOutcome::reject(named("/w", "docs"), "start the message with \"@Session name:\" to say who it is for."));
}

// A note from the user makes the user the partner of that socket. Replies then go to the inbox
// even from a session that is on no allow list.
TEST_F(RouterTest, AfterTheUserWroteUnaddressedRepliesGoToTheInbox) {
    const auto& quiet = named("/h", "quiet"); // not on Home's allow list
    // Takes a socket path, not a record; the session behind it is found when its reply is routed.
    router.noteUserMessage("/socks/22.sock", config, t0);

    // The text arrives with its outer blanks, as nothing is cut from an unaddressed message.
    EXPECT_EQ(route(from("/socks/22.sock", " thanks "), at(10)), RouteOutcome::toUser(quiet, " thanks "));
    // An addressed message is routed normally and needs the allow list.
    EXPECT_EQ(
        route(from("/socks/22.sock", "@docs: hi"), at(11)),
        RouteOutcome::reject(quiet, "\"quiet\" is not on the trell's allow list. Allow it in the Ambervale menu."));
    // Only the size limit applies on the way to the user.
    config.maxMessageBytes = 3;
    EXPECT_EQ(route(from("/socks/22.sock", "four"), at(12)),
              RouteOutcome::reject(quiet, "the message is larger than 3 bytes."));
    config.maxMessageBytes = 64000;
    // Once the memory has expired the reply needs an address like any other.
    config.accounts[1].allowedSessions.push_back("quiet");
    // Without the entry just added, the missing permission would be reported first and hide the
    // expiry. The note was made at 0 and the reply at 10 did not renew it: counted from 10, this
    // message would still be inside the 24 hours.
    EXPECT_EQ(route(from("/socks/22.sock", "thanks"), at(24 * 3600 + 1)),
              RouteOutcome::reject(quiet, "start the message with \"@Session name:\" to say who it is for."));
}

// When two sessions claim one socket, list order decides. Had Work's docs been taken as the
// sender, "@docs" would have found no match in another account.
TEST_F(RouterTest, FirstSessionWithTheSocketIsTheSender) {
    sessions.insert(sessions.begin(), session("/h", 50, "notes", "/socks/11.sock"));
    // The sender is now Home's notes: Work's docs is in another account.
    EXPECT_EQ(route(from("/socks/11.sock", "@docs: x")),
              RouteOutcome::deliver(named("/w", "docs"), sessions.front(), "x"));
}

// A slash splits account from name only with something on both sides. After the colon, blanks and
// at most one line feed go: "@build: \t\n\nx" loses the space, the tab and the first line feed and
// keeps "\nx".
TEST(RouterAddress, ParsePrefix) {
    struct Case {
        const char* name;
        std::string text;
        // No value means the text is not addressed at all. That differs from an empty name: "@ :x"
        // has a blank before the colon and parses, trimmed to "", while "@: hi" has nothing there
        // and does not.
        std::optional<std::pair<Address, std::string>> expected;
    } cases[] = {
        {"plain", "@build: hi", std::pair{Address{std::nullopt, "build"}, "hi"}},
        {"spaces everywhere", "  @ Work / build :hello", std::pair{Address{"Work", "build"}, "hello"}},
        {"leading slash is part of the name", "@/build: hi", std::pair{Address{std::nullopt, "/build"}, "hi"}},
        {"trailing slash is part of the name", "@Work/: hi", std::pair{Address{std::nullopt, "Work/"}, "hi"}},
        {"split at the first slash", "@a/b/c: x", std::pair{Address{"a", "b/c"}, "x"}},
        {"line feed after the colon dropped", "@build:\nline one\nline two",
         std::pair{Address{std::nullopt, "build"}, "line one\nline two"}},
        {"only one line feed dropped", "@build: \t\n\nx", std::pair{Address{std::nullopt, "build"}, "\nx"}},
        {"empty rest", "@build:", std::pair{Address{std::nullopt, "build"}, ""}},
        {"rest keeps later colons", "@build: a: b", std::pair{Address{std::nullopt, "build"}, "a: b"}},
        {"unicode white space before", "\xE3\x80\x80@build: x", std::pair{Address{std::nullopt, "build"}, "x"}},
        {"blank target", "@ :x", std::pair{Address{std::nullopt, ""}, "x"}},
        {"no colon", "@build hi", std::nullopt},
        {"line feed before the colon", "@build\n: hi", std::nullopt},
        {"empty target", "@: hi", std::nullopt},
        {"words before", "hi @build: x", std::nullopt},
        {"no at sign", "build: x", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Router::parseAddress(c.text), c.expected);
    }
    // The inner parentheses keep the preprocessor from splitting the macro arguments at the comma
    // inside the braces.
    EXPECT_EQ((Address{"Work", "build"}.display()), "Work/build");
    EXPECT_EQ((Address{std::nullopt, "build"}.display()), "build");
}

// The scanner gives what the defining expression gives, on inputs chosen to tempt it to differ.
TEST(RouterAddress, ParseAgreesWithTheDefiningExpression) {
    // No expected results are listed, since the reference pattern supplies them. A new tricky
    // input therefore needs just its text here.
    const char* texts[] = {
        "@a:b", "\x0B\x0C@a:b", "\xC2\x85@a:\n", "\xE2\x80\x8B@a:b", "@a\r:b",    "@a:\r\nb",    "@a: \t \n\n", "@a:\n",
        "@:x",  "@a\n:b",       "@ \t:x",        "@a:b\r\n",         "@a:b:c\nd", "\n\n@x/y: z", "@@a:b",
    };
    for (const char* text : texts) {
        SCOPED_TRACE(text);
        auto parsed = Router::parseAddress(text);
        auto reference = testing::firstMatch(testing::addressPattern, text);
        // Has to be an assertion: once both sides agree that there is a match, the dereferences
        // below are valid.
        ASSERT_EQ(parsed.has_value(), reference.has_value());
        if (!reference)
            continue;
        // Element 1 of the reference match is the rest after the colon; element 0 is the part that
        // holds account and name.
        EXPECT_EQ(parsed->second, (*reference)[1]);
        EXPECT_EQ(std::pair(parsed->first.account, parsed->first.name), testing::addressOfGroup((*reference)[0]));
    }
}

// With a limit of 3, the calls at 0, 10 and 20 fill the window. At 60.5 the first has left it, at
// 61 the three at 10, 20 and 60.5 still count, and at 70 the one at 10 is exactly 60 seconds old
// and no longer does.
TEST(RateLimiter, SlidingMinute) {
    RateLimiter limiter;
    struct Step {
        double at;
        bool allowed;
    } steps[] = {{0, true}, {10, true}, {20, true}, {30, false}, {59.9, false}, {60.5, true}, {61, false}, {70, true}};
    for (const auto& s : steps) {
        SCOPED_TRACE(s.at);
        EXPECT_EQ(limiter.allow("/socks/1.sock", 3, at(s.at)), s.allowed);
    }
    // Keys are counted apart.
    EXPECT_TRUE(limiter.allow("unknown", 3, at(70)));
}

TEST(RateLimiter, ZeroOrLessRefusesAndRefusalsAreNotCounted) {
    RateLimiter limiter;
    EXPECT_FALSE(limiter.allow("k", 0, t0));
    EXPECT_FALSE(limiter.allow("k", -1, t0));
    EXPECT_TRUE(limiter.allow("k", 1, t0));
    // 49 refused calls, one per second. If they counted, the window would still be full at 60 and
    // the last check would fail.
    for (int i = 1; i < 50; ++i)
        EXPECT_FALSE(limiter.allow("k", 1, at(i)));
    EXPECT_TRUE(limiter.allow("k", 1, at(60)));
}

// Keys come from senders, so their number has no natural bound and memory would grow without this
// clean-up.
TEST(RateLimiter, SendersThatWentQuietAreForgotten) {
    RateLimiter limiter;
    for (int i = 0; i < 5000; ++i)
        EXPECT_TRUE(limiter.allow("/fake/" + std::to_string(i), 10, t0));
    EXPECT_GE(limiter.trackedSenders(), 5000u);
    for (int i = 0; i < 5000; ++i)
        EXPECT_TRUE(limiter.allow("/other/" + std::to_string(i), 10, at(61)));
    // Without forgetting there would be 10000 entries. The bound of 7000 leaves room for old ones
    // that are removed in batches and not at each call.
    EXPECT_LT(limiter.trackedSenders(), 7000u);
    // A sender still inside its window is kept with its count.
    RateLimiter kept;
    EXPECT_TRUE(kept.allow("busy", 1, t0));
    // Thousands of other keys give the clean-up occasion to run while "busy" is 30 seconds old.
    // Losing its entry would reset the count, and the call at 59 would be allowed.
    for (int i = 0; i < 3000; ++i)
        (void)kept.allow(std::to_string(i), 1, at(30));
    EXPECT_FALSE(kept.allow("busy", 1, at(59)));
}

} // namespace
} // namespace ambervale::messaging
