// A session that finishes is announced through the freedesktop notifier to a notification server
// on a private bus, with a "default" action; the server's click on it reaches the model, which
// selects the session's terminal pane.

#include "app/shell/Composition.h"
#include "support/AppModelFixture.h"
#include "support/FakeNotificationServer.h"

#include "core/common/FileIO.h"
#include "platform/qt/DBusNotifier.h"

#include <QTest>

#include <cstdlib>
#include <filesystem>

using namespace ambervale;
using namespace ambervale::app;
using ambervale::testing::FakeNotificationServer;

namespace {

// Plays both ends of a notification in one process: the model sends through the real D-Bus
// notifier, and a fake server on a second bus connection records what it is shown and signals the
// click back. A session is a JSON file plus a matching entry in the fake process table, and
// rewriting the file changes its status. The model notices only when watchSessions is called and
// the scheduler's background jobs are run, while bus messages need Qt's event loop, so the waits
// serve both.
class SessionNotificationTest : public fixtures::AppModelFixture {
protected:
    void SetUp() override {
        ASSERT_TRUE(std::getenv("DBUS_SESSION_BUS_ADDRESS")) << "runs under dbus-run-session";
        // A named connection of its own makes the server a separate peer on the bus from the
        // notifier.
        serverBus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("server"));
        server = std::make_unique<FakeNotificationServer>(QStringList{"body", "body-markup", "actions"});
        // The object is registered before the service name is claimed, so a client that sees the
        // name also finds the object.
        ASSERT_TRUE(serverBus.registerObject(platform::DBusNotifier::objectPath, server.get(),
                                             QDBusConnection::ExportAllSlots));
        ASSERT_TRUE(serverBus.registerService(platform::DBusNotifier::service));
    }
    void TearDown() override {
        serverBus.unregisterObject(platform::DBusNotifier::objectPath);
        serverBus.unregisterService(platform::DBusNotifier::service);
        QDBusConnection::disconnectFromBus(QStringLiteral("server"));
    }

    void entry(const std::string& status) {
        const auto dir = home.path() / ".claude" / "sessions";
        std::filesystem::create_directories(dir);
        // The process and the file have to agree: pid 4100 with start 1 in both.
        processes->add(4100, {.startTicks = 1});
        Json j = {{"pid", 4100},
                  {"sessionId", "s-1"},
                  {"procStart", "1"},
                  {"version", "2.1.354"},
                  {"peerProtocol", 1},
                  {"messagingSocketPath", "/tmp/x.sock"},
                  {"name", "writer <b>"},
                  {"status", status},
                  {"kind", "interactive"},
                  {"pidDomain", "linux:test"},
                  {"updatedAt", 1800000000000LL},
                  {"entrypoint", "cli"},
                  {"cwd", "/work/a&b"}};
        ASSERT_TRUE(writeFileAtomic(dir / "4100.json", j.dump()).ok());
    }

    // QDBusConnection has no default constructor, so it holds an unconnected name until SetUp
    // replaces it.
    QDBusConnection serverBus{QStringLiteral("none")};
    std::unique_ptr<FakeNotificationServer> server;
};

TEST_F(SessionNotificationTest, AFinishedSessionIsShownAndItsClickSelectsItsPane) {
    auto s = services();
    s.notifier = std::make_shared<platform::DBusNotifier>();
    auto model = std::make_unique<AppModel>(true, Composition::withSystemDefaults(std::move(s)));
    // The chain the click follows: session pid 4100 runs on /dev/pts/7, and the fake focus service
    // owns that terminal.
    tree->terminals[4100] = "/dev/pts/7";
    focus->owns = {"/dev/pts/7"};

    // Finishing is a change from busy to idle, so the model has to take in the busy state before
    // the same file is overwritten.
    entry("busy");
    model->watchSessions();
    scheduler->runBackground();
    scheduler->advance(Seconds(40));
    entry("idle");
    model->watchSessions();
    scheduler->runBackground();

    // qWaitFor runs the event loop, which the server's slots need, as they live in this thread.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !server->shown.empty(); }, 10'000));
    const auto& shown = server->shown.front();
    EXPECT_EQ(shown.summary, QStringLiteral("writer <b> finished")) << "the title is plain text";
    EXPECT_EQ(shown.body, QString::fromUtf8("Default · a&amp;b")) << "escaped where the server reads markup";
    EXPECT_TRUE(shown.actions.contains(QStringLiteral("default")));

    // The click carries the id the server recorded for this notification, which is how the
    // notifier can tell which one was clicked.
    server->emitSignal(serverBus, "ActionInvoked", {shown.id, QStringLiteral("default")});
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            scheduler->runBackground();
            return !focus->asked.empty();
        },
        10'000));
    EXPECT_EQ(focus->asked, std::vector<std::string>{"/dev/pts/7"});
    // The existing pane was selected, so no new terminal was opened.
    EXPECT_EQ(*terminalsOpened, 0);
}

} // namespace
