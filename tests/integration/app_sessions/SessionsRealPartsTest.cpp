// The Sessions page over the real trell and stand-in Claude Code sessions in two accounts: a sender
// the trell refuses is allowed from its row, which writes the sorted list to the trell's
// configuration, and its next message is delivered; switching messaging off from the page stops
// the service and leaves no status line; Code-tab records as Claude desktop keeps them fill the
// "Not running" group.

#include "support/AppModelFixture.h"

#include "../../../tools/fake-claude-peer/FakeClaudePeerProcess.h"
#include "app/shell/Composition.h"
#include "app/widgets/sessions/SessionsPage.h"
#include "app/widgets/shared/ValueText.h"
#include "core/common/FileIO.h"
#include "core/common/Json.h"
#include "core/messaging/ConfigStore.h"
#include "core/messaging/PeerMessage.h"
#include "core/profiles/ProfileRegistry.h"
#include "platform/linux/LinuxProcessTable.h"
#include "support/CodeTabRecords.h"

#include <QCheckBox>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <algorithm>
#include <filesystem>

using namespace ambervale;
using namespace ambervale::app;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
using ambervale::testing::FakeClaudePeer;

namespace {

// Drives the Sessions page over an app model and checks what the page shows, what it saves and
// what reaches the peers. Two tests run the messaging service inside the test process: a click
// goes from the page through the model to the configuration file and the service, and the fake
// peers show the effect on their sockets. The third writes records to disk and publishes a
// snapshot by hand instead. The configuration saved in SetUp has to be in place before a test
// builds its model, and changes that come back from the service are waited for with the event loop
// running.
class SessionsRealPartsTest : public fixtures::AppModelFixture {
protected:
    void SetUp() override {
        socks = home.path() / "socks";
        fs::create_directories(socks);
        // The mode given by create_directories depends on the umask. With umask 022 the folder
        // would be 0755; replace makes it exactly 0700, so group and others lose all access to the
        // sockets.
        fs::permissions(socks, fs::perms::owner_all, fs::perm_options::replace);
        for (const char* name : {"work", "home"})
            fs::create_directories(sessions(name));
        // Loads first and then changes fields, so settings the tests don't name keep their loaded
        // values.
        auto config = messaging::ConfigStore::load();
        config.socketDir = socks.string();
        config.trustedVersions = {"2.1.354"};
        // alpha is not on work's list (zeta is, to show the order it is saved in); beta may send.
        config.accounts = {{sessions("work").string(), "work", {"zeta"}, true},
                           {sessions("home").string(), "home", {"beta"}, true}};
        ASSERT_TRUE(messaging::ConfigStore::save(config).ok());
    }
    fs::path sessions(const std::string& account) const { return home.path() / ("claude-" + account) / "sessions"; }
    // The service runs in this process, so its socket carries the test's own pid: pid 4321 gives
    // socks/4321.sock.
    std::string trellSocket() const { return (socks / (std::to_string(::getpid()) + ".sock")).string(); }

    // Swaps in the real service with the real Linux process table and leaves the fixture's other
    // services as they are. withSystemDefaults runs last, on the finished set.
    std::unique_ptr<AppModel> realModel() {
        auto s = services();
        s.messaging = Composition::trellService(std::make_shared<platform::LinuxProcessTable>());
        return std::make_unique<AppModel>(true, Composition::withSystemDefaults(std::move(s)));
    }
    // Reads the model's snapshot anew on each call, so it can serve as the condition of a
    // qWaitFor.
    static bool lists(const AppModel& model, const std::string& name) {
        const auto& all = model.snapshot().sessions;
        return std::any_of(all.begin(), all.end(), [&](const auto& r) { return r.name == name; });
    }
    // Takes the first account with this label. An account without the key gives an empty list,
    // while an unknown label gives one marker entry such as "(no account work)", so a missing
    // account can't pass for an empty list and shows up by name in the failed comparison.
    static std::vector<std::string> allowedIn(const Json& config, const std::string& label) {
        for (const auto& account : config.at("accounts"))
            if (account.value("label", "") == label)
                return account.value("allowedSessions", std::vector<std::string>{});
        return {"(no account " + label + ")"};
    }
    // Lines that don't parse as a peer message are dropped, so the result can be shorter than
    // count. Callers check the size before they index into it.
    static std::vector<std::string> texts(FakeClaudePeer& peer, std::size_t count) {
        std::vector<std::string> out;
        for (const auto& line : peer.waitForLines(count))
            if (auto message = messaging::PeerMessage::parse(line))
                out.push_back(message->text);
        return out;
    }
    // Gives null when no widget of type W has this object name, which lets tests check absence as
    // well as presence.
    template <typename W = QWidget> static W* child(QWidget& page, const std::string& name) {
        return page.findChild<W*>(QString::fromStdString(name));
    }

