// Carrying a session between two relay services paired on one local relay, in one process: the
// dispatcher's kinds, the sending lane (permission, replays, the idle wait, packing, stopping the
// session, pieces) and the receiving lane (download, unpacking, registering), driven on the manual
// scheduler. Both services read the same model; the session goes from the default account to "work".

#include "app/model/AppModel.h"
#include "app/services/relay/RelayService.h"
#include "app/shell/Composition.h"
#include "core/common/Defaults.h"
#include "core/common/FileIO.h"
#include "core/common/Uuid.h"
#include "core/messaging/Registry.h"
#include "core/profiles/ProfileRegistry.h"
#include "core/relay/PairedMacsStore.h"
#include "core/relay/RelayKeychain.h"
#include "core/relay/RelayMessage.h"
#include "core/relay/SessionPackage.h"
#include "core/relay/TransferPieces.h"
#include "platform/linux/ProcessHandle.h"

#include "LocalRelay.h"
#include "support/AppModelFixture.h"
#include "support/FakeSecretStore.h"
#include "support/FileMode.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace ambervale::app {
namespace {

namespace fs = std::filesystem;
using localrelay::LocalRelay;
using relay::RelayMessage;
using Kind = relay::RelayMessage::Kind;

constexpr const char* sessionID = "5a6b7c8d-1e2f-4a3b-9c4d-5e6f7a8b9c0d";

// A child that sleeps until it is signalled, ended with the test.
class Sleeper {
public:
    Sleeper() {
        // After the fork the child makes no use of the test's state: it asks the kernel to kill it
        // when its parent dies, so a crashed test leaves no sleeper, and becomes /bin/sleep. If
        // that fails, _exit rather than exit keeps the child from running the test program's exit
        // handlers.
        pid_ = ::fork();
        if (pid_ == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            ::execl("/bin/sleep", "sleep", "300", static_cast<char*>(nullptr));
            ::_exit(127);
        }
    }
    ~Sleeper() {
        // kill with pid -1 would signal every process the user may signal, so the guard matters
        // when fork has failed or endedBy has already collected the child.
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    pid_t pid() const { return pid_; }
    // The signal that ended it, or 0 while it runs.
    int endedBy() {
        int status = 0;
        // WNOHANG makes this a look, not a wait: waitpid gives 0 while the child runs. Once the
        // child has ended this call collects it, and its pid may then be handed to another
        // process, so pid_ is cleared. An ordinary exit gives -1, which equals no signal.
        if (::waitpid(pid_, &status, WNOHANG) != pid_)
            return 0;
        pid_ = -1;
        return WIFSIGNALED(status) ? WTERMSIG(status) : -1;
    }

private:
    pid_t pid_ = -1;
};

// Two computers over one relay: a is Ann's and sends, b is Bob's and receives. They share the pair
// ID, the key and one model, and each has a folder and a secret store of its own. SetUp writes
// what the services read, a test adds its own files or live session, startServices builds the
// services, and pumpUntil makes time pass.
class RelayTransfers : public fixtures::AppModelFixture {
protected:
    // One computer. The keychain writes to the same secret store that the service is given, which
    // is how the refresh token and the pair key reach it. service is null until startServices, so
    // mac may be called just after that; it gives the first pairing in the service's list.
    struct Side {
        std::string name;
        std::string deviceID;
        std::shared_ptr<testing::FakeSecretStore> secrets = std::make_shared<testing::FakeSecretStore>();
        std::unique_ptr<relay::RelayKeychain> keychain;
        fs::path folder;
        std::unique_ptr<RelayService> service;

        relay::PairedMac mac() const { return service->paired().at(0); }
    };

    void SetUp() override {
        ASSERT_GT(relay.start(), 0);
        pairID = makeUUID();
        key = relay::SymmetricKey(relay::RelayCrypto::newSecret().value());
        a.name = "Ann's Mac";
        b.name = "Bob's Mac";
        for (Side* side : {&a, &b}) {
            // What signing in and pairing would have left behind is written by hand: the refresh
            // token here, the pair row and both paired-macs files below.
            auto user = relay.signUp();
            side->deviceID = user["user"].get<std::string>();
            side->keychain = std::make_unique<relay::RelayKeychain>(*side->secrets);
            ASSERT_TRUE(side->keychain->write(relay::refreshTokenAccount, user["refresh_token"].get<std::string>()));
            side->folder = home.path() / (side == &a ? "side-a" : "side-b");
            fs::create_directories(side->folder);
        }
        relay.plantRow("pairs", Json{{"id", pairID},
                                     {"device_a", a.deviceID},
                                     {"device_b", b.deviceID},
                                     {"created_at", "2026-12-26T10:00:00Z"},
                                     {"revoked_at", nullptr}});
        // The permission goes one way: Ann's file lets Bob bring sessions from her, Bob's doesn't
        // let her bring his.
        pairUp(a, b, true);
        pairUp(b, a, false);

        // The receiving account "work", Claude Code only.
        work.name = "work";
        work.code = profiles::ClaudeProfile::Code{.configDir = (home.path() / ".claude-work").string(),
                                                  .aliasName = "claude-work",
                                                  .shell = "zsh",
                                                  .rcPath = (home.path() / ".zshrc").string(),
                                                  .ghConfigDir = std::nullopt};
        fs::create_directories(work.code->configDir);
        ASSERT_TRUE(profiles::ProfileRegistry::modify([&](std::vector<OrderedJson>& entries) {
                        entries.push_back(profiles::ProfileRegistry::encode(work));
                    }).ok());

        // The session: a plain project folder and its transcript in the default account.
        project = home.path() / "code" / "app";
        fs::create_directories(project);
        testing::spit(project / "main.c", "int main(void) { return 0; }\n");
        const fs::path configDir = home.path() / ".claude";
        // The project's path stands twice: encoded in this folder's name and as cwd inside the
        // transcript, where the first test later looks for the destination path instead.
        history = configDir / "projects" / relay::SessionPackage::encodeProjectFolder(project.string()) /
                  (std::string(sessionID) + ".jsonl");
        fs::create_directories(history.parent_path());
        testing::spit(history,
                      Json{{"type", "user"}, {"cwd", project.string()}, {"sessionId", sessionID}}.dump() + "\n");
        model = makeModel();
        refresh(*model);
    }

