// The messages window sends through the real trell to a stand-in Claude Code session and shows its
// reply; the General tab's login switch writes and removes the real XDG autostart entry (and shows
// the real state when the autostart folder cannot be written); the Advanced tab runs pellmoor's
// doctor through the terminal opener.

#include "support/AppModelFixture.h"
#include "support/DesktopTestSupport.h"

#include "../../../tools/fake-claude-peer/FakeClaudePeerProcess.h"
#include "app/shell/Composition.h"
#include "app/widgets/messages/MessagesView.h"
#include "app/widgets/settings/AdvancedTab.h"
#include "app/widgets/settings/GeneralTab.h"
#include "core/common/FileIO.h"
#include "core/messaging/ConfigStore.h"
#include "core/messaging/PeerMessage.h"
#include "platform/linux/LinuxProcessTable.h"
#include "platform/linux/XdgAutostart.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

#include <filesystem>

using namespace ambervale;
using namespace ambervale::app;
namespace fs = std::filesystem;

namespace {

// Runs the messages window and two settings tabs over an app model with real parts behind them. A
// sent message passes from the view through the model and the service in this process to a fake
// peer, and its result comes back later, so that test waits with the event loop running. The login
// switch and the doctor buttons finish within the click and are checked right after it. SetUp
// saves the accounts before any model is built.
class SettingsRealPartsTest : public fixtures::AppModelFixture {
protected:
    void SetUp() override {
        socks = home.path() / "socks";
        fs::create_directories(socks);
        // Exactly 0700 whatever the umask: replace also takes away bits that create_directories
        // left for group and others.
        fs::permissions(socks, fs::perms::owner_all, fs::perm_options::replace);
        for (const char* name : {"work", "home"})
            fs::create_directories(sessions(name));
        auto config = messaging::ConfigStore::load();
        config.socketDir = socks.string();
        config.trustedVersions = {"2.1.354"};
        config.accounts = {{sessions("work").string(), "work", {"alpha"}, true},
                           {sessions("home").string(), "home", {}, true}};
        ASSERT_TRUE(messaging::ConfigStore::save(config).ok());
    }
    fs::path sessions(const std::string& account) const { return home.path() / ("claude-" + account) / "sessions"; }

    fs::path socks;
};

// The steps build on each other: the send needs the listed session, the reply goes to the socket
// of the running service, and the last part stops that service for good.
TEST_F(SettingsRealPartsTest, AMessageReachesTheSessionAndItsReplyIsListedAndRead) {
    auto alpha = ambervale::testing::FakeClaudePeer::start(
        {.sessionsDir = sessions("work"), .socketPath = (socks / "alpha.sock").string(), .name = "alpha"});
    ASSERT_TRUE(alpha);
    auto s = services();
    s.messaging = Composition::trellService(std::make_shared<platform::LinuxProcessTable>());
    auto model = std::make_unique<AppModel>(true, Composition::withSystemDefaults(std::move(s)));
    // The picker is read as soon as the view is built, with no wait of its own, so alpha has to be
    // in the snapshot by then.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return std::any_of(model->snapshot().sessions.begin(), model->snapshot().sessions.end(),
                               [](const auto& r) { return r.name == "alpha"; });
        },
        10000));

    MessagesView view(*model);
    view.show();
    QComboBox* picker = view.picker();
    // Stays -1 if no entry matches, and the assertion below then stops the test before a wrong
    // recipient is chosen.
    int alphaRow = -1;
    for (int i = 0; i < picker->count(); ++i)
        if (picker->itemText(i).trimmed() == "alpha")
            alphaRow = i;
    ASSERT_GE(alphaRow, 0);
    picker->setCurrentIndex(alphaRow);
    // setCurrentIndex doesn't emit activated, which Qt sends only for a choice by the user, so the
    // test emits it to stand for that choice.
    emit picker->activated(alphaRow);
    view.editor()->setPlainText("run the suite");
    ASSERT_TRUE(view.sendButton()->isEnabled());
    view.sendButton()->click();
    // No events have been handled since the click, so the result can't have arrived yet.
    EXPECT_FALSE(view.sendButton()->isEnabled()) << "off while the send is under way";
    ASSERT_TRUE(QTest::qWaitFor([&] { return !view.resultLabel()->text().isEmpty(); }, 10000));
    EXPECT_EQ(view.resultLabel()->text(), "Sent to alpha.");
    const auto lines = alpha->waitForLines(1);
    ASSERT_EQ(lines.size(), 1u);
    auto got = messaging::PeerMessage::parse(lines[0]);
    ASSERT_TRUE(got);
    EXPECT_NE(got->text.find("run the suite"), std::string::npos) << got->text;
    EXPECT_EQ(got->text.rfind("[", 0), 0u) << "the trell's prefix comes first: " << got->text;

    // The session replies to the trell: the reply is listed, counted and read.
    const std::string trellSocket = (socks / (std::to_string(::getpid()) + ".sock")).string();
    ASSERT_EQ(alpha->send(trellSocket,
                          messaging::PeerMessage::envelope(alpha->socketPath(), "alpha", "all green", std::nullopt)),
              "");
    ASSERT_TRUE(QTest::qWaitFor([&] { return view.countLabel()->text() == "1"; }, 10000));
    // The view is open when the reply comes in, so the reply is counted in the list but not as
    // unread.
    EXPECT_EQ(model->unreadInboxCount(), 0);

    // With the service down the failure shows and the text stays for another try.
    model->shutdownService();
    view.editor()->setPlainText("again");
    view.sendButton()->click();
    // The label may still show "Sent to alpha." from before, so this waits for the exact text;
    // waiting for any text could end at once.
    ASSERT_TRUE(QTest::qWaitFor([&] { return view.resultLabel()->text() == "The trell is not running."; }, 10000));
    EXPECT_EQ(view.editor()->toPlainText(), "again");
}

