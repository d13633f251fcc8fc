// Revealing a file through org.freedesktop.FileManager1, against a file manager of this test's own
// on the private session bus that dbus-run-session starts for the test.

#include "platform/qt/DBusFileReveal.h"

#include <QDBusConnection>
#include <QObject>
#include <QStringList>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <optional>

using ambervale::platform::DBusFileReveal;

namespace {

// The file manager's side of ShowItems: records the URIs it is asked to show.
class FakeFileManager : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")

public:
    // One entry per ShowItems call, so its size also tells how often the file manager was asked.
    std::vector<QStringList> shown;

public slots:
    void ShowItems(const QStringList& uris, const QString& /*startupId*/) { shown.push_back(uris); }
    // The remaining methods of the interface are present but record nothing, so a call to the
    // wrong one shows up as a missing entry in shown.
    void ShowFolders(const QStringList& /*uris*/, const QString& /*startupId*/) {}
    void ShowItemProperties(const QStringList& /*uris*/, const QString& /*startupId*/) {}
};

class DBusFileRevealTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::getenv("DBUS_SESSION_BUS_ADDRESS"))
            GTEST_SKIP() << "needs a private session bus (run under dbus-run-session)";
    }
    // Also runs after a skip and for the test that starts no file manager, hence the check. The
    // object leaves the bus before manager_ is destroyed.
    void TearDown() override {
        if (manager_) {
            managerBus_.unregisterObject(DBusFileReveal::objectPath);
            managerBus_.unregisterService(DBusFileReveal::service);
        }
        QDBusConnection::disconnectFromBus(QStringLiteral("file-manager"));
    }

    // Must be called before the reveal it is meant to answer. The object is registered ahead of
    // the service name, so whoever finds the name also finds something behind it.
    FakeFileManager& startFileManager() {
        managerBus_ = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("file-manager"));
        manager_ = std::make_unique<FakeFileManager>();
        EXPECT_TRUE(
            managerBus_.registerObject(DBusFileReveal::objectPath, manager_.get(), QDBusConnection::ExportAllSlots));
        EXPECT_TRUE(managerBus_.registerService(DBusFileReveal::service));
        return *manager_;
    }

    // The request is answered through a callback. Waiting with qWaitFor keeps the event loop
    // turning, which both the fake's slot and the reply need; an empty result means that no answer
    // came within 15 seconds.
    static std::optional<bool> revealAndWait(DBusFileReveal& reveal, const std::string& path) {
        std::optional<bool> answer;
        reveal.reveal(path, [&](bool shown) { answer = shown; });
        EXPECT_TRUE(QTest::qWaitFor([&] { return answer.has_value(); }, 15000));
        return answer;
    }

    // QDBusConnection has no default constructor, so an unconnected name fills the place until
    // startFileManager replaces it.
    QDBusConnection managerBus_{QStringLiteral("none")};
    std::unique_ptr<FakeFileManager> manager_;
};

TEST_F(DBusFileRevealTest, ShowItemsGetsTheEncodedFileURI) {
    auto& manager = startFileManager();
    DBusFileReveal reveal;
    // Left as they are, '#' would start a fragment and '?' a query, cutting the path short. They
    // become %23 and %3F and the space %20, while the slashes stay.
    EXPECT_EQ(revealAndWait(reveal, "/h/a b#?"), true);
    ASSERT_EQ(manager.shown.size(), 1u);
    EXPECT_EQ(manager.shown[0], QStringList{QStringLiteral("file:///h/a%20b%23%3F")});

    // The é is encoded as its two UTF-8 bytes, C3 A9. The literal '%' becomes %25, so "%y" is not
    // taken for an escape.
    EXPECT_EQ(revealAndWait(reveal, "/h/Café/x%y"), true);
    ASSERT_EQ(manager.shown.size(), 2u);
    EXPECT_EQ(manager.shown[1], QStringList{QStringLiteral("file:///h/Caf%C3%A9/x%25y")});
}

TEST_F(DBusFileRevealTest, WithoutAFileManagerTheAnswerIsNo) {
    DBusFileReveal reveal;
    // With nobody owning the service name the callback still has to come, with false.
    EXPECT_EQ(revealAndWait(reveal, "/h/a"), false);
}

} // namespace

#include "DBusFileRevealTest.moc"
