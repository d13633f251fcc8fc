// What the service does with what sessions send it, and with the user's own messages.

#include "TrellServiceFixture.h"

#include "core/messaging/Registry.h"

#include <atomic>
#include <thread>

namespace ambervale::messaging::test {
namespace {

class TrellMessagesTest : public TrellServiceTest {
public:
    // Both point into `peers`, which owns the processes, and are dead once that list is cleared.
    FakeClaudePeer* alpha = nullptr;
    FakeClaudePeer* beta = nullptr;

    // alpha in Work and beta in Home, both allowed, and a running service.
    void startPair(TrellConfig c, TrellService::Options o, FakeClaudePeerOptions betaOptions = {}) {
        // The peers start before the service, so its first scan already finds both sessions.
        alpha = &peer("Work", "alpha");
        beta = &peer("Home", "beta", betaOptions);
        startService(c, std::move(o));
        ASSERT_EQ(service->settle().status, TrellStatus::running());
    }
    void startPair() { startPair(twoAccounts(), options()); }

    // Returns a copy from a fresh snapshot. An unknown name records a failure and gives an empty
    // record, because ASSERT cannot be used in a function that returns a value.
    SessionRecord record(const std::string& name) {
        for (const auto& s : service->settle().sessions)
            if (s.name == name)
                return s;
        ADD_FAILURE() << "no session " << name;
        return {};
    }
};

TEST_F(TrellMessagesTest, DeliversWithTheSendersPrefixAndSendsTheUnaddressedReplyBack) {
    startPair();
    sendToTrell(*alpha, "alpha", "@beta: hello");
    auto got = received(*beta, 1);
    ASSERT_EQ(got.size(), 1u);
    // The address "@beta: " is removed and replaced by the prefix. The sender socket is the
    // service's own, so an answer comes back through the service and not straight to alpha.
    EXPECT_EQ(got[0].text, "[from \"alpha\" in Work] hello");
    EXPECT_EQ(got[0].fromSocket, trellSocket());
    // The service puts its own id in the hop chain. This is how it recognises a message that comes
    // round again.
    EXPECT_EQ(got[0].hopChain, std::string(PeerMessage::hopID));
    EXPECT_EQ(PeerMessage::unwrap(PeerMessage::parse(beta->waitForLines(1)[0])->text).attributes.size(), 0u)
        << "the body holds no second wrapper";

    // There is no "@name:" here. The service sends the text to alpha, whose message reached beta
    // last.
    sendToTrell(*beta, "beta", "thanks");
    auto back = received(*alpha, 1);
    ASSERT_EQ(back.size(), 1u);
    EXPECT_EQ(back[0].text, "[from \"beta\" in Home] thanks");

    auto s = service->settle();
    EXPECT_EQ(s.forwarded, 2);
    EXPECT_EQ(s.rejected, 0);
    // The counts cover the text without address or prefix: "hello" is 5 bytes and "thanks" is 6.
    EXPECT_EQ(count(s, "alpha (Work) \u2192 beta (Home), 5 bytes"), 1u);
    EXPECT_EQ(count(s, "beta (Home) \u2192 alpha (Work), 6 bytes"), 1u);
}

// Between ticks the service looks at the sessions folders and the processes only once they changed;
// a session that joined or ended just before a message is still seen as it is.
TEST_F(TrellMessagesTest, EachMessageSeesTheSessionsAsTheyAreWhenItIsSent) {
    startPair(config({account("Work", {"alpha"}), account("Home", {"beta", "gamma"})}), options());
    sendToTrell(*alpha, "alpha", "@beta: one");
    ASSERT_EQ(received(*beta, 1).size(), 1u);
    // Nothing has changed since the first message, so this one covers the path without a new scan.
    sendToTrell(*alpha, "alpha", "@beta: two");
    ASSERT_EQ(received(*beta, 2).size(), 2u);

    FakeClaudePeer& gamma = peer("Home", "gamma");
    sendToTrell(*alpha, "alpha", "@gamma: hello");
    const auto got = received(gamma, 1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].text, "[from \"alpha\" in Work] hello");

