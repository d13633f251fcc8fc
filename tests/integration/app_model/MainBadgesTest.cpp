// The main window's Sessions badge over the real messaging service: the user writes to a session of
// a second account (a stand-in Claude Code session of its own process), the session answers, the
// reply lands in the inbox and the badge shows it until the inbox is marked read.

#include "support/AppModelFixture.h"

#include "app/shell/Composition.h"
#include "app/widgets/main/MainWindow.h"
#include "core/messaging/PeerMessage.h"
#include "core/profiles/ProfileRegistry.h"
#include "fake-claude-peer/FakeClaudePeerProcess.h"
#include "platform/linux/LinuxProcessTable.h"

#include <QListWidget>
#include <QTest>

using namespace ambervale;
using namespace ambervale::app;
namespace fs = std::filesystem;

namespace {

class MainBadgesTest : public fixtures::AppModelFixture {};

} // namespace

TEST_F(MainBadgesTest, AReplyToTheUserShowsOnTheSessionsBadgeUntilRead) {
    profiles::ClaudeProfile work;
    work.name = "work";
    work.code = profiles::ClaudeProfile::Code{.configDir = (home.path() / ".claude-work").string()};
    ASSERT_TRUE(profiles::ProfileRegistry::add(work).ok());
    for (const fs::path& dir : {home.path() / ".claude" / "sessions", home.path() / ".claude-work" / "sessions"})
        fs::create_directories(dir);
    const fs::path sockets = home.paths().socketsDir;
    fs::create_directories(sockets);
    // Replace mode sets exactly owner read, write and search, dropping any group or other bits the
    // umask left on the new folder.
    fs::permissions(sockets, fs::perms::owner_all, fs::perm_options::replace);

    AppModel::Services s = services();
    s.messaging = Composition::trellService(std::make_shared<platform::LinuxProcessTable>());
    s.processes = nullptr;
    auto model = std::make_unique<AppModel>(true, Composition::withSystemDefaults(std::move(s)));
    // Background work runs here only when asked, and its results come back as posted events, so
    // both calls are needed before the accounts can be checked.
    scheduler->runBackground();
    QCoreApplication::sendPostedEvents();
    ASSERT_EQ(model->config().accounts.size(), 2u) << "both Claude Code accounts take part";

    std::string error;
    auto beta = ambervale::testing::FakeClaudePeer::start({.sessionsDir = home.path() / ".claude-work" / "sessions",
                                                           .socketPath = (sockets / "beta.sock").string(),
                                                           .name = "beta"},
                                                          &error);
    ASSERT_TRUE(beta) << error;
    // This is a copy: the edit reaches the model only through setConfig, and persist is a separate
    // step.
    auto config = model->config();
    config.trustedVersions.push_back("2.1.354");
    model->setConfig(config);
    model->persist();

    MainWindow window(*model);
    // Reads the second sidebar row anew on each call, so one lambda serves every check below.
    const auto badgeText = [&] { return window.sidebar()->item(1)->data(Qt::UserRole + 1).toString().toStdString(); };
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            // Both conditions must hold: the session is listed and the service has its socket
            // path, which is dereferenced further down.
            for (const auto& session : model->snapshot().sessions)
                if (session.name == "beta")
                    return model->snapshot().socketPath.has_value();
            return false;
        },
        15000))
        << "the service lists the session";
    EXPECT_EQ(badgeText(), "");

    // Copied out of the snapshot, so the record stays usable while later waits run the event loop.
    messaging::SessionRecord record;
    for (const auto& session : model->snapshot().sessions)
        if (session.name == "beta")
            record = session;
    // Stays empty until the callback runs, which tells "no answer yet" apart from a failed send.
    std::optional<Result<void>> sent;
    model->send(record, "status?", [&](Result<void> result) { sent = std::move(result); });
    ASSERT_TRUE(QTest::qWaitFor([&] { return sent.has_value(); }, 10000));
    ASSERT_TRUE(sent->ok()) << sent->error().message;
    ASSERT_EQ(beta->waitForLines(1).size(), 1u);

    const std::string trell = *model->snapshot().socketPath;
    ASSERT_EQ(
        beta->send(trell, messaging::PeerMessage::envelope(beta->socketPath(), "beta", "all green", std::nullopt)), "");
    ASSERT_TRUE(QTest::qWaitFor([&] { return model->snapshot().inbox.size() == 1; }, 10000));
    EXPECT_EQ(window.badge(MainSection::sessions), 1);
    EXPECT_EQ(badgeText(), "1");
    // No events are processed between this call and the next check, so the badge must clear within
    // the call itself.
    model->markInboxRead();
    EXPECT_EQ(badgeText(), "") << "read: no badge";
    model.reset();
}
