// The tray icon on a real StatusNotifierItem host: an Xvfb display and a StatusNotifierWatcher of
// the test's own on the private session bus (dbus-run-session), both started before the application
// object. The test calls the item's Activate as a panel host would, sees the panel open, and reads
// and clicks the item's menu through com.canonical.dbusmenu.

#include "app/services/updates/Updater.h"
#include "app/shell/Application.h"
#include "app/widgets/tray/StatusItem.h"

#include "support/MenuHarness.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

using namespace ambervale;
using namespace ambervale::app;

namespace {

bool spinUntil(const std::function<bool()>& condition, int limitMs = 15000) {
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > limitMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

// A D-Bus call answered while this thread keeps its event loop turning (the item lives here).
QDBusMessage call(const QDBusMessage& message) {
    QDBusConnection caller = QDBusConnection::connectToBus(QDBusConnection::SessionBus, "tray-test-caller");
    QDBusPendingCall pending = caller.asyncCall(message, 10000);
    spinUntil([&] { return pending.isFinished(); });
    return pending.reply();
}

QVariant property(const QString& service, const QString& path, const QString& interface, const QString& name) {
    auto message = QDBusMessage::createMethodCall(service, path, "org.freedesktop.DBus.Properties", "Get");
    message << interface << name;
    auto reply = call(message);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return {};
    return reply.arguments().front().value<QDBusVariant>().variant();
}

// gdbus prints the menu layout as text; run it without blocking this thread.
QString gdbus(const QStringList& arguments) {
    QProcess process;
    process.start("gdbus", QStringList{"call", "--session"} + arguments);
    spinUntil([&] { return process.state() == QProcess::NotRunning; });
    return QString::fromUtf8(process.readAllStandardOutput() + process.readAllStandardError());
}

class TrayTest : public ::testing::Test {
protected:
    void SetUp() override {
        application = std::make_unique<Application>(*harness.model);
        // In place of the scene table the application installs.
        harness.model->openWindow = [this](const std::string& id) { opened.push_back(id); };
        ASSERT_TRUE(QSystemTrayIcon::isSystemTrayAvailable()) << "the watcher reports a host";
        // Each test's icon registers anew; the newest registration is this test's.
        const int before = registered().size();
        application->startInterface();
        ASSERT_NE(application->statusItem(), nullptr);
        ASSERT_TRUE(spinUntil([&] {
            const QStringList items = registered();
            item = items.size() > before ? items.last() : QString();
            return !item.isEmpty();
        })) << "Qt registered its item with the watcher";
    }

    static QStringList registered() {
        return property("org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher",
                        "RegisteredStatusNotifierItems")
            .toStringList();
    }

    ambervale::testing::MenuHarness harness;
    std::unique_ptr<Application> application;
    std::vector<std::string> opened;
    QString item;
};

} // namespace

TEST_F(TrayTest, ActivateOpensThePanelAtTheIconAndAgainClosesIt) {
    EXPECT_EQ(property(item, "/StatusNotifierItem", "org.kde.StatusNotifierItem", "ToolTip").isValid(), true);
    auto activate =
        QDBusMessage::createMethodCall(item, "/StatusNotifierItem", "org.kde.StatusNotifierItem", "Activate");
    activate << 10 << 10;
    ASSERT_EQ(call(activate).type(), QDBusMessage::ReplyMessage);
    MenuPanel* panel = application->panel();
    ASSERT_TRUE(spinUntil([&] { return panel->isVisible(); })) << "Activate (a left click) opens the panel";
    EXPECT_EQ(panel->width(), 340);
    EXPECT_TRUE(panel->windowFlags().testFlag(Qt::Popup));
    EXPECT_NE(panel->findChild<QWidget*>("footer:quit"), nullptr);

    ASSERT_EQ(call(activate).type(), QDBusMessage::ReplyMessage);
    EXPECT_TRUE(spinUntil([&] { return !panel->isVisible(); })) << "a second click closes it";
}

TEST_F(TrayTest, TheContextMenuOffersThePanelsCommands) {
    const QString layout = gdbus({"--dest", item, "--object-path", "/MenuBar", "--method",
                                  "com.canonical.dbusmenu.GetLayout", "--", "0", "-1", "[]"});
    for (const char* label : {"Show Ambervale", "Open Ambervale", "Settings…", "Quit Ambervale"})
        EXPECT_TRUE(layout.contains(QString::fromUtf8(label))) << label << "\n" << layout.toStdString();
    EXPECT_FALSE(layout.contains("Check Setup")) << "no setup issue to look at";

    // Clicking "Open Ambervale" in the host's menu opens the main window on the accounts.
    const auto match = QRegularExpression(R"((\d+), \{[^}]*'label': <'Open Ambervale'>)").match(layout);
    ASSERT_TRUE(match.hasMatch()) << layout.toStdString();
    gdbus({"--dest", item, "--object-path", "/MenuBar", "--method", "com.canonical.dbusmenu.Event", "--",
           match.captured(1), "clicked", "<0>", "0"});
    ASSERT_TRUE(spinUntil([&] { return !opened.empty(); }));
    EXPECT_EQ(opened, (std::vector<std::string>{"main"}));
    EXPECT_EQ(harness.model->mainSection(), MainSection::accounts);
}

TEST_F(TrayTest, TheIconShowsTheStateAndItsTooltip) {
    StatusItem& status = *application->statusItem();
    EXPECT_EQ(status.icon().description, "Ambervale");
    EXPECT_EQ(status.icon().image.height(), 18);
    harness.model->updater().setFound(Updater::Offer{.version = "1.0.1", .ready = false});
    ASSERT_TRUE(spinUntil([&] { return status.icon().description == "Ambervale, update available"; }));
    EXPECT_EQ(status.tray().toolTip(), "Ambervale, update available");
}

namespace {

// A helper process that ends with this test process, even when the test crashes.
pid_t startChild(const std::vector<std::string>& args, int outFd) {
    std::vector<std::string> copy = args;
    std::vector<char*> argv;
    for (auto& a : copy)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (::getppid() != parent)
            ::_exit(1);
        if (outFd >= 0)
            ::dup2(outFd, 1);
        ::execve(argv[0], argv.data(), environ);
        ::_exit(127);
    }
    return pid;
}

std::string readLine(int fd) {
    std::string line;
    char c = 0;
    while (::read(fd, &c, 1) == 1 && c != '\n')
        line += c;
    return line;
}

void stop(pid_t pid) {
    if (pid > 0) {
        ::kill(pid, SIGTERM);
        int status = 0;
        ::waitpid(pid, &status, 0);
    }
}

} // namespace