    // A crash leaves the registry entry in place, so the service has to notice that the process
    // itself is gone.
    beta->crash();
    sendToTrell(*alpha, "alpha", "@beta: three");
    const auto answers = received(*alpha, 1);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].text, "[Ambervale] Not delivered: no live session named \"beta\" in another account.");
    const auto s = service->settle();
    // "one", "two" and "hello" were forwarded; "three" is the one that was refused.
    EXPECT_EQ(s.forwarded, 3);
    EXPECT_EQ(s.rejected, 1);
}

TEST_F(TrellMessagesTest, ASenderNameOrLabelWithALineBreakStaysOnThePrefixLine) {
    auto c = config({account("Work"), account("Home", {"beta"})});
    // Changed after `account` made the folder, which is still "claude-Work". That is why the peer
    // below is started with the plain label.
    c.accounts[0].label = "Wo\nrk";
    c.accounts[0].allowedSessions = {"al\"\npha"};
    auto& sender = peer("Work", "al\"\npha");
    beta = &peer("Home", "beta");
    startService(c);
    ASSERT_EQ(service->settle().status, TrellStatus::running());
    sendToTrell(sender, "al\"\npha", "@beta: hi");
    auto got = received(*beta, 1);
    ASSERT_EQ(got.size(), 1u);
    // Each line break becomes a space and the quote in the name is escaped. Otherwise the prefix
    // would run over two lines, and the name would seem to end early.
    EXPECT_EQ(got[0].text, "[from \"al\\\" pha\" in Wo rk] hi");
}

TEST_F(TrellMessagesTest, RefusalsAreAnsweredAndCountedWhileDropsAreOnlyLogged) {
    auto c = twoAccounts();
    c.accounts[0].allowedSessions = {}; // alpha may not send
    // Alpha's allowance of two goes to "hello" and "two", both refused with an answer. The looped
    // message between them uses none of it, so "three" is the first one over the limit.
    c.maxMessagesPerMinute = 2;
    startPair(c, options());

    sendToTrell(*alpha, "alpha", "@beta: hello");
    auto answers = received(*alpha, 1);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].text,
              "[Ambervale] Not delivered: \"alpha\" is not on the trell's allow list. Allow it in the Ambervale menu.");
    EXPECT_EQ(answers[0].fromSocket, trellSocket());
    auto s = service->settle();
    EXPECT_EQ(s.rejected, 1);
    EXPECT_EQ(count(s, "From alpha: \"alpha\" is not on the trell's allow list. Allow it in the Ambervale menu."), 1u);

    // A loop, then the rate limit: neither is answered. (The refusal above used one of alpha's two.)
    sendToTrell(*alpha, "alpha", "@beta: again", std::string("00000000") + std::string(PeerMessage::hopID));
    sendToTrell(*alpha, "alpha", "@beta: two");
    sendToTrell(*alpha, "alpha", "@beta: three");
    // Eight events: four from starting (started, listening, two joins), two refusals and two
    // drops. Waiting for `rejected` alone could end before the last drop is logged.
    s = settleUntil([](const TrellSnapshot& x) { return x.rejected >= 2 && x.events.size() >= 8; });
    EXPECT_EQ(count(s, "Dropped a message that already went through the trell (loop)."), 1u);
    EXPECT_EQ(count(s, "Dropped rate limit reached for " + alpha->socketPath() + "."), 1u);
    EXPECT_EQ(s.rejected, 2);
    EXPECT_EQ(received(*alpha, 2).size(), 2u) << "only the two refusals were answered";
    EXPECT_TRUE(beta->waitForLines(0, 0ms).empty());

    // A line that is no message leaves no trace at all.
    const std::size_t before = publishCount();
    ASSERT_EQ(alpha->send(trellSocket(), "this is not JSON"), "");
    ASSERT_EQ(alpha->send(trellSocket(), R"({"type":"assistant","message":{"content":"x"}})"), "");
    // The condition never holds, so this waits the full 200 ms and gives an unwanted publish time
    // to appear.
    settleUntil([](const TrellSnapshot&) { return false; }, 200ms);
    EXPECT_EQ(publishCount(), before);
}