    fs::path socks;
};

TEST_F(SessionsRealPartsTest, ARefusedSenderAllowedFromItsRowIsDeliveredNext) {
    auto alpha = FakeClaudePeer::start(
        {.sessionsDir = sessions("work"), .socketPath = (socks / "alpha.sock").string(), .name = "alpha"});
    auto beta = FakeClaudePeer::start(
        {.sessionsDir = sessions("home"), .socketPath = (socks / "beta.sock").string(), .name = "beta"});
    ASSERT_TRUE(alpha && beta);
    auto model = realModel();
    // Both sessions must be in the snapshot before alpha writes, since the message names beta and
    // the row looked up later is alpha's.
    ASSERT_TRUE(QTest::qWaitFor([&] { return lists(*model, "alpha") && lists(*model, "beta"); }, 10000));

    // Not on the list: the trell answers alpha with the refusal and beta gets nothing.
    ASSERT_EQ(alpha->send(trellSocket(),
                          messaging::PeerMessage::envelope(alpha->socketPath(), "alpha", "@beta: hello", std::nullopt)),
              "");
    // The refusal doesn't come back as the result of send, which is empty here; it arrives as a
    // separate line on alpha's own socket, the address given in the envelope.
    const auto refusal = texts(*alpha, 1);
    ASSERT_EQ(refusal.size(), 1u);
    EXPECT_NE(refusal[0].find("is not on the trell's allow list"), std::string::npos) << refusal[0];
    EXPECT_TRUE(beta->waitForLines(0, 200ms).empty());

    SessionsPage page(*model);
    page.show();
    const auto& all = model->snapshot().sessions;
    // Row widgets are named after the record's id, not the session's name, so the record is looked
    // up first.
    const auto found = std::find_if(all.begin(), all.end(), [](const auto& r) { return r.name == "alpha"; });
    ASSERT_NE(found, all.end());
    QWidget* row = child(page, "sessions.running." + found->id());
    ASSERT_TRUE(row);
    auto* may = row->findChild<QCheckBox*>("may");
    ASSERT_TRUE(may);
    EXPECT_FALSE(may->isChecked());
    may->click();
    EXPECT_TRUE(may->isChecked());
    // Read straight after the click with no wait, so the save has to be complete when the click
    // handler returns.
    const auto saved = parseJson(ambervale::testing::slurp(messaging::ConfigStore::file()));
    ASSERT_TRUE(saved.ok());
    // Adding alpha at the end would give zeta, alpha; the expected order shows that the list is
    // sorted when saved.
    EXPECT_EQ(allowedIn(*saved, "work"), (std::vector<std::string>{"alpha", "zeta"}));
    EXPECT_EQ(allowedIn(*saved, "home"), std::vector<std::string>{"beta"});

    // The running service takes the new list: alpha's next message reaches beta.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            (void)alpha->send(trellSocket(), messaging::PeerMessage::envelope(alpha->socketPath(), "alpha",
                                                                              "@beta: hello again", std::nullopt));
            // Each try sends a new message, because one refused before the service took the new
            // list is not sent again. The 300 ms wait paces the tries, and qWaitFor handles events
            // between them.
            return !beta->waitForLines(1, 300ms).empty();
        },
        10000));
    const auto delivered = texts(*beta, 1);
    // Several tries may have been delivered by now, so the test asks for at least one message and
    // looks only at the first.
    ASSERT_FALSE(delivered.empty());
    EXPECT_NE(delivered[0].find("hello again"), std::string::npos) << delivered[0];
    // rfind with position 0 gives 0 only if the text starts with this prefix. The bracket is left
    // open, so what follows the name isn't checked.
    EXPECT_EQ(delivered[0].rfind("[from \"alpha\"", 0), 0u) << delivered[0];
}

TEST_F(SessionsRealPartsTest, MessagingSwitchedOffFromThePageStopsTheService) {
    auto beta = FakeClaudePeer::start(
        {.sessionsDir = sessions("home"), .socketPath = (socks / "beta.sock").string(), .name = "beta"});
    ASSERT_TRUE(beta);
    auto model = realModel();
    ASSERT_TRUE(QTest::qWaitFor([&] { return lists(*model, "beta"); }, 10000));
    SessionsPage page(*model);
    page.show();
    auto* toggle = child<QCheckBox>(page, "sessions.messaging");
    // The switch must start out on, otherwise the click would turn messaging on.
    ASSERT_TRUE(toggle && toggle->isChecked());
    toggle->click();
    EXPECT_FALSE(messaging::ConfigStore::load().enabled);
    const auto saved = parseJson(ambervale::testing::slurp(messaging::ConfigStore::file()));
    ASSERT_TRUE(saved.ok());
    // The fallback is true, so a file without the key fails here: the off state has to be written
    // out.
    EXPECT_EQ(saved->value("enabled", true), false);
    // The file changes within the click, but the disabled status reaches the model later through a
    // snapshot, so it is waited for before the status line and socket are checked.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return model->snapshot().status.kind() == messaging::TrellStatus::Case::disabled; }, 10000));
    EXPECT_TRUE(child(page, "sessions.status")->isHidden());
    EXPECT_FALSE(fs::exists(trellSocket())) << "the service no longer listens";
}

