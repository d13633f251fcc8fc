// The D-Bus notifier against a notification server of this test's own, on the private session bus
// that dbus-run-session starts for the test.

#include "platform/qt/DBusNotifier.h"

#include "core/common/Log.h"
#include "support/FakeNotificationServer.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QObject>
#include <QTest>
#include <QVariantMap>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <vector>

using ambervale::Json;
using ambervale::platform::DBusNotifier;
using ambervale::platform::Notification;
using ambervale::testing::FakeNotificationServer;
using ambervale::testing::Shown;

namespace {

class DBusNotifierTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::getenv("DBUS_SESSION_BUS_ADDRESS"))
            GTEST_SKIP() << "needs a private session bus (run under dbus-run-session)";
    }
    // The connections are dropped by name, because connectToBus hands back an existing connection
    // when the name is already known. The server is taken off the bus first.
    void TearDown() override {
        if (server_) {
            serverBus_.unregisterObject(DBusNotifier::objectPath);
            serverBus_.unregisterService(DBusNotifier::service);
        }
        QDBusConnection::disconnectFromBus(QStringLiteral("server"));
        QDBusConnection::disconnectFromBus(QStringLiteral("impostor"));
    }

    // The capabilities are what the server tells the notifier it can do, so they have to be chosen
    // before the first post. The object is registered ahead of the name, so it can answer as soon
    // as the name is found.
    FakeNotificationServer& startServer(QStringList capabilities) {
        serverBus_ = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("server"));
        server_ = std::make_unique<FakeNotificationServer>(std::move(capabilities));
        EXPECT_TRUE(
            serverBus_.registerObject(DBusNotifier::objectPath, server_.get(), QDBusConnection::ExportAllSlots));
        EXPECT_TRUE(serverBus_.registerService(DBusNotifier::service));
        return *server_;
    }

    // Needs startServer first, since it reads from server_. It stops at count or more, so a test
    // that cares about the exact number has to check it separately.
    bool waitForShown(std::size_t count) {
        return QTest::qWaitFor([&] { return server_->shown.size() >= count; }, 10000);
    }

    QDBusConnection serverBus_{QStringLiteral("none")};
    std::unique_ptr<FakeNotificationServer> server_;
};

