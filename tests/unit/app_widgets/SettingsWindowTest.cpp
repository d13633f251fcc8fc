// The settings window, the messages window and the welcome window on the offscreen platform over a
// model with a recording messaging service and the manual scheduler: the tab bound both ways, the
// trell name's debounced save, switches and steppers saving at once, the Advanced and About rows, a
// message sent and its result, and outside text shown as it is.

#include "support/AppModelFixture.h"

#include "app/widgets/messages/MessagesView.h"
#include "app/widgets/settings/AboutTab.h"
#include "app/widgets/settings/AdvancedTab.h"
#include "app/widgets/settings/GeneralTab.h"
#include "app/widgets/settings/MessagesTab.h"
#include "app/widgets/settings/SettingsView.h"
#include "app/widgets/shared/Icons.h"
#include "app/widgets/shared/Marks.h"
#include "app/widgets/welcome/WelcomeView.h"
#include "core/messaging/ConfigStore.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTest>

using namespace ambervale;
using namespace ambervale::app;
using namespace std::chrono_literals;

namespace {

// The tests drive real widgets over a model whose surroundings are fakes: the service records each
// configuration it is handed, and the scheduler moves only when a test advances it. A change is
// followed from the click or key through the model's configuration to the recorded update and the
// file on disk, so delays can be checked exactly and without waiting. A stored configuration has
// to be written before the model is made, because the model loads it then.
class SettingsWindowTest : public fixtures::AppModelFixture {
protected:
    // Counts saves by the configurations handed to the service. Tests compare it with a count
    // taken beforehand, so updates made while starting up do not matter.
    std::size_t saves() const { return service->updates.size(); }
    // The configuration as "config.json" holds it now.
    messaging::TrellConfig saved() const { return messaging::ConfigStore::load(); }
};

TEST_F(SettingsWindowTest, TheTabFollowsTheModelBothWaysAtOneSize) {
    auto model = makeModel();
    SettingsView view(*model);
    view.show();
    EXPECT_EQ(view.tabs()->currentIndex(), 0);
    view.tabs()->setCurrentIndex(2);
    // From widget to model; the next step goes from model to widget.
    EXPECT_EQ(model->settingsTab(), SettingsTab::advanced);
    model->setSettingsTab(SettingsTab::about);
    EXPECT_EQ(view.tabs()->currentIndex(), 3);
    for (int i = 0; i < 4; ++i) {
        view.tabs()->setCurrentIndex(i);
        // The window must not resize to fit whichever tab is in front.
        EXPECT_EQ(view.size(), QSize(620, 500)) << i;
    }
    QStringList titles;
    for (int i = 0; i < view.tabs()->count(); ++i)
        titles << view.tabs()->tabText(i);
    EXPECT_EQ(titles, (QStringList{"General", "Messages", "Advanced", "About"}));
}

TEST_F(SettingsWindowTest, TheTrellNameSavesOnceAfterThePauseOrAtOnceOnReturnAndNeverBlank) {
    auto model = makeModel();
    auto tab = std::make_unique<MessagesTab>(*model);
    tab->show();
    QLineEdit* field = tab->nameField();
    field->setFocus();
    // With everything selected, the first letter typed replaces the default name instead of adding
    // to it.
    field->selectAll();
    const std::size_t before = saves();

    // Five letters make five changes, and each has to restart the wait for the result to be a
    // single save.
    QTest::keyClicks(field, "Relay", Qt::NoModifier, 0);
    EXPECT_EQ(model->config().trellName, "Relay") << "each keystroke is in the configuration at once";
    // Just short of the 0.7 s pause; the next advance brings the total to 0.71 s and crosses it.
    scheduler->advance(Seconds(0.69));
    EXPECT_EQ(saves(), before);
    scheduler->advance(Seconds(0.02));
    EXPECT_EQ(saves(), before + 1) << "one save, 0.7 s after the last letter";
    EXPECT_EQ(saved().trellName, "Relay");
    // The wait runs once and does not repeat.
    scheduler->advance(Seconds(5));
    EXPECT_EQ(saves(), before + 1);

    // Return saves at once, and the pending save does not follow.
    QTest::keyClicks(field, "s");
    // The name is now "Relays". Return has to cancel the waiting save as well as write, or the
    // advance below would count a second one.
    QTest::keyClick(field, Qt::Key_Return);
    EXPECT_EQ(saves(), before + 2);
    scheduler->advance(Seconds(2));
    EXPECT_EQ(saves(), before + 2);

    // Blank: never saved, after the pause or on Return; the footer has nothing between the words.
    field->selectAll();
    QTest::keyClicks(field, "   ");
    // Return and the pause are the two ways to save, and a blank name must be stopped on both.
    QTest::keyClick(field, Qt::Key_Return);
    scheduler->advance(Seconds(2));
    EXPECT_EQ(saves(), before + 2);
    // The file still holds the last name that was not blank, although the field shows only spaces.
    EXPECT_EQ(saved().trellName, "Relays");

    // A switch saves at once while a name save waits; the name save still follows. Closing the
    // window within the pause does not stop it.
    field->selectAll();
    QTest::keyClicks(field, " Relay");
    // The switch has its own immediate save, which must not use up or cancel the waiting one for
    // the name.
    tab->enabledSwitch()->click();
    EXPECT_EQ(saves(), before + 3);
    EXPECT_FALSE(saved().enabled);
    // Destroys the tab while the save is pending. The scheduled work must therefore not depend on
    // the tab or its field still existing.
    tab.reset();
    scheduler->advance(Seconds(0.8));
    EXPECT_EQ(saves(), before + 4);
    EXPECT_EQ(saved().trellName, " Relay") << "saved as typed, leading blank kept";
}

TEST_F(SettingsWindowTest, SteppersStopAtTheirBoundsAndAStoredValueShowsAsItIs) {
    auto config = messaging::ConfigStore::load();
    // Both values lie outside what the steppers can produce: 500 is above the limit of 120, and
    // 24.5 is not a whole number of hours.
    config.maxMessagesPerMinute = 500;
    config.replyMemoryHours = 24.5;
    ASSERT_TRUE(messaging::ConfigStore::save(config).ok());
    auto model = makeModel();
    const std::size_t before = saves();
    MessagesTab tab(*model);
    tab.show();
    EXPECT_EQ(tab.messagesLabel()->text(), "At most 500 messages a minute per session");
    // The label drops the fraction, but the configuration keeps it, as the step to 25.5 below
    // shows.
    EXPECT_EQ(tab.hoursLabel()->text(), "Remember who talks to whom for 24 hours");
    // Filling a spin box can fire its change signal, so merely opening the tab could overwrite the
    // stored 500 with the limit.
    EXPECT_EQ(saves(), before) << "showing the tab writes nothing";
    EXPECT_EQ(model->config().maxMessagesPerMinute, 500);

    tab.messagesStepper()->stepDown();
    // Moves to the nearest bound: 500 becomes 120, not 499.
    EXPECT_EQ(model->config().maxMessagesPerMinute, 120) << "a step moves a stored value into range";
    EXPECT_EQ(saves(), before + 1);
    tab.messagesStepper()->stepUp();
    EXPECT_EQ(model->config().maxMessagesPerMinute, 120);
    tab.hoursStepper()->stepUp();
    // One hour is added to the stored 24.5, not to the 24 on the label.
    EXPECT_DOUBLE_EQ(model->config().replyMemoryHours, 25.5);
    // More steps than needed, to push against the bound: from 25.5 the limit of 168 is reached
    // within 143.
    for (int i = 0; i < 200; ++i)
        tab.hoursStepper()->stepUp();
    EXPECT_DOUBLE_EQ(model->config().replyMemoryHours, 168);
    // Going down takes 167 steps for the hours and 119 for the messages, so both run into their
    // lower bound of 1.
    for (int i = 0; i < 200; ++i) {
        tab.hoursStepper()->stepDown();
        tab.messagesStepper()->stepDown();
    }
    EXPECT_DOUBLE_EQ(model->config().replyMemoryHours, 1);
    EXPECT_EQ(model->config().maxMessagesPerMinute, 1);
    EXPECT_EQ(saved().maxMessagesPerMinute, 1);
}

TEST_F(SettingsWindowTest, AccountRowsShowTheirAllowListsAndSaveAtOnce) {
    auto config = messaging::ConfigStore::load();
    // Written before the model is made, so the rows are built from the stored accounts. The second
    // one is off, allows nobody and has a label with markup, an override and an ampersand.
    config.accounts = {{"/h/.claude/sessions", "default", {"a", "b"}, true},
                       {"/h/.claude-work/sessions", "<b>x</b>\u202eR&D", {}, false}};
    ASSERT_TRUE(messaging::ConfigStore::save(config).ok());
    auto model = makeModel();
    MessagesTab tab(*model);
    QCheckBox* first = tab.accountSwitch("/h/.claude/sessions");
    ASSERT_TRUE(first);
    // The label has no accessor; its object name is that of the account's switch with ".allowed"
    // added.
    auto* allowed = tab.findChild<QLabel*>(first->objectName() + ".allowed");
    ASSERT_TRUE(allowed);
    EXPECT_EQ(allowed->text(), "May message: a, b");
    EXPECT_EQ(allowed->textFormat(), Qt::PlainText);
    // The tooltip puts each name on a line of its own, where the label joins them with commas.
    EXPECT_NE(allowed->toolTip().indexOf("a<br"), -1) << allowed->toolTip().toStdString();
    QCheckBox* hostile = tab.accountSwitch("/h/.claude-work/sessions");
    ASSERT_TRUE(hostile);
    EXPECT_FALSE(hostile->text().contains(QChar(0x202e))) << "one line, no bidirectional control";
    // Check box text treats a single & as a shortcut mark, so it has to be doubled to be drawn as
    // one.
    EXPECT_TRUE(hostile->text().contains("&&")) << "no shortcut";
    EXPECT_FALSE(tab.findChild<QLabel*>(hostile->objectName() + ".allowed")->isVisible());

    const std::size_t before = saves();
    hostile->click();
    EXPECT_EQ(saves(), before + 1);
    // Read from the file by position: index 1 is the account that was off at the start.
    EXPECT_TRUE(saved().accounts[1].enabled);
}

TEST_F(SettingsWindowTest, AdvancedRowsFollowTheModel) {
    auto model = makeModel();
    AdvancedTab tab(*model);
    tab.show();
    EXPECT_EQ(tab.checkSetupButton()->text(), QString::fromUtf8("Check Setup\u2026"));
    EXPECT_FALSE(tab.logTextWarning()->isVisible());
    const std::size_t before = saves();
    tab.logTextSwitch()->click();
    // The switch writes at once, with no pause as for the name.
    EXPECT_EQ(saves(), before + 1);
    EXPECT_TRUE(tab.logTextWarning()->isVisible());
    EXPECT_TRUE(saved().logMessageText);
    EXPECT_FALSE(tab.doctorButton()->isVisible()) << "no pellmoor: no section";
    EXPECT_FALSE(tab.trustButton()->isVisible()) << "no untested versions: no row";

    // Starts from the model's current snapshot, so that only the untested versions differ when it
    // is published.
    messaging::TrellSnapshot snapshot = model->snapshot();
    // One entry names a version and the other a protocol number, the two forms an untested entry
    // can take.
    snapshot.untrustedVersions = {messaging::UntrustedEntry::ofVersion("<b>9.9</b>"),
                                  messaging::UntrustedEntry::ofProtocol(7)};
    publish(snapshot);
    EXPECT_TRUE(tab.trustButton()->isVisible());
    tab.trustButton()->click();
    // The version is stored exactly as it was reported. Escaping belongs to display, and an
    // escaped entry would no longer match the version.
    EXPECT_NE(std::find(model->config().trustedVersions.begin(), model->config().trustedVersions.end(), "<b>9.9</b>"),
              model->config().trustedVersions.end());

    // Open Log: nothing at all for a log that does not exist yet.
    const auto posted = scheduler->pendingBackground();
    tab.openLogButton()->click();
    // Opening would go through background work, so an unchanged queue shows that the click ended
    // before that.
    EXPECT_EQ(scheduler->pendingBackground(), posted);
    EXPECT_EQ(model->lastError(), std::nullopt);
}

TEST_F(SettingsWindowTest, AboutShowsDevWithoutAVersionAndGeneralShowsTheUpdateLine) {
    auto model = makeModel();
    AboutTab about(*model);
    EXPECT_EQ(about.versionLabel()->text(), "Version dev");

    GeneralTab general(*model);
    general.show();
    EXPECT_TRUE(general.updateLine()->text().startsWith("Version "));
    EXPECT_FALSE(general.updateButton()->isVisible());
    EXPECT_FALSE(general.returnLinksSwitch()->isVisible()) << "fewer than two Claude desktop accounts";

    // A refused change of launch at login shows the real state and the reason.
    loginItem->failure = Error("the autostart folder is a file");
    general.launchSwitch()->click();
    // A click turns a check box on by itself, so the tab has to set it back once the model reports
    // that nothing changed.
    EXPECT_FALSE(general.launchSwitch()->isChecked());
    ASSERT_TRUE(model->lastError());
    // The model puts the setting's name before the reason, so the message makes sense away from
    // the switch.
    EXPECT_EQ(*model->lastError(), "Launch at login: the autostart folder is a file");
    auto* error = general.findChild<MarkedText*>("settings.general.error");
    ASSERT_TRUE(error);
    EXPECT_TRUE(error->isVisible());
}

TEST_F(SettingsWindowTest, AMessageGoesToTheChosenSessionAndTheReplyListsAsText) {
    auto config = messaging::ConfigStore::load();
    // Two accounts, but the session below belongs to "/h/b" only; the picker must then leave out
    // the header for the other one.
    config.accounts = {{"/h/a", "default", {}, true}, {"/h/b", "work", {}, true}};
    ASSERT_TRUE(messaging::ConfigStore::save(config).ok());
    auto model = makeModel();
    messaging::TrellSnapshot snapshot;
    messaging::SessionRecord hostile;
    hostile.accountID = "/h/b";
    // Account and pid together make the target id, "/h/b#42".
    hostile.pid = 42;
    hostile.name = "<b>x</b><img src=\"file:///etc/passwd\">";
    snapshot.sessions = {hostile};
    messaging::InboxMessage reply{.id = "r1",
                                  .date = scheduler->now(),
                                  .from = "<b>x</b>",
                                  .account = "work",
                                  .text = "<img src=\"file:///etc/passwd\"> done"};
    snapshot.inbox = {reply};
    // The snapshot comes before the window, so the picker and the reply list are filled when the
    // view is built.
    publish(snapshot);

    MessagesView view(*model);
    view.show();
    EXPECT_EQ(view.size(), QSize(520, 560));
    EXPECT_FALSE(view.sendButton()->isEnabled());
    QComboBox* picker = view.picker();
    ASSERT_EQ(picker->count(), 3); // "Choose a session", the "work" header, the session
    EXPECT_EQ(picker->itemText(0), "Choose a session");
    // Trimmed because the entry may be indented below its account header.
    EXPECT_EQ(picker->itemText(2).trimmed(), QString::fromStdString(hostile.name));
    picker->setCurrentIndex(2);
    // Qt sends activated only when a user picks an entry, not for setCurrentIndex, so the test
    // sends it to stand in for the user.
    emit picker->activated(2);
    EXPECT_EQ(view.targetID(), "/h/b#42");
    EXPECT_FALSE(view.sendButton()->isEnabled()) << "no text yet";
    // Spaces and line breaks alone do not count as a message.
    view.editor()->setPlainText("  \n ");
    EXPECT_FALSE(view.sendButton()->isEnabled());
    view.editor()->setPlainText(" run the tests ");
    EXPECT_TRUE(view.sendButton()->isEnabled());
    // Keys and shortcuts go to the active window, and on the offscreen platform no one else
    // activates it.
    QApplication::setActiveWindow(&view);
    QTest::keyClick(view.editor(), Qt::Key_Return, Qt::ControlModifier);
    // Delivers the posted events, so that the outcome of sending has reached the view before it is
    // read.
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(view.resultLabel()->text(), QString::fromStdString("Sent to " + hostile.name + "."));
    EXPECT_EQ(view.resultLabel()->textFormat(), Qt::PlainText);
    // A sent message clears the editor, which also keeps a second key press from sending it again.
    EXPECT_TRUE(view.editor()->toPlainText().isEmpty());

    auto* text = view.findChild<QWidget*>("messages.reply.r1")->findChild<QLabel*>("text");
    ASSERT_TRUE(text);
    EXPECT_EQ(text->textFormat(), Qt::PlainText);
    EXPECT_FALSE(text->openExternalLinks());
    EXPECT_EQ(view.countLabel()->text(), "1");
    // The count label gives the number of replies, while the unread count is the model's own and
    // drops to 0 once the view shows them.
    EXPECT_EQ(model->unreadInboxCount(), 0) << "shown replies count as read";

    // The chosen session ends: Send goes off, the choice stays.
    snapshot.sessions.clear();
    publish(snapshot);
    // The target is kept by id and not by picker position, so it outlives the entry it came from.
    EXPECT_EQ(view.targetID(), "/h/b#42");
    view.editor()->setPlainText("again");
    // There is text and a target, but the target is no longer running; Send needs all three.
    EXPECT_FALSE(view.sendButton()->isEnabled());
}

TEST_F(SettingsWindowTest, WelcomeStepsFollowTheModel) {
    auto model = makeModel();
    MessagesView empty(*model);
    EXPECT_EQ(empty.picker()->currentText(), "Choose a session") << "with no session the picker still says so";
    // The second argument supplies the picture. It returns a null image here, so the window has to
    // cope without one.
    WelcomeView view(*model, [] { return QImage(); });
    view.show();
    EXPECT_EQ(view.width(), 520);
    // Steps are numbered from 0: step 1 adds an account, and step 0 is the check for Claude
    // itself.
    EXPECT_FALSE(view.stepButton(1)->isHidden()) << "only the default account";
    EXPECT_EQ(view.stepButton(1)->text(), QString::fromUtf8("Add Account\u2026"));
    EXPECT_EQ(view.stepMark(0)->symbol(), "checkmark.circle.fill") << "the fixture reports Claude installed";
}

} // namespace