// Work's Claude desktop keeps three Code-tab records: one continues the session that runs now, one is
// a scheduled task's run, one is a chat that does not run. Only that last one is listed, under "Not
// running", with its "Open" and its own "May message".
TEST_F(SessionsRealPartsTest, CodeTabRecordsThatDoNotRunAreListedUnderNotRunning) {
    profiles::ClaudeProfile work;
    work.name = "work";
    // The sessions folder's parent, claude-work, is the configuration folder. This ties the
    // profile to the account whose id is claude-work/sessions.
    work.code = profiles::ClaudeProfile::Code{.configDir = sessions("work").parent_path().string(),
                                              .aliasName = "claude-work",
                                              .shell = "bash",
                                              .rcPath = (home.path() / ".bashrc").string(),
                                              .ghConfigDir = std::nullopt};
    work.desktop = profiles::ClaudeProfile::Desktop{.dataDir = (home.path() / "work-data").string(),
                                                    .appPath = (home.path() / "Claude WORK.app").string(),
                                                    .claudeAppPath = "/Applications/Claude.app",
                                                    .color = std::nullopt};
    ASSERT_TRUE(profiles::ProfileRegistry::add(work).ok());
    // Milliseconds since the epoch, so the chat record below is one minute old (60'000) and the
    // task record two (120'000).
    const long long now =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    const auto live = ambervale::testing::codeTabRecord(work, "s-live", true, now);
    const auto chat = ambervale::testing::codeTabRecord(work, "s-chat", true, now - 60'000);
    const fs::path task =
        fs::path(work.desktop->dataDir) / "claude-code-sessions" / "acct" / "org" / "local_s-task.json";
    // Written by hand because this record needs a scheduledTaskId, the field that marks it as a
    // task's run.
    ambervale::testing::spit(task, Json{{"sessionId", "local_s-task"},
                                        {"cliSessionId", "s-task"},
                                        {"recordKind", "ccd"},
                                        {"cwd", "/work/app"},
                                        {"title", "Nightly check"},
                                        {"scheduledTaskId", "task-1"},
                                        {"lastActivityAt", now - 120'000}}
                                       .dump());

    auto s = services();
    s.appSessions = nullptr; // the records on disk, read as the program reads them
    auto model = std::make_unique<AppModel>(false, Composition::withSystemDefaults(std::move(s)));
    refresh(*model);
    messaging::SessionRecord running;
    running.accountID = sessions("work").string();
    running.pid = 4242;
    running.name = "api";
    // The same id as the live record's, which is how that record counts as running although
    // nothing else links the two.
    running.sessionId = "s-live";
    messaging::TrellSnapshot snapshot;
    snapshot.status = messaging::TrellStatus::running();
    snapshot.sessions = {running};
    publish(snapshot);

    SessionsPage page(*model);
    page.show();
    QWidget* section = child(page, "sessions.account." + sessions("work").string());
    ASSERT_TRUE(section);
    EXPECT_TRUE(child(page, "sessions.running." + running.id()));
    // Searched within work's section, so a group of the same name under home can't be picked up.
    auto* group = section->findChild<QToolButton*>("group");
    ASSERT_TRUE(group && !group->isHidden());
    // Three records, less the one that runs and the one from the scheduled task, leave one.
    EXPECT_EQ(group->text(), "Not running (1)");
    group->click();
    QWidget* idle = child(page, "sessions.idle." + chat.sessionId);
    ASSERT_TRUE(idle);
    EXPECT_EQ(idle->findChild<ValueText*>("title")->fullText(), "Session s-chat");
    EXPECT_EQ(idle->findChild<QPushButton*>("open")->accessibleName(), "Open Session s-chat in Claude");
    EXPECT_FALSE(child(page, "sessions.idle." + live.sessionId)) << "it runs: a running row";
    EXPECT_FALSE(child(page, "sessions.idle.local_s-task")) << "a scheduled task's run";
    idle->findChild<QCheckBox*>("may")->click();
    // An idle chat is allowed under its title. The list stays sorted: "S" comes before "z", so the
    // new entry precedes zeta.
    EXPECT_EQ(model->config().account(sessions("work").string())->allowedSessions,
              (std::vector<std::string>{"Session s-chat", "zeta"}));
}

} // namespace