// Body text is escaped when the server lists "body-markup": '<' becomes &lt; and '&' becomes
// &amp;. A server without it would show those entities literally, so there the text goes out as
// written. The title stays unescaped in both cases.
TEST_F(DBusNotifierTest, BodyIsEscapedExactlyWhenTheServerReadsMarkup) {
    struct Case {
        const char* name;
        QStringList capabilities;
        QString expectedBody;
    };
    const std::vector<Case> cases{
        {"markup server", {"body", "body-markup", "actions"}, "&lt;b&gt;Tom &amp; Jerry&lt;/b&gt; say hi"},
        {"plain server", {"body", "actions"}, "<b>Tom & Jerry</b> say hi"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeNotificationServer& server = startServer(c.capabilities);
        // A new notifier for each case means that nothing learned about the previous server's
        // capabilities is carried over.
        DBusNotifier notifier;
        notifier.post(Notification{.title = "Reply from <i>worker</i>", .body = "<b>Tom & Jerry</b> say hi"});
        ASSERT_TRUE(waitForShown(1));
        EXPECT_EQ(server.shown[0].summary, QStringLiteral("Reply from <i>worker</i>"));
        EXPECT_EQ(server.shown[0].body, c.expectedBody);
        EXPECT_TRUE(server.shown[0].actions.isEmpty()) << "a notice without click data offers no action";
        // Called by hand so that the next case can put its own server on the bus under the same
        // service name. The framework calls it once more at the end.
        TearDown();
    }
}

TEST_F(DBusNotifierTest, ClickFromTheOwningServerHandsBackTheClickData) {
    FakeNotificationServer& server = startServer({"body", "actions", "sound"});
    DBusNotifier notifier;
    std::vector<Json> clicks;
    notifier.setClickHandler([&](const Json& data) { clicks.push_back(data); });

    notifier.post(Notification{.title = "worker finished",
                               .body = "Work",
                               .threadId = "work",
                               .clickData = Json{{"profile", "work"}, {"session", "s-1"}, {"pid", 4242}}});
    ASSERT_TRUE(waitForShown(1));
    // This reference is last used before the second notification is posted, because a growing list
    // may move its elements.
    const Shown& shown = server.shown[0];
    // "default" is the action key servers report when the notification itself is clicked, so it
    // has to be offered for the click to come back.
    EXPECT_TRUE(shown.actions.contains(QStringLiteral("default")));
    EXPECT_EQ(shown.hints.value(QStringLiteral("sound-name")).toString(), QStringLiteral("message-new-instant"));

    // A click on an id we never issued, and a click forged by another connection that does not own
    // the server's name, are both ignored. The impostor's round trip to the bus makes sure its
    // signal has been routed before the genuine click is sent.
    server.emitSignal(serverBus_, "ActionInvoked", {shown.id + 100, QStringLiteral("default")});
    // A second connection has its own unique bus name, which the receiver sees as the signal's
    // sender. The id and action are genuine here, so the sender alone gives the forgery away.
    QDBusConnection impostor = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("impostor"));
    server.emitSignal(impostor, "ActionInvoked", {shown.id, QStringLiteral("default")});
    ASSERT_TRUE(impostor.interface()->isServiceRegistered(DBusNotifier::service).value());
    // Right sender and right id, but an action the notifier did not offer, so this must not count
    // as a click either.
    server.emitSignal(serverBus_, "ActionInvoked", {shown.id, QStringLiteral("other-action")});
    server.emitSignal(serverBus_, "ActionInvoked", {shown.id, QStringLiteral("default")});

    ASSERT_TRUE(QTest::qWaitFor([&] { return !clicks.empty(); }, 10000));
    // Signals from one connection arrive in the order they were sent, so when the genuine click is
    // in, the wrong id and the wrong action have been seen too. Exactly one entry means that none
    // of the false clicks got through.
    ASSERT_EQ(clicks.size(), 1u);
    EXPECT_EQ(clicks[0], (Json{{"profile", "work"}, {"session", "s-1"}, {"pid", 4242}}));

    // Once the server reports the notification closed, a late click on it does nothing; a click on
    // a second notification, sent last, shows that the late one was seen and ignored.
    server.emitSignal(serverBus_, "NotificationClosed", {shown.id, 2u});
    server.emitSignal(serverBus_, "ActionInvoked", {shown.id, QStringLiteral("default")});
    // The different click data makes the two notifications distinguishable: if the late click had
    // been accepted, "work" would appear again in the list.
    notifier.post(Notification{.title = "second", .body = "", .clickData = Json{{"profile", "home"}}});
    ASSERT_TRUE(waitForShown(2));
    server.emitSignal(serverBus_, "ActionInvoked", {server.shown[1].id, QStringLiteral("default")});
    ASSERT_TRUE(QTest::qWaitFor([&] { return clicks.size() >= 2; }, 10000));
    // The wait accepts two or more, so this line is what rules out a third entry from the late
    // click.
    ASSERT_EQ(clicks.size(), 2u);
    EXPECT_EQ(clicks[1], (Json{{"profile", "home"}}));
}

TEST_F(DBusNotifierTest, WithoutAServerNothingIsShownAndTheFailureIsOnlyLogged) {
    std::vector<std::string> warnings;
    // The sink writes into the local list by reference, so it has to be removed before the list
    // goes out of scope.
    ambervale::log::setSink([&](ambervale::log::Level, std::string_view text) { warnings.emplace_back(text); });
    {
        // The inner scope destroys the notifier while the sink is still set, so whatever it logs
        // on the way out still has a live list to go to.
        DBusNotifier notifier;
        notifier.post(Notification{.title = "t", .body = "b"});
        // The failure arrives through the event loop and not from post itself, so the loop has to
        // run until the warning appears.
        EXPECT_TRUE(QTest::qWaitFor([&] { return !warnings.empty(); }, 30000));
    }
    ambervale::log::setSink(nullptr);
    ASSERT_FALSE(warnings.empty());
    EXPECT_NE(warnings[0].find("Notification not shown"), std::string::npos);
}

} // namespace