TEST_F(TrellMessagesTest, AMessageClaimingAnotherSessionsSocketIsDropped) {
    startPair();
    // beta's process writes a line that says it comes from alpha's socket.
    ASSERT_EQ(
        beta->send(trellSocket(), PeerMessage::envelope(alpha->socketPath(), "alpha", "@beta: spoofed", std::nullopt)),
        "");
    auto s = settleUntil([](const TrellSnapshot& x) { return x.events.front().kind == TrellEvent::Kind::dropped; });
    EXPECT_EQ(s.events.front().text, "Dropped a message that claims the socket of \"alpha\" (" + alpha->socketPath() +
                                         ") but comes from another process (pid " + std::to_string(beta->pid()) + ").");
    EXPECT_EQ(s.forwarded, 0);

    // A session that started after the last scan is checked against the fresh scan.
    auto& gamma = peer("Work", "gamma");
    ASSERT_EQ(
        beta->send(trellSocket(), PeerMessage::envelope(gamma.socketPath(), "gamma", "@beta: spoofed", std::nullopt)),
        "");
    // The third session shows up only after a new scan, so this also proves that the check did not
    // rely on the old list.
    s = settleUntil([](const TrellSnapshot& x) { return x.sessions.size() == 3; });
    EXPECT_TRUE(hasEventStartingWith(s, "Dropped a message that claims the socket of \"gamma\""));
    EXPECT_TRUE(alpha->waitForLines(0, 0ms).empty() && gamma.waitForLines(0, 0ms).empty()) << "nobody is answered";

    // The real alpha's allowance is untouched by the impostor.
    auto c = twoAccounts();
    // With an allowance of one, the real message would be over the limit if the false one had been
    // charged to alpha.
    c.maxMessagesPerMinute = 1;
    service->update(c);
    sendToTrell(*alpha, "alpha", "@beta: the real one");
    EXPECT_EQ(received(*beta, 1).size(), 1u);
}

TEST_F(TrellMessagesTest, AnUnreachableDestinationIsAnsweredWithTheSocketError) {
    // Beta has a registry entry but no listening socket, so the lookup succeeds and the connection
    // fails.
    startPair(twoAccounts(), options(), {.listen = false});
    sendToTrell(*alpha, "alpha", "@beta: hello");
    auto answers = received(*alpha, 1);
    ASSERT_EQ(answers.size(), 1u);
    // Compared as a prefix, because the text after the last colon is the system's own wording of
    // the error.
    EXPECT_EQ(answers[0].text.rfind(
                  "[Ambervale] Not delivered: could not reach \"beta\": connect " + beta->socketPath() + ": ", 0),
              0u)
        << answers[0].text;
    auto s = service->settle();
    EXPECT_EQ(s.rejected, 1);
    EXPECT_EQ(s.forwarded, 0);
}

TEST_F(TrellMessagesTest, ALineThatCannotBeBuiltIsNeverCountedAsDelivered) {
    auto o = options();
    // An empty string stands for a line that could not be built. It must end as a refusal before
    // anything is written to beta's socket.
    o.buildLine = [](std::string_view, std::string_view, std::string_view, const std::optional<std::string>&) {
        return std::string();
    };
    startPair(twoAccounts(), o);
    sendToTrell(*alpha, "alpha", "@beta: hello");
    auto s = settleUntil([](const TrellSnapshot& x) { return x.rejected == 1; });
    EXPECT_EQ(s.forwarded, 0);
    EXPECT_EQ(s.rejected, 1);
    EXPECT_EQ(s.events.front().text, "From alpha: could not reach \"beta\": the message could not be encoded");
    // Silence can only be shown by waiting, so beta gets 200 ms in which a line could still
    // arrive.
    EXPECT_TRUE(beta->waitForLines(1, 200ms).empty());

    std::optional<Result<void>> result;
    service->sendFromUser(record("beta"), "hi", [&](Result<void> r) { result = std::move(r); });
    // The callback runs as part of the service's work. Settling waits for that, so `result` is
    // filled before it is read and still exists when it is written.
    service->settle();
    ASSERT_TRUE(result && !result->ok());
    EXPECT_EQ(result->error().message, "Could not reach \"beta\": the message could not be encoded");
}

