// The tray panel on the offscreen platform: its children found by object name, their texts and
// visibility, and clicks that reach the model's operations and the panel's actions.

#include "app/widgets/tray/MenuView.h"
#include "app/services/updates/Updater.h"
#include "app/widgets/shared/MenuWidgets.h"
#include "app/widgets/tray/MenuPanel.h"

#include "support/MenuHarness.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTextDocumentFragment>

#include <gtest/gtest.h>

using namespace ambervale;
using namespace ambervale::app;
using messaging::InboxMessage;
using messaging::SessionRecord;
using messaging::TrellSnapshot;
using messaging::TrellStatus;

namespace {

// The harness starts from a registry holding one Claude Code-only account, alice, to which the
// model adds the default one. Actions that would leave the panel are replaced by entries in calls,
// so a test can check both what a click did and in which order.
class MenuViewTest : public ::testing::Test {
protected:
    MenuViewTest()
        : harness(R"({"profiles":[{"name":"alice","code":{"configDir":")" + std::string("/nonexistent/alice") +
                  R"("}}]})") {}

    MenuView& view() {
        // The view is made at first use, so a test can set up the model beforehand and the panel
        // opens on that state. Actions not replaced below keep the behaviour forModel gave them
        // and still reach the model.
        if (!view_) {
            MenuActions actions = MenuActions::forModel(*harness.model);
            actions.closePanel = [this] { calls.push_back("close"); };
            actions.show = [this](const std::string& id) { calls.push_back("show " + id); };
            actions.openTerminal = [this](const profiles::ClaudeProfile& p) -> Result<void> {
                // Recorded before the failure is decided, so calls shows an attempt even when it
                // fails.
                calls.push_back("terminal " + p.id());
                if (terminalFails)
                    return Error("No terminal could be started.");
                return success();
            };
            actions.openDesktop = [this](const profiles::ClaudeProfile& p) { calls.push_back("desktop " + p.id()); };
            actions.openURL = [this](const std::string& url) { calls.push_back("url " + url); };
            actions.openSettings = [this] { calls.push_back("settings"); };
            view_ = std::make_unique<MenuView>(*harness.model, std::move(actions));
            view_->show();
        }
        // Changes are applied on the next turn of the event loop.
        QCoreApplication::processEvents();
        return *view_;
    }
    // Each lookup goes through view() and so handles pending events first. Rows come and go with
    // the model, so look a widget up again after a change instead of keeping its pointer.
    template <typename T = QWidget> T* find(const char* name) { return view().findChild<T*>(name); }
    std::string text(const char* name) {
        auto* label = find<QLabel>(name);
        return label ? label->text().toStdString() : "<none>";
    }
    std::string textIn(const char* parent, const char* name) {
        // Names such as "name" and "shortcut" repeat in the account rows, so the search starts at
        // the given parent.
        QWidget* holder = find(parent);
        auto* label = holder ? holder->findChild<QLabel*>(name) : nullptr;
        return label ? label->text().toStdString() : "<none>";
    }
    void click(const char* name) {
        auto* button = find<QAbstractButton>(name);
        // A failed ASSERT in a helper leaves the helper, not the test; the test goes on and its
        // later checks fail as well.
        ASSERT_NE(button, nullptr) << name;
        QTest::mouseClick(button, Qt::LeftButton);
        QCoreApplication::processEvents();
    }

    // Index 0 is the default account and alice follows, the same order as the shortcuts Ctrl+1 and
    // Ctrl+2. A session record made with this directory is counted under alice.
    std::string aliceSessions() const { return harness.model->config().accounts.at(1).sessionsDir; }

    ambervale::testing::MenuHarness harness;
    // Declared after the harness, so it is destroyed before the model it refers to.
    std::unique_ptr<MenuView> view_;
    std::vector<std::string> calls;
    bool terminalFails = false;
};

} // namespace