int main(int argc, char** argv) {
    // A display of our own, numbered by Xvfb itself.
    int display[2];
    if (::pipe(display) != 0)
        return 2;
    const pid_t xvfb =
        startChild({"/usr/bin/Xvfb", "-displayfd", "1", "-nolisten", "tcp", "-screen", "0", "1280x800x24"}, display[1]);
    ::close(display[1]);
    const std::string number = readLine(display[0]);
    if (xvfb <= 0 || number.empty()) {
        std::fprintf(stderr, "Xvfb did not start\n");
        stop(xvfb);
        return 2;
    }
    ::setenv("DISPLAY", (":" + number).c_str(), 1);
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);

    // The watcher first: an application started before it stays without a tray.
    int ready[2];
    if (::pipe(ready) != 0)
        return 2;
    const pid_t watcher = startChild({AMBERVALE_WATCHER}, ready[1]);
    ::close(ready[1]);
    if (watcher <= 0 || readLine(ready[0]) != "ready") {
        std::fprintf(stderr, "the StatusNotifierWatcher did not start\n");
        stop(watcher);
        stop(xvfb);
        return 2;
    }

    int status = 0;
    {
        QApplication app(argc, argv);
        QApplication::setQuitOnLastWindowClosed(false);
        ::testing::InitGoogleTest(&argc, argv);
        status = RUN_ALL_TESTS();
    }
    stop(watcher);
    stop(xvfb);
    return status;
}