TEST_F(TrellMessagesTest, ABlockedReceiverCostsOneSendTimeInAllAndShutdownLeavesNothing) {
    auto c = twoAccounts();
    // Both limits are raised so that 800007 bytes and four messages get past the earlier checks
    // and the stalled write is what fails.
    c.maxMessageBytes = 4'000'000;
    c.maxMessagesPerMinute = 100;
    auto o = options();
    o.sendTimeoutSeconds = 1;
    startPair(c, o, {.read = false});
    // Far more than a socket buffer holds, so the write stalls until the send time limit.
    const std::string big = "@beta: " + std::string(800'000, 'x');
    sendToTrell(*alpha, "alpha", big);
    auto answers = received(*alpha, 1);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(
        answers[0].text.rfind("[Ambervale] Not delivered: could not reach \"beta\": write " + beta->socketPath(), 0),
        0u)
        << answers[0].text.substr(0, 200);

    // The receiver let a send time out: further messages to it fail at once instead of each
    // waiting the whole limit, and say why.
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 3; ++i)
        sendToTrell(*alpha, "alpha", big);
    // The first message plus these three. Waiting the full second for each would take about 3
    // seconds; the bound of 900 ms is shorter than even one such wait.
    auto s = settleUntil([](const TrellSnapshot& x) { return x.rejected == 4; });
    EXPECT_EQ(s.rejected, 4);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(900));
    EXPECT_EQ(s.forwarded, 0);
    service->shutdown();
    EXPECT_FALSE(fs::exists(trellSocket()));
}

TEST_F(TrellMessagesTest, TheUsersMessageArrivesWrappedAndTheReplyLandsInTheInbox) {
    auto c = twoAccounts();
    c.accounts[1].allowedSessions = {}; // beta may not use messaging, yet may answer the user
    startPair(c, options());

    std::optional<Result<void>> result;
    service->sendFromUser(record("beta"), "status?", [&](Result<void> r) { result = std::move(r); });
    auto got = received(*beta, 1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].text, "[from the user, via Ambervale] status?\n\n(To answer, send your reply to \"Ambervale\".)");
    EXPECT_EQ(got[0].hopChain, std::string(PeerMessage::hopID));
    auto s = service->settle();
    ASSERT_TRUE(result) << "not called";
    EXPECT_TRUE(result->ok()) << result->error().message;
    EXPECT_EQ(count(s, "You \u2192 beta (Home), 7 bytes"), 1u);
    // The user's own messages are logged but not counted as forwarded, which covers traffic
    // between sessions.
    EXPECT_EQ(s.forwarded, 0);

    // The user wrote to beta last, so a reply without an address goes to the inbox. Beta's empty
    // allow list does not stand in its way.
    sendToTrell(*beta, "beta", "all green");
    s = settleUntil([](const TrellSnapshot& x) { return !x.inbox.empty(); });
    ASSERT_EQ(s.inbox.size(), 1u);
    EXPECT_EQ(s.inbox[0].from, "beta");
    EXPECT_EQ(s.inbox[0].account, "Home");
    EXPECT_EQ(s.inbox[0].text, "all green");
    EXPECT_EQ(count(s, "beta (Home) \u2192 you, 9 bytes"), 1u);
}