TEST_F(MenuViewTest, ShowsStatusAccountsSessionsAndCommands) {
    ASSERT_EQ(harness.model->profiles().size(), 2u);
    TrellSnapshot snapshot;
    snapshot.status = TrellStatus::running();
    // Two sessions, one of them busy, give alice's "2 running" and the summary's "1 working".
    snapshot.sessions = {SessionRecord(aliceSessions(), 10, "api", std::nullopt, std::nullopt, std::nullopt, "busy"),
                         SessionRecord(aliceSessions(), 11, "web")};
    harness.publish(snapshot);

    EXPECT_EQ(text("status"), "Sessions can message each other");
    EXPECT_EQ(find("statusMark"), nullptr);
    auto* toggle = find<QCheckBox>("messagingSwitch");
    ASSERT_NE(toggle, nullptr);
    EXPECT_TRUE(toggle->isChecked());
    EXPECT_EQ(toggle->toolTip(), "Stop sessions messaging each other");
    EXPECT_EQ(find("updateRow"), nullptr) << "no update offered";
    EXPECT_EQ(find("inbox"), nullptr) << "no replies yet";

    EXPECT_EQ(textIn("profileRow:alice", "name"), "Alice");
    EXPECT_EQ(textIn("profileRow:alice", "subtitle"), "2 running");
    EXPECT_EQ(textIn("profileRow:alice", "shortcut"), "Ctrl+2");
    EXPECT_EQ(textIn("profileRow:(default)", "shortcut"), "Ctrl+1");
    // The tooltip is held as rich text with its content escaped, so it is turned back into plain
    // text before comparing.
    EXPECT_EQ(QTextDocumentFragment::fromHtml(find("profileRow:alice")->toolTip()).toPlainText(),
              "Open Claude Code as Alice");
    EXPECT_EQ(find("terminalButton:alice"), nullptr) << "a Claude Code-only row opens Terminal itself";
    EXPECT_EQ(textIn("sessionsRow", "summary"), "2 running, 1 working, 0 may message");

    // The footer starts with "Open Ambervale" when nothing waits and no check found an issue.
    EXPECT_EQ(find("footer:plugins"), nullptr);
    EXPECT_EQ(find("footer:doctor"), nullptr);
    ASSERT_NE(find("footer:open"), nullptr);
    EXPECT_EQ(find("footer:open")->findChild<QLabel*>("shortcut")->text(), "Ctrl+O");
    EXPECT_EQ(view().width(), 340);
}

TEST_F(MenuViewTest, CommandsCloseThePanelThenAct) {
    click("footer:open");
    click("sessionsRow");
    click("profileRow:alice");
    // The panel closes before each action, so a window or a Terminal that opens does not come up
    // with the panel still showing.
    EXPECT_EQ(calls, (std::vector<std::string>{"close", "show accounts", "close", "show sessions", "close",
                                               "terminal alice"}));
    calls.clear();

    // A failed Terminal shows its error as the notice; a later success clears it.
    terminalFails = true;
    click("profileRow:alice");
    EXPECT_EQ(harness.model->lastError(), "No terminal could be started.");
    EXPECT_EQ(textIn("notice", "noticeText"), "No terminal could be started.");
    terminalFails = false;
    click("profileRow:alice");
    EXPECT_FALSE(harness.model->lastError());
    EXPECT_EQ(find("notice"), nullptr);

    // Starts on another tab, so that finding general afterwards proves the command chose it.
    harness.model->setSettingsTab(SettingsTab::advanced);
    calls.clear();
    click("footer:settings");
    EXPECT_EQ(harness.model->settingsTab(), SettingsTab::general);
    EXPECT_EQ(calls, (std::vector<std::string>{"close", "settings"}));

    click("footer:quit");
    EXPECT_EQ(harness.shutdowns, 1) << "quit stops the messaging service";
}