    void pairUp(Side& side, const Side& other, bool allowOther) {
        relay::PairedMac mac;
        mac.pairId = pairID;
        mac.peerId = other.deviceID;
        mac.peerName = other.name;
        mac.allowPeerToBring = allowOther;
        mac.pairedAt = fromEpochSeconds(1'800'000'000.0);
        relay::PairedMacsStore::add(side.folder / "paired-macs.json", *side.keychain, mac, key);
    }

    // Builds the services once every file is in place.
    void startServices(bool startA = true, bool startB = true) {
        // Both services are built whatever the arguments say, because tests read lists from a side
        // that isn't running. Calling this again replaces both, which is how tests restart the
        // program; what a new service remembers comes from its folders and secrets. The paired
        // list is already there before start, so the file is read while building, and changes to
        // it must come first.
        for (Side* side : {&a, &b}) {
            RelayService::Services s;
            s.scheduler = scheduler;
            s.secrets = side->secrets;
            s.pairedMacsFile = side->folder / "paired-macs.json";
            s.transfersFolder = side->folder / "transfers";
            s.supportFolder = side->folder / "support";
            s.computerName = side->name;
            s.baseURL = relay.baseURL();
            s.anonKey = relay.anonKey();
            s.appVersion = "1.0";
            // The program's own signalling code, not a fake: with stopOriginal a matching live pid
            // really gets a signal, so tests name either a Sleeper or a pid no process has.
            s.signalIfSame = Composition::signalIfSame;
            side->service = std::make_unique<RelayService>(s);
            side->service->setModel(model.get());
            ASSERT_FALSE(side->service->paired().empty());
        }
        if (startA)
            a.service->start();
        if (startB)
            b.service->start();
    }

    // Runs the scheduler, a second at a time, until `done` holds; false after `seconds`.
    bool pumpUntil(const std::function<bool()>& done, int seconds = 120) {
        // The time is the scheduler's, so twenty minutes pass in a moment. Due work runs first,
        // then the condition is checked, then the clock moves; the last run after the loop lets
        // work due at the final second count. A condition that is always false, as in several
        // tests, just lets the given number of seconds go by, to show that nothing happens in
        // them.
        for (int i = 0; i < seconds; ++i) {
            scheduler->runBackground();
            if (done())
                return true;
            scheduler->advance(Seconds(1));
        }
        scheduler->runBackground();
        return done();
    }

    void publishLive(std::int32_t pid, const std::string& status) {
        // The snapshot holds just this session. Publishing again with another status is how a test
        // turns it from busy to idle.
        messaging::TrellSnapshot snapshot;
        messaging::SessionRecord record;
        record.accountID = (home.path() / ".claude" / "sessions").string();
        record.pid = pid;
        record.name = "worker";
        record.sessionId = sessionID;
        record.status = status;
        record.cwd = project.string();
        snapshot.sessions.push_back(record);
        publish(snapshot);
    }

    // A registry entry for the live session, naming `pid` with `procStart`.
    void writeEntry(std::int32_t pid, std::uint64_t procStart) {
        const fs::path dir = home.path() / ".claude" / "sessions";
        fs::create_directories(dir);
        // The stop is sent when the start time here matches that of the running process. The pid
        // alone isn't enough, since the system reuses pids.
        ASSERT_TRUE(messaging::Registry::writeEntry(dir, "worker", pid, sessionID, std::to_string(procStart),
                                                    fromEpochSeconds(1'800'000'000.0), "", "2.1.0", project.string(),
                                                    "")
                        .ok());
    }

    relay::RemoteSession remote() const {
        relay::RemoteSession session;
        session.cliSessionId = sessionID;
        // The title differs from the live name "worker", so a test can tell which of the two a
        // notification shows.
        session.title = "Fix the build";
        session.cwd = project.string();
        session.profile = "Default";
        session.state = "running";
        return session;
    }

    // A message row from one side to the other, sealed as the sender's service seals it.
    void plantMessage(const Side& from, const Side& to, const RelayMessage& message) {
        // The sender's device ID takes part in the sealing, and open is given it again, so from
        // must be the side the row names as sender.
        auto body = message.sealed(key, from.deviceID);
        ASSERT_TRUE(body.ok());
        relay.plantRow(
            "messages",
            Json{{"pair_id", pairID}, {"recipient", to.deviceID}, {"sender", from.deviceID}, {"body", *body}});
    }

    // The messages posted to a side so far, opened.
    std::vector<RelayMessage> postedTo(const Side& side) {
        std::vector<RelayMessage> out;
        // The log of requests is read, not the table, because a row leaves the table once its
        // recipient has taken it. A message that doesn't open with the pair's key is left out, so
        // counting the result counts readable messages.
        for (const auto& request : relay.requests("POST", "/rest/v1/messages")) {
            auto row = Json::parse(request.body);
            if (row["recipient"] != side.deviceID)
                continue;
            auto message = RelayMessage::open(row["body"].get<std::string>(), key,
                                              side.deviceID == a.deviceID ? b.deviceID : a.deviceID);
            if (message.ok())
                out.push_back(*message);
        }
        return out;
    }

    const RelayService::Transfer* transfer(const std::string& id) const {
        // The pointer leads into b's own list, and the entry changes as the scheduler runs. Tests
        // look the transfer up again after a pump instead of keeping the pointer, since a list
        // that grows may move its entries. An ID that b doesn't list gives null.
        for (const auto& t : b.service->transfers())
            if (t.id == id)
                return &t;
        return nullptr;
    }

    LocalRelay relay;
    std::string pairID;
    relay::SymmetricKey key;
    Side a;
    Side b;
    profiles::ClaudeProfile work;
    fs::path project;
    fs::path history;
    std::unique_ptr<AppModel> model;
};

TEST_F(RelayTransfers, BringsASessionIntoTheAccountAskedForAndStopsItThere) {
    Sleeper claude;
    auto start = platform::processStartTicks(claude.pid());
    ASSERT_TRUE(start);
    writeEntry(claude.pid(), *start);
    publishLive(claude.pid(), "idle");
    // A stored record that is not all strings is started afresh with the received session.
    ASSERT_TRUE(defaults->set("movedSessions", Json{{"other", 5}}).ok());
    startServices();

    const fs::path dest = home.path() / "received" / "app";
    // bring returns at once with the transfer's ID, and the entry is already listed with a line to
    // show before any time passes. The answer and the work that follows it come in the pumps.
    const std::string id = b.service->bring(
        remote(), b.mac(),
        {.includeProject = true, .includeSecrets = false, .stopOriginal = true, .dest = dest.string()}, work);
    ASSERT_TRUE(relay::TransferPieces::isTransferID(id));
    ASSERT_NE(transfer(id), nullptr);
    EXPECT_EQ(transfer(id)->current, "Asking Ann's Mac\u2026");

    ASSERT_TRUE(pumpUntil([&] { return transfer(id)->finished; })) << transfer(id)->current.value_or("");
    const auto& t = *transfer(id);
    EXPECT_EQ(t.error, std::nullopt);
    // The steps stand in the order the work was done: stop the session, pack, download, unpack,
    // register. The original has to stop before packing, or lines it wrote later would be missing
    // from the copy. WORK in the last one is the account's name in capitals.
    ASSERT_EQ(t.steps.size(), 5u) << ::testing::PrintToString(t.steps);
    EXPECT_EQ(t.steps[0], "Ann's Mac: stopped it there");
    EXPECT_TRUE(t.steps[1].starts_with("Packed and locked: ")) << t.steps[1];
    EXPECT_TRUE(t.steps[1].ends_with(" in 1 piece")) << t.steps[1];
    EXPECT_TRUE(t.steps[2].starts_with("Received ")) << t.steps[2];
    EXPECT_TRUE(t.steps[2].ends_with(", unlocked")) << t.steps[2];
    EXPECT_TRUE(t.steps[3].starts_with("Project in ")) << t.steps[3];
    EXPECT_EQ(t.steps[4], "Opened in Terminal as WORK");
    EXPECT_EQ(t.current, std::nullopt);
    EXPECT_EQ(t.fraction, std::nullopt);

    EXPECT_EQ(claude.endedBy(), SIGTERM) << "the session that ran there was stopped";
    EXPECT_EQ(testing::slurp(dest / "main.c"), "int main(void) { return 0; }\n");
    auto filed = sessions::SessionMover::historyFile(sessionID, work.code->configDir);
    ASSERT_TRUE(filed);
    EXPECT_NE(testing::slurp(*filed).find(dest.string()), std::string::npos) << "paths rewritten";
    EXPECT_EQ(defaults->raw("movedSessions"), (Json{{sessionID, "Ann's Mac"}}));

    // The sender removes its pieces once the receipt arrives; its package file is gone too.
    ASSERT_TRUE(pumpUntil([&] { return relay.objects().empty(); }, 20));
    // The transfer was finished on Bob's side before Ann's had acted on the receipt, so the pump
    // above gives the removal time of its own.
    EXPECT_TRUE(fs::is_empty(a.folder / "transfers"));
    EXPECT_FALSE(fs::exists(b.folder / "transfers" / ("in-" + id + ".tar.gz")));
    EXPECT_EQ(testing::fileMode(a.folder / "support" / "relay-transfers.json"), 0600u);

    std::vector<std::string> titles;
    for (const auto& n : notifier->posted)
        titles.push_back(n.title);
    // The title is the live session's name, as this computer lists it.
    EXPECT_NE(std::find(titles.begin(), titles.end(), "\"worker\" is going to Bob's Mac"), titles.end());
    EXPECT_NE(std::find(titles.begin(), titles.end(), "\"worker\" is here"), titles.end());
}

TEST_F(RelayTransfers, AStalePidGetsNoSignal) {
    // The snapshot names a pid that now belongs to an unrelated process: its entry's start time is
    // not that process's.
    Sleeper unrelated;
    auto start = platform::processStartTicks(unrelated.pid());
    ASSERT_TRUE(start);
    // One tick off is enough: the pid exists, yet the start times differ, so it counts as another
    // process.
    writeEntry(unrelated.pid(), *start + 1);
    publishLive(unrelated.pid(), "idle");
    startServices();
    const std::string id = b.service->bring(
        remote(), b.mac(),
        {.includeProject = false, .includeSecrets = false, .stopOriginal = true, .dest = (home.path() / "d").string()},
        work);
    ASSERT_TRUE(pumpUntil([&] { return transfer(id)->finished; }));
    EXPECT_EQ(transfer(id)->error, std::nullopt);
    // The step reads the same as after a real stop, so it can't tell the two cases apart; endedBy
    // is what shows that no signal went out.
    EXPECT_EQ(transfer(id)->steps.at(0), "Ann's Mac: stopped it there");
    EXPECT_EQ(unrelated.endedBy(), 0) << "still running";
}

TEST_F(RelayTransfers, ARepeatedBringIsNotAnswered) {
    publishLive(::getpid() + 100000, "idle"); // a pid no process has: never signalled
    startServices();
    const std::string id = b.service->bring(
        remote(), b.mac(),
        {.includeProject = false, .includeSecrets = false, .stopOriginal = false, .dest = (home.path() / "d").string()},
        work);
    ASSERT_TRUE(pumpUntil([&] { return transfer(id)->finished; }));
    ASSERT_EQ(transfer(id)->error, std::nullopt);
    const auto answered = postedTo(b).size();
    const auto uploads = relay.requests("POST", "/storage/v1/object/transfers/" + pairID + "/" + id + "/0").size();

    // The relay hands the same sealed request out again, now and after a restart of the sender.
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        if (run == 1) {
            a.service.reset();
            startServices(true, true);
        }
        // The sealed body is planted again byte for byte, so it opens like the first one; the
        // transfer ID inside is what gives it away.
        auto posted = relay.requests("POST", "/rest/v1/messages");
        for (const auto& request : posted) {
            auto row = Json::parse(request.body);
            if (row["recipient"] == a.deviceID &&
                RelayMessage::open(row["body"].get<std::string>(), key, b.deviceID)->kind == Kind::bring)
                relay.plantRow("messages", Json{{"pair_id", pairID},
                                                {"recipient", a.deviceID},
                                                {"sender", b.deviceID},
                                                {"body", row["body"]}});
        }
        pumpUntil([] { return false; }, 20);
        EXPECT_EQ(postedTo(b).size(), answered) << "no answer to a repeat";
        EXPECT_EQ(relay.requests("POST", "/storage/v1/object/transfers/" + pairID + "/" + id + "/0").size(), uploads);
    }
}

TEST_F(RelayTransfers, TransferIDsThatAreNoLowerCaseUUIDAreDropped) {
    startServices();
    // A transfer ID becomes part of file and object names, such as the "in-" package file, so
    // nothing but the form isTransferID accepts may get through. A path that climbs, capital
    // letters and a short text stand for the ways to be wrong; the middle one would be accepted in
    // lower case.
    for (std::string bad : {"../../etc", "5A6B7C8D-1E2F-4A3B-9C4D-5E6F7A8B9C0D", "x"}) {
        SCOPED_TRACE(bad);
        RelayMessage bring(Kind::bring);
        bring.transfer = bad;
        bring.session = sessionID;
        plantMessage(b, a, bring);
        RelayMessage received(Kind::received);
        received.transfer = bad;
        plantMessage(b, a, received);
    }
    pumpUntil([] { return false; }, 15);
    EXPECT_TRUE(postedTo(b).empty());
    EXPECT_TRUE(relay.requests("DELETE", "/storage/v1/object/transfers").empty());
    EXPECT_FALSE(fs::exists(a.folder / "support" / "relay-transfers.json"));
}

TEST_F(RelayTransfers, RefusalsAndMissingSessionsAnswerWithTheirSentences) {
    startServices();
    // Bob's side may not bring from Ann's: Ann's file says so.
    b.service.reset();
    a.service.reset();
    {
        // The services are gone while the file is edited, because they read it when built; the
        // startServices below then sees the change.
        auto macs = relay::PairedMacsStore::load(a.folder / "paired-macs.json");
        macs.at(0).allowPeerToBring = false;
        relay::PairedMacsStore::save(a.folder / "paired-macs.json", macs);
    }
    startServices();
    const std::string refused = b.service->bring(
        remote(), b.mac(), {.includeProject = true, .includeSecrets = false, .stopOriginal = true, .dest = "/tmp/x"},
        work);
    ASSERT_TRUE(pumpUntil([&] { return transfer(refused)->finished; }));
    EXPECT_EQ(transfer(refused)->error, "Ann's Mac doesn't let Bob's Mac bring sessions without asking. Turn it on "
                                        "there in Settings → Paired Macs.");

    a.service->setAllowPeerToBring(a.mac(), true);
    auto other = remote();
    other.cliSessionId = "00000000-0000-4000-8000-000000000000";
    const std::string gone = b.service->bring(
        other, b.mac(), {.includeProject = true, .includeSecrets = false, .stopOriginal = true, .dest = "/tmp/x"},
        work);
    ASSERT_TRUE(pumpUntil([&] { return transfer(gone)->finished; }));
    EXPECT_EQ(transfer(gone)->error, "That session isn't on Ann's Mac any more.");
}

TEST_F(RelayTransfers, TheReceiptRemovesEveryPieceKeptOrTheDefaultSixtyFour) {
    const std::string known = makeUUID();
    const std::string unknown = makeUUID();
    // The sender recorded 70 pieces for `known` (a package of 280 MiB); `unknown` it never sent.
    fs::create_directories(a.folder / "support");
    testing::spit(a.folder / "support" / "relay-transfers.json",
                  Json{{known, {{"pair", pairID}, {"handledAt", "2026-12-26T10:00:00Z"}, {"pieces", 70}}}}.dump());
    // Both transfers get 70 pieces, 140 objects together. For known the saved count of 70 is used
    // and they all go; for unknown the default of 64 removes 0 to 63 and leaves 64 to 69, the 6
    // objects the test waits for.
    for (const auto& id : {known, unknown})
        for (int i = 0; i < 70; ++i)
            relay.plantObject(relay::TransferPieces::objectName(pairID, id, i), "sealed");
    startServices();
    for (const auto& id : {known, unknown}) {
        RelayMessage received(Kind::received);
        received.transfer = id;
        plantMessage(b, a, received);
    }
    ASSERT_TRUE(pumpUntil([&] { return relay.objects().size() == 6; }, 20)) << relay.objects().size();
    for (int i = 64; i < 70; ++i)
        EXPECT_TRUE(relay.objects().contains(relay::TransferPieces::objectName(pairID, unknown, i)));
    EXPECT_TRUE(postedTo(b).empty()) << "no message answers a receipt";
}

TEST_F(RelayTransfers, ABusySessionIsWaitedForWhileTheLoopKeepsAnnouncing) {
    publishLive(::getpid() + 100000, "busy"); // a pid no process has: never signalled
    startServices();
    const std::string id = b.service->bring(
        remote(), b.mac(),
        {.includeProject = false, .includeSecrets = false, .stopOriginal = false, .dest = (home.path() / "d").string()},
        work);
    ASSERT_TRUE(pumpUntil([&] { return !transfer(id)->steps.empty(); }, 30));
    EXPECT_EQ(transfer(id)->steps, std::vector<std::string>{"Ann's Mac: waiting until it's idle"});
    const auto announcedBefore = relay.requests("POST", "/rest/v1/relay_devices").size();

    // Twenty minutes later it still waits; both sides kept announcing, so each shows the other online.
    pumpUntil([] { return false; }, 1200);
    // The wait is reported once, not each time the session is looked at again.
    EXPECT_EQ(transfer(id)->steps.size(), 1u);
    EXPECT_FALSE(transfer(id)->finished);
    // At least 35 announcements a side in 1200 seconds means one every 34 seconds or so on
    // average. If the waiting lane held up the service's loop, they would stop and each side would
    // seem offline.
    EXPECT_GE(relay.requests("POST", "/rest/v1/relay_devices").size(), announcedBefore + 2 * 35);
    EXPECT_TRUE(b.service->isOnline(b.mac()));
    EXPECT_TRUE(a.service->isOnline(a.mac()));

    // After 360 waits of 5 seconds it is packed anyway, still busy.
    ASSERT_TRUE(pumpUntil([&] { return transfer(id)->finished; }, 700));
    // 360 waits of 5 seconds are 1800 seconds; the 1200 above and up to 700 more give 1900, so the
    // limit falls in this last pump.
    EXPECT_EQ(transfer(id)->error, std::nullopt);
    EXPECT_EQ(transfer(id)->steps.size(), 5u) << ::testing::PrintToString(transfer(id)->steps);
}

// Tests of the receiving side alone. Bob's service really asks, while the test plays Ann's: ready
// plants her message and plantPackage puts her sealed pieces on the relay. For a transfer that is
// to succeed the pieces must be planted before the message, since the message is what starts the
// download.
class ReadyMessages : public RelayTransfers {
protected:
    // A transfer Bob's side asked for, with Ann's side not running: the "ready" comes from the test.
    std::string asked() {
        startServices(false, true);
        return b.service->bring(remote(), b.mac(),
                                {.includeProject = true,
                                 .includeSecrets = false,
                                 .stopOriginal = true,
                                 .dest = (home.path() / "dest").string()},
                                work);
    }
    // The two numbers are passed on unchecked, so that a test can leave them out, make one
    // negative or announce pieces that were never planted.
    void ready(const std::string& id, std::optional<std::int64_t> pieces, std::optional<std::int64_t> size) {
        RelayMessage message(Kind::ready);
        message.transfer = id;
        message.pieces = pieces;
        message.size = size;
        plantMessage(a, b, message);
    }
    // Packs the session (or another one) and plants its sealed pieces for the transfer.
    std::int64_t plantPackage(const std::string& id, const std::string& session) {
        relay::SessionPackage::PackRequest request;
        request.cliSessionId = session;
        request.title = "Fix the build";
        request.history = history;
        request.cwd = project.string();
        request.sourceName = "Ann's Mac";
        request.includeProject = true;
        request.into = home.path() / "pack";
        fs::create_directories(request.into);
        // The transcript is copied under the other session's name, so the package is sound in
        // itself and differs from the expected one just in whose session it holds.
        if (session != sessionID) {
            request.history = history.parent_path() / (session + ".jsonl");
            fs::copy_file(history, request.history);
        }
        auto package = relay::SessionPackage::pack(request);
        EXPECT_TRUE(package.ok()) << (package.ok() ? "" : package.error().message);
        auto reader = relay::SessionPackage::PieceReader::open(*package);
        for (std::uint64_t i = 0; i < reader->count(); ++i) {
            // Each piece is sealed with a context made from the transfer's ID and the piece's
            // index. The receiver has to open it with the same context, so a piece put under
            // another index or transfer doesn't open.
            auto sealed = relay::RelayCrypto::seal(*reader->piece(i), key,
                                                   relay::TransferPieces::context(id, static_cast<std::int64_t>(i)));
            relay.plantObject(relay::TransferPieces::objectName(pairID, id, static_cast<std::int64_t>(i)), *sealed);
        }
        return static_cast<std::int64_t>(reader->size());
    }
};

TEST_F(ReadyMessages, WithoutPiecesTheEmptyPackageFailsToUnpackAndTheSenderHears) {
    const std::string id = asked();
    // With no count the receiver takes the package as having no pieces: the download succeeds with
    // nothing, and unpacking is what fails.
    ready(id, std::nullopt, std::nullopt);
    ASSERT_TRUE(pumpUntil([&] { return transfer(id)->finished; }, 20));
    const auto& t = *transfer(id);
    EXPECT_EQ(t.steps, std::vector<std::string>{"Received Zero KB, unlocked"});
    ASSERT_TRUE(t.error);
    auto failed = postedTo(a);
    ASSERT_FALSE(failed.empty());
    // An unpacking error is told to the sender; the download errors in the next test are not.
    EXPECT_EQ(failed.back().kind, Kind::failed);
    EXPECT_EQ(failed.back().text, "Unpacking failed on Bob's Mac: " + *t.error);
}

TEST_F(ReadyMessages, ANegativeCountOrAMissingPieceFailsAsADownloadAndKeepsTheTransferOpen) {
    const std::string negative = asked();
    ready(negative, -3, 100);
    ASSERT_TRUE(pumpUntil([&] { return transfer(negative)->finished; }, 20));
    EXPECT_EQ(transfer(negative)->error, "Download failed: The relay sent something unexpected.");

    const std::string missing = b.service->bring(remote(), b.mac(),
                                                 {.includeProject = true,
                                                  .includeSecrets = false,
                                                  .stopOriginal = true,
                                                  .dest = (home.path() / "dest").string()},
                                                 work);
    // One piece is announced and none planted, so the request for it comes back as not found. With
    // a size of 0 there is nothing to divide the received bytes by, hence no fraction at all.
    ready(missing, 1, 0);
    ASSERT_TRUE(pumpUntil([&] { return transfer(missing)->finished; }, 20));
    EXPECT_EQ(transfer(missing)->error, "Download failed: Not found on the relay.");
    EXPECT_EQ(transfer(missing)->fraction, std::nullopt) << "a size of 0 shows no fraction";

    // A count past any package's budget is never downloaded.
    const std::string huge = b.service->bring(remote(), b.mac(),
                                              {.includeProject = true,
                                               .includeSecrets = false,
                                               .stopOriginal = true,
                                               .dest = (home.path() / "dest").string()},
                                              work);
    // 100,000 pieces of 4 MiB are about 419 GB, far over the limit, which is 64 GiB written in
    // decimal. The size fits the count, so the limit is what stops it, and no request for piece 0
    // goes out.
    ready(huge, 100'000, 100'000ll * 4'194'304);
    ASSERT_TRUE(pumpUntil([&] { return transfer(huge)->finished; }, 20));
    EXPECT_EQ(transfer(huge)->error, "Download failed: The package is larger than 68.72 GB.");
    EXPECT_TRUE(relay.requests("GET", "/storage/v1/object/transfers/" + pairID + "/" + huge + "/0").empty());

    // Neither told the sender anything, and both transfers may still be sent: a later "ready" works.
    for (const auto& m : postedTo(a))
        EXPECT_NE(m.kind, Kind::failed);
    // The transfer that failed for want of its piece gets it now. Its entry already says finished,
    // so the test watches for the transcript to arrive in "work" instead.
    const auto size = plantPackage(missing, sessionID);
    ready(missing, 1, size);
    ASSERT_TRUE(pumpUntil(
        [&] { return sessions::SessionMover::historyFile(sessionID, work.code->configDir).has_value(); }, 20));
    EXPECT_TRUE(transfer(missing)->finished);
}

TEST_F(ReadyMessages, APackageOfAnotherSessionIsRefused) {
    const std::string id = asked();
    // The transfer, the key and the pieces are right; the session inside is not the one Bob asked
    // for. It is refused before anything is placed, so neither the folder nor the transcript is
    // there afterwards.
    const auto size = plantPackage(id, "11111111-2222-4333-8444-555555555555");
    ready(id, 1, size);
    ASSERT_TRUE(pumpUntil([&] { return transfer(id)->finished; }, 20));
    EXPECT_EQ(transfer(id)->error, "The package holds another session than the one asked for.");
    EXPECT_FALSE(fs::exists(home.path() / "dest"));
    EXPECT_FALSE(sessions::SessionMover::historyFile("11111111-2222-4333-8444-555555555555", work.code->configDir));
}

TEST_F(ReadyMessages, AReadyFromAnotherPairedComputerIsIgnored) {
    // Carol's computer is paired with Bob's too, under a pair of its own.
    auto carol = relay.signUp();
    const std::string carolID = carol["user"].get<std::string>();
    const std::string otherPair = makeUUID();
    relay.plantRow("pairs", Json{{"id", otherPair},
                                 {"device_a", carolID},
                                 {"device_b", b.deviceID},
                                 {"created_at", "2026-12-26T10:00:00Z"},
                                 {"revoked_at", nullptr}});
    relay::PairedMac mac;
    mac.pairId = otherPair;
    mac.peerId = carolID;
    mac.peerName = "Carol's Mac";
    mac.pairedAt = fromEpochSeconds(1'800'000'000.0);
    // Added before asked builds the service, which reads the file then. Ann's entry stays first,
    // so b.mac() is still her computer. The same key serves both pairs here, so Carol's message
    // opens and the pair is the one thing wrong with it.
    relay::PairedMacsStore::add(b.folder / "paired-macs.json", *b.keychain, mac, key);

    const std::string id = asked();
    ASSERT_EQ(b.service->paired().size(), 2u);
    const auto size = plantPackage(id, sessionID);
    // Ann's sealed piece is copied under Carol's pair too. Were her message followed, there would
    // be a piece to fetch, so the absence of a request can't be put down to a missing one.
    relay.plantObject(relay::TransferPieces::objectName(otherPair, id, 0),
                      relay.objects().at(relay::TransferPieces::objectName(pairID, id, 0)));
    RelayMessage message(Kind::ready);
    message.transfer = id;
    message.pieces = 1;
    message.size = size;
    auto body = message.sealed(key, carolID);
    ASSERT_TRUE(body.ok());
    relay.plantRow("messages",
                   Json{{"pair_id", otherPair}, {"recipient", b.deviceID}, {"sender", carolID}, {"body", *body}});
    pumpUntil([] { return false; }, 15);
    EXPECT_FALSE(transfer(id)->finished);
    EXPECT_EQ(transfer(id)->current, "Asking Ann's Mac\u2026");
    EXPECT_TRUE(relay.requests("GET", "/storage/v1/object/transfers/" + otherPair + "/" + id + "/0").empty());
}

TEST_F(ReadyMessages, QuickKindsChangeTheRecordsTheyName) {
    const std::string id = asked();
    auto other = makeUUID();
    RelayMessage progress(Kind::progress);
    progress.transfer = id;
    progress.text = "Ann's Mac: waiting until it's idle";
    plantMessage(a, b, progress);
    // The same text under an ID Bob never asked for: it must not add a second step to the real
    // transfer.
    RelayMessage stray = progress;
    stray.transfer = other;
    plantMessage(a, b, stray);
    RelayMessage sessions(Kind::sessions);
    sessions.items = std::vector<relay::RemoteSession>{remote()};
    plantMessage(a, b, sessions);
    RelayMessage info(Kind::infoReply);
    info.session = sessionID;
    info.project = OrderedJson{{"isGit", false}};
    info.tokens = 1234;
    plantMessage(a, b, info);
    // The tokens come with the last of the four messages, so once they show, the earlier ones have
    // been handled too, in the order they were planted.
    ASSERT_TRUE(pumpUntil([&] { return b.service->remoteTokens().contains(sessionID); }, 20));
    EXPECT_EQ(transfer(id)->steps, std::vector<std::string>{"Ann's Mac: waiting until it's idle"});
    EXPECT_EQ(b.service->remoteSessions().at(pairID).size(), 1u);

    // Without items the list empties; without tokens and project the entries go.
    plantMessage(a, b, RelayMessage(Kind::sessions));
    // The reply is the latest word on the session: fields it lacks erase those known before,
    // instead of leaving old numbers standing.
    RelayMessage bare(Kind::infoReply);
    bare.session = sessionID;
    plantMessage(a, b, bare);
    RelayMessage failed(Kind::failed);
    failed.transfer = id;
    plantMessage(a, b, failed);
    ASSERT_TRUE(pumpUntil([&] { return transfer(id)->finished; }, 20));
    EXPECT_EQ(transfer(id)->error, "It failed on Ann's Mac.");
    EXPECT_TRUE(b.service->remoteSessions().at(pairID).empty());
    EXPECT_FALSE(b.service->remoteTokens().contains(sessionID));
    EXPECT_FALSE(b.service->remoteInfo().contains(sessionID));

    // A second "failed" overwrites the text and keeps it finished.
    failed.text = "Packing failed on Ann's Mac: no room";
    plantMessage(a, b, failed);
    ASSERT_TRUE(pumpUntil([&] { return transfer(id)->error == failed.text; }, 20));
    EXPECT_TRUE(transfer(id)->finished);
}

// --- A hostile paired computer: the other side speaking with its stored token and pair key ---

TEST_F(RelayTransfers, AFloodOfRowsIsHandledOneRowAtATimeFromTheEventLoop) {
    startServices(true, false);
    // Rows of a pair nobody has end at once; nested, ten thousand of them overflowed the stack.
    for (int i = 0; i < 10'000; ++i)
        relay.plantRow("messages", Json{{"pair_id", "no-such-pair"},
                                        {"recipient", a.deviceID},
                                        {"sender", b.deviceID},
                                        {"body", "sealed " + std::to_string(i)}});
    // Planted after the 10,000 rows, so its answer shows that the flood was worked through. At a
    // hundred rows a fetch that takes at least 101 fetches, and the pump below allows 800 seconds
    // for them.
    RelayMessage list(Kind::list);
    plantMessage(b, a, list);
    auto waiting = [&] {
        const auto rows = relay.rows("messages");
        return std::count_if(rows.begin(), rows.end(), [&](const Json& row) { return row["recipient"] == a.deviceID; });
    };
    ASSERT_TRUE(pumpUntil([&] { return waiting() == 0; }, 800)) << waiting() << " rows left";
    // Each fetch took at most a hundred rows, and the paired computer's own message still got its answer.
    for (const auto& get : relay.requests("GET", "/rest/v1/messages"))
        EXPECT_NE(get.query.find("limit=100"), std::string::npos) << get.query;
    ASSERT_TRUE(pumpUntil([&] { return !postedTo(b).empty(); }, 20));
    EXPECT_EQ(postedTo(b).back().kind, Kind::sessions);
}

TEST_F(RelayTransfers, APeerKeepsOnlyAFewJobsWaitingOnALane) {
    publishLive(::getpid() + 100000, "busy"); // holds the sending lane while it waits
    startServices();
    const std::string id = b.service->bring(
        remote(), b.mac(),
        {.includeProject = false, .includeSecrets = false, .stopOriginal = false, .dest = (home.path() / "d").string()},
        work);
    ASSERT_TRUE(pumpUntil([&] { return !transfer(id)->steps.empty(); }, 30));
    // Three hundred receipts queue behind the waiting send.
    relay.clearLog();
    for (int i = 0; i < 300; ++i) {
        RelayMessage received(Kind::received);
        received.transfer = makeUUID();
        plantMessage(b, a, received);
    }
    // The rows leave the relay while the lane is still held, so the receipts are read and then
    // queued or dropped without waiting for the send.
    pumpUntil([&] { return relay.rows("messages").empty(); }, 60);
    publishLive(::getpid() + 100000, "idle");
    ASSERT_TRUE(pumpUntil([&] { return transfer(id)->finished; }, 120));
    pumpUntil([] { return false; }, 30);
    const auto removals = relay.requests("DELETE", "/storage/v1/object/transfers").size();
    // A receipt that runs makes one delete request here, so the count shows how many of the 300
    // were kept.
    EXPECT_LE(removals, 17u) << removals; // sixteen waiting, then the real receipt
    EXPECT_GE(removals, 1u);
}

TEST_F(ReadyMessages, ProgressFromThePeerIsKeptShortAndFew) {
    const std::string id = asked();
    for (int i = 0; i < 100; ++i) {
        RelayMessage progress(Kind::progress);
        progress.transfer = id;
        progress.text = std::to_string(i) + std::string(100'000, 'x');
        plantMessage(a, b, progress);
    }
    RelayMessage failed(Kind::failed);
    failed.transfer = id;
    failed.text = std::string(100'000, 'f');
    plantMessage(a, b, failed);
    ASSERT_TRUE(pumpUntil([&] { return transfer(id)->finished; }, 60));
    const auto& t = *transfer(id);
    // Of a hundred messages 32 leave a step, and they are the earliest: the first still begins
    // with 0. The peer can thus make the steps grow to 32 times 303 bytes, about 9.7 KB, where it
    // sent some 10 MB.
    EXPECT_EQ(t.steps.size(), 32u);
    for (const auto& step : t.steps)
        EXPECT_LE(step.size(), 300u + 3u);
    EXPECT_EQ(t.steps.front().substr(0, 2), "0x");
    ASSERT_TRUE(t.error);
    EXPECT_EQ(t.error->size(), 299u + 3u);
}

} // namespace
} // namespace ambervale::app

namespace ambervale::app {
namespace {

TEST_F(RelayTransfers, TheListHoldsEveryLiveSessionThenTheNewestInactiveOnesUpToEighty) {
    // With 30 live sessions the list is filled up to 80 with the 50 newest inactive ones. With 85
    // it holds those 85 and no inactive one, so the limit cuts inactive sessions but never live
    // ones.
    for (int live : {30, 85}) {
        SCOPED_TRACE(live);
        const fs::path folder = home.path() / ".claude" / "projects" / ("-many-" + std::to_string(live));
        messaging::TrellSnapshot snapshot;
        std::vector<sessions::AppSession> records;
        std::vector<std::string> inactiveNewestFirst;
        for (int i = 0; i < 100; ++i) {
            const std::string id = makeUUID();
            const fs::path file = folder / (id + ".jsonl");
            fs::create_directories(folder);
            testing::spit(file, "{}\n");
            // File i is 200 - i hours old, so a higher number is newer: 0 is the oldest and 99, at
            // 101 hours, the newest. The live sessions take the low numbers and thus the oldest
            // files, so a list sorted by file age alone would put them last.
            fs::last_write_time(file, fs::file_time_type::clock::now() - std::chrono::hours(200 - i));
            if (i < live) {
                messaging::SessionRecord record;
                record.accountID = (home.path() / ".claude" / "sessions").string();
                record.pid = 10'000 + i;
                record.name = "live " + std::to_string(i);
                record.sessionId = id;
                record.status = i % 2 ? "busy" : "idle";
                snapshot.sessions.push_back(record);
            } else {
                sessions::AppSession session;
                session.path = (home.path() / ("record-" + id + ".json")).string();
                session.cliSessionId = id;
                session.title = "old " + std::to_string(i);
                session.cwd = project.string();
                records.push_back(session);
                // i goes from old to new, and inserting at the front turns the order round, so
                // index 0 is the newest.
                inactiveNewestFirst.insert(inactiveNewestFirst.begin(), id);
            }
        }
        (*sidebar)["(default)"] = records;
        refresh(*model);
        publish(snapshot);
        startServices(false, false);

        auto listed = a.service->localSessions();
        // The session of the fixture counts among the inactive ones too; it is the oldest.
        const std::size_t expected = live >= 80 ? static_cast<std::size_t>(live) : 80;
        ASSERT_EQ(listed.size(), expected);
        for (int i = 0; i < live; ++i)
            EXPECT_NE(listed[static_cast<std::size_t>(i)].state, "inactive");
        for (std::size_t i = static_cast<std::size_t>(live); i < listed.size(); ++i) {
            EXPECT_EQ(listed[i].state, "inactive");
            EXPECT_EQ(listed[i].cliSessionId, inactiveNewestFirst[i - static_cast<std::size_t>(live)]);
        }
        // Odd numbers are busy, which makes half the live ones, rounded down: 15 of 30 and 42 of
        // 85.
        EXPECT_EQ(std::count_if(listed.begin(), listed.end(), [](const auto& r) { return r.state == "busy"; }),
                  live / 2);
        EXPECT_EQ(listed[0].profile, "Default");
        fs::remove_all(folder);
        a.service.reset();
        b.service.reset();
    }
}

} // namespace
} // namespace ambervale::app