TEST_F(SettingsRealPartsTest, TheLoginSwitchWritesTheAutostartEntryAndShowsTheRealStateWhenItCannot) {
    auto s = services();
    auto autostart = std::make_shared<platform::XdgAutostart>("/usr/bin/Veltrane");
    s.loginItem = autostart;
    auto model = std::make_unique<AppModel>(false, Composition::withSystemDefaults(std::move(s)));
    GeneralTab tab(*model);
    tab.show();
    // Taken from the class itself, so the test looks where an XdgAutostart built without an
    // explicit entry file writes.
    const fs::path entry = platform::XdgAutostart::defaultEntryFile();
    EXPECT_FALSE(tab.launchSwitch()->isChecked());
    tab.launchSwitch()->click();
    EXPECT_TRUE(fs::exists(entry));
    EXPECT_TRUE(tab.launchSwitch()->isChecked());
    tab.launchSwitch()->click();
    EXPECT_FALSE(fs::exists(entry));
    EXPECT_FALSE(tab.launchSwitch()->isChecked());

    // The autostart folder is a file: the switch stays off and the row says why.
    std::error_code ec;
    // With a plain file in the folder's place, no entry can be created below it, even for root,
    // whom permission bits wouldn't stop. If the removal failed, the write below would fail too
    // and stop the test.
    fs::remove_all(entry.parent_path(), ec);
    ASSERT_TRUE(writeFileAtomic(entry.parent_path(), "not a folder").ok());
    tab.launchSwitch()->click();
    EXPECT_FALSE(tab.launchSwitch()->isChecked());
    ASSERT_TRUE(model->lastError());
    // Only the prefix is compared; the rest is the reason for the failure.
    EXPECT_EQ(model->lastError()->rfind("Launch at login: ", 0), 0u) << *model->lastError();
    // isVisible is true only if the parents are shown as well, hence the tab.show() above.
    EXPECT_TRUE(tab.findChild<QWidget*>("settings.general.error")->isVisible());
}

TEST_F(SettingsRealPartsTest, PellmoorsDoctorRunsInATerminal) {
    ambervale::testing::TestPlatform tp;
    auto s = services();
    // An aliasing pointer with an empty owner: it points at tp.recording but never deletes it. tp
    // must outlive the model, which holds because it is declared first and so destroyed last.
    s.desktop = std::shared_ptr<const platform::DesktopPlatform>(std::shared_ptr<void>(), &tp.recording);
    s.pellmoorCLI = [] { return std::optional<std::string>("/usr/local/bin/pellmoor"); };
    auto model = std::make_unique<AppModel>(false, Composition::withSystemDefaults(std::move(s)));
    // Set beforehand so that the check for no error after the click proves that a success clears
    // it.
    model->setLastError(std::string("an older error"));
    AdvancedTab tab(*model);
    tab.show();
    tab.doctorFixButton()->click();
    ASSERT_EQ(tp.recorder.requests.size(), 1u);
    const std::string script = ambervale::testing::slurp(tp.recorder.requests[0].target.value_or(""));
    // The newline in the pattern makes '--fix' the last argument on its line.
    EXPECT_NE(script.find("pellmoor 'doctor' '--fix'\n"), std::string::npos) << script;
    EXPECT_EQ(model->lastError(), std::nullopt) << "a success clears the older error";

    // Makes the next open request fail; the model puts its own sentence in front of this text.
    tp.recorder.failure = Error("No terminal program was found.");
    tab.doctorButton()->click();
    EXPECT_EQ(model->lastError(), "Could not open a terminal window: No terminal program was found.");
}

} // namespace