TEST_F(MenuViewTest, TheSwitchSavesAndTheStatusFollows) {
    click("messagingSwitch");
    EXPECT_FALSE(harness.model->config().enabled);
    ASSERT_FALSE(harness.updates.empty());
    EXPECT_FALSE(harness.updates.back().enabled) << "handed to the service";
    EXPECT_TRUE(calls.empty()) << "the switch leaves the panel open";
    // The status line follows what the service publishes, not the switch. No service answers in
    // this test, so its reply is published by hand.
    TrellSnapshot snapshot;
    snapshot.status = TrellStatus::disabled();
    harness.publish(snapshot);
    EXPECT_EQ(text("status"), "Messages between accounts are off");
    EXPECT_EQ(find("messagingSwitch")->toolTip(), "Let sessions message each other");
}

TEST_F(MenuViewTest, PausedForVersionsOffersTrust) {
    TrellSnapshot snapshot;
    snapshot.status = TrellStatus::paused("Paused.");
    snapshot.untrustedVersions = {messaging::UntrustedEntry::ofVersion("2.1.400"),
                                  messaging::UntrustedEntry::ofVersion("2.1.401")};
    harness.publish(snapshot);
    EXPECT_NE(find("statusMark"), nullptr);
    EXPECT_EQ(textIn("notice", "noticeText"),
              "A Claude Code version Ambervale has not been tested with is running: 2.1.400, 2.1.401. Messages "
              "between accounts are paused.");
    auto* button = find<QPushButton>("noticeButton");
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->text(), "Trust These Versions and Resume");
    click("noticeButton");
    const auto& trusted = harness.model->config().trustedVersions;
    // 2.1.401 is the second of the two versions, so finding it shows that the click trusted more
    // than the first one listed.
    EXPECT_NE(std::find(trusted.begin(), trusted.end(), "2.1.401"), trusted.end());
    EXPECT_TRUE(calls.empty()) << "trusting leaves the panel open";
}

TEST_F(MenuViewTest, UpdateRowShowsTheOffer) {
    harness.model->updater().setFound(Updater::Offer{.version = "1.0.1", .ready = true});
    ASSERT_NE(find("updateRow"), nullptr);
    auto labels = find("updateRow")->findChildren<QLabel*>();
    std::vector<std::string> texts;
    for (auto* label : labels)
        if (!label->text().isEmpty())
            texts.push_back(label->text().toStdString());
    EXPECT_EQ(texts, (std::vector<std::string>{"Update ready", "Ambervale 1.0.1", "Restart"}));
    click("updateRow");
    // Closing the panel is the one recorded action: the restart does not go through the replaced
    // callbacks.
    EXPECT_EQ(calls, (std::vector<std::string>{"close"}));
}