TEST_F(TrellMessagesTest, SendFromUserFailuresComeBackAsSentences) {
    startPair(twoAccounts(), options(), {.listen = false});
    struct Case {
        const char* name;
        SessionRecord target;
        std::string prefix;
    };
    SessionRecord noSocket = record("beta");
    // The record is otherwise that of a live session, so the missing socket path alone causes the
    // refusal.
    noSocket.socketPath.reset();
    const std::vector<Case> cases = {
        {"no socket", noSocket, "That session has no inbox."},
        {"unreachable", record("beta"), "Could not reach \"beta\": connect " + beta->socketPath() + ": "},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        std::optional<Result<void>> result;
        service->sendFromUser(k.target, "hi", [&](Result<void> r) { result = std::move(r); });
        service->settle();
        ASSERT_TRUE(result && !result->ok());
        EXPECT_EQ(result->error().message.rfind(k.prefix, 0), 0u) << result->error().message;
    }

    auto c = twoAccounts();
    // One account is left, so the service goes back to waiting and tears down its listener.
    c.accounts.pop_back();
    service->update(c);
    std::optional<Result<void>> result;
    // Uses the record taken while the service was running. The sentence is about the service and
    // not about the connection, so the running state is checked first.
    service->sendFromUser(cases[1].target, "hi", [&](Result<void> r) { result = std::move(r); });
    service->settle();
    ASSERT_TRUE(result && !result->ok()) << "waiting for a second account";
    EXPECT_EQ(result->error().message, "The trell is not running.") << "waiting for a second account";
}

} // namespace
} // namespace ambervale::messaging::test

namespace ambervale::messaging::test {
namespace {

TEST_F(TrellMessagesTest, AShutdownDuringAStuckTaskStillLeavesEveryAccountWithinItsLimit) {
    auto o = options();
    o.shutdownLimit = 500ms;
    // Building the delivery never ends: the queue is stuck in that task.
    auto release = std::make_shared<std::atomic<bool>>(false);
    o.buildLine = [release](std::string_view, std::string_view, std::string_view, const std::optional<std::string>&) {
        while (!*release)
            std::this_thread::sleep_for(10ms);
        return std::string();
    };
    startPair(twoAccounts(), o);
    ASSERT_TRUE(fs::exists(entryIn("Work")));
    sendToTrell(*alpha, "alpha", "@beta: hello");
    // Gives the service time to enter the builder. Without the pause, shutdown could come before
    // the task is stuck, and the test would prove nothing.
    std::this_thread::sleep_for(100ms);

    const auto start = std::chrono::steady_clock::now();
    service->shutdown();
    // Far above the 500 ms limit to allow for a slow machine, yet a shutdown that waited for the
    // stuck task would not return at all.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
    EXPECT_FALSE(fs::exists(entryIn("Work")));
    EXPECT_FALSE(fs::exists(entryIn("Home")));
    EXPECT_FALSE(fs::exists(trellSocket()));
    *release = true;
    // Waits for the released task to finish, so the next check comes after its last chance to
    // write.
    service->settle();
    EXPECT_FALSE(fs::exists(entryIn("Work"))) << "the task that came unstuck writes nothing more";
}

TEST_F(TrellMessagesTest, OurEntryReplacedByALinkIsWrittenOverTheLinkNotThroughIt) {
    startPair();
    const fs::path userFile = home.write("notes.txt", "keep me");
    fs::remove(entryIn("Work"));
    // Writing through the link would replace the contents of the user's file. Renaming a finished
    // file over the path replaces the link itself and leaves its target alone.
    fs::create_symlink(userFile, entryIn("Work"));
    // A tick writes the entries of joined accounts again, which is what puts a regular file back
    // in place of the link.
    service->refresh();
    service->settle();
    EXPECT_EQ(home.read("notes.txt"), "keep me");
    EXPECT_FALSE(fs::is_symlink(entryIn("Work")));
}

} // namespace
} // namespace ambervale::messaging::test