TEST_F(MenuViewTest, InboxShowsTheTwoNewestAsPlainText) {
    TrellSnapshot snapshot;
    snapshot.status = TrellStatus::running();
    // Counts down so that the inbox is newest first: m5 has the latest date and heads the list.
    // The two shown are therefore m5, with the markup, and m4, "reply 4".
    for (int i = 5; i >= 1; --i)
        snapshot.inbox.push_back(InboxMessage{.id = "m" + std::to_string(i),
                                              .date = fromEpochSeconds(1'800'000'000 + i),
                                              .from = "api",
                                              .account = "Alice",
                                              .text = i == 5 ? "<b>not bold</b>" : "reply " + std::to_string(i)});
    harness.publish(snapshot);
    EXPECT_EQ(text("inboxBadge"), "5 new");
    auto messages = find("inbox")->findChildren<QLabel*>("inboxMessage");
    ASSERT_EQ(messages.size(), 2);
    EXPECT_EQ(messages[0]->text(), "api: <b>not bold</b>");
    EXPECT_EQ(messages[0]->textFormat(), Qt::PlainText);
    EXPECT_EQ(messages[1]->text(), "api: reply 4");
    // Reading clears the badge but not the messages: the inbox and its open button are still there
    // for the click below.
    harness.model->markInboxRead();
    EXPECT_EQ(find("inboxBadge"), nullptr);
    click("inboxOpen");
    EXPECT_EQ(calls, (std::vector<std::string>{"close", "show messages"}));
}

TEST(PlainToolTip, MarkupIsShownAsText) {
    const QString tip = plainToolTip("<b>Bob</b> & co\nbob@example.com");
    // Parsing the tip as HTML must give back the very input, line break included; that holds only
    // if the markup characters were escaped.
    EXPECT_EQ(QTextDocumentFragment::fromHtml(tip).toPlainText(), "<b>Bob</b> & co\nbob@example.com");
    EXPECT_FALSE(tip.contains("<b>"));
}

TEST_F(MenuViewTest, EveryLabelIsPlainText) {
    TrellSnapshot snapshot;
    // The failure's reason becomes the status text, which makes it a way for markup from outside
    // to reach a label.
    snapshot.status = TrellStatus::failed("<i>markup</i> from a file");
    harness.publish(snapshot);
    EXPECT_EQ(text("status"), "<i>markup</i> from a file");
    for (auto* label : view().findChildren<QLabel*>()) {
        if (!label->text().isEmpty()) {
            EXPECT_EQ(label->textFormat(), Qt::PlainText) << label->text().toStdString();
        }
    }
}

TEST(MenuPanelPlacement, AtTheIconElseThePointerElseTheTopRight) {
    const QRect screen(0, 0, 1920, 1080);
    const QSize size(340, 400);
    struct Case {
        const char* name;
        std::optional<QRect> icon;
        std::optional<QPoint> pointer;
        QPoint expected;
    } cases[] = {
        {"below an icon at the top", QRect(1800, 0, 24, 24), std::nullopt, QPoint(1580, 28)},
        {"above an icon at the bottom", QRect(900, 1056, 24, 24), std::nullopt, QPoint(741, 652)},
        {"kept on the screen at its left", QRect(0, 0, 24, 24), std::nullopt, QPoint(0, 28)},
        {"at the pointer without an icon", std::nullopt, QPoint(1000, 10), QPoint(830, 14)},
        {"the top right without either", std::nullopt, std::nullopt, QPoint(1576, 4)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(MenuPanel::placement(size, screen, c.icon, c.pointer), c.expected);
    }
}

TEST_F(MenuViewTest, ThePanelGrowsDownwardsWithItsTopEdgeFixed) {
    MenuActions actions = MenuActions::forModel(*harness.model);
    MenuPanel panel(*harness.model, actions, MenuPanel::Style::window);
    // The icon is at the top of the screen, so the panel hangs below it and has room to grow
    // downwards.
    panel.openAt(QRect(400, 0, 24, 24));
    QCoreApplication::processEvents();
    const QRect before = panel.geometry();
    EXPECT_EQ(before.width(), 340);
    EXPECT_GT(before.height(), 100);
    TrellSnapshot snapshot;
    snapshot.status = TrellStatus::running();
    snapshot.inbox = {
        InboxMessage{.id = "m", .date = fromEpochSeconds(1), .from = "api", .account = "A", .text = "hi"}};
    harness.publish(snapshot);
    // One turn applies the model's change and the resize may follow in a later one, so a few turns
    // are run before measuring.
    for (int i = 0; i < 3; ++i)
        QCoreApplication::processEvents();
    EXPECT_EQ(panel.geometry().top(), before.top());
    EXPECT_GT(panel.geometry().height(), before.height());
    // A click on a command hides the panel.
    auto* open = panel.findChild<QAbstractButton*>("footer:open");
    ASSERT_NE(open, nullptr);
    // This panel uses the model's actions without the recording ones, so hiding is checked on the
    // panel itself.
    open->click();
    EXPECT_FALSE(panel.isVisible());
}
