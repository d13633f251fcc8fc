// The pairing windows over a model whose relay has no back end, their states set directly: what
// each invite and join state shows, the countdown on the model's clock, "Copied" for the window's
// life, the code boxes as typed and pasted, outside names on one line without bidirectional
// controls, the paired computers page's states and its unpair sheet, and the bring form's rules.

#include "support/AppModelFixture.h"

#include "app/widgets/pairing/BringView.h"
#include "app/widgets/pairing/InviteView.h"
#include "app/widgets/pairing/JoinView.h"
#include "app/widgets/pairing/PairedMacsTab.h"
#include "app/widgets/shared/Marks.h"
#include "app/widgets/shared/TintedIcon.h"
#include "app/widgets/shared/ValueText.h"
#include "app/widgets/welcome/WelcomeView.h"
#include "core/relay/PairedMacsStore.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <cstdlib>
#include <functional>
#include <memory>
#include <utility>

using namespace ambervale;
using namespace ambervale::app;
using Invite = RelayService::InviteState;
using Join = RelayService::JoinState;

namespace {

// Sets the relay service's invite and join states by hand and checks what the pairing windows make
// of them, so no other computer takes part. model() writes the paired computers to a file and then
// builds the model on it; the helpers find widgets by object name and read their text. Clicks go
// the other way, from a window to the service, and the tests read the service's state afterwards.
// The page's tests need the relay settings in the environment before the model is made, which the
// derived fixture sees to.
class PairingViewsTest : public fixtures::AppModelFixture {
protected:
    // A model whose relay keeps its paired computers in the test home (none has a client).
    std::unique_ptr<AppModel> model(const std::vector<relay::PairedMac>& paired = {}) {
        // The file is written before the model exists, so the relay service finds these computers
        // when it starts. An empty list is saved too.
        const auto file = home.path() / "paired-macs.json";
        relay::PairedMacsStore::save(file, paired);
        AppModel::Services s = services();
        s.relay.pairedMacsFile = file;
        return std::make_unique<AppModel>(false, Composition::withSystemDefaults(std::move(s)));
    }
    // The peer id is derived from the pair id ("p1" gives "peer-p1"), so two computers of the same
    // name still differ in both ids.
    static relay::PairedMac mac(std::string pairID, std::string name) {
        relay::PairedMac m;
        m.pairId = std::move(pairID);
        m.peerId = "peer-" + m.pairId;
        m.peerName = std::move(name);
        m.pairedAt = fromEpochSeconds(1'800'000'000.0);
        return m;
    }
    template <typename W = QWidget> static W* child(QWidget& parent, const char* name) {
        return parent.findChild<W*>(QString::fromUtf8(name));
    }
    // Shown when its window shows: neither it nor a widget above it is hidden.
    static bool shown(QWidget& parent, const char* name) {
        // isVisibleTo() asks whether the widget would show if the parent did, so a page can be
        // checked without opening it. A name that isn't found gives false as well.
        QWidget* w = child(parent, name);
        return w && w->isVisibleTo(&parent);
    }
    static QString label(QWidget& parent, const char* name) {
        // The texts sit in three kinds of widget, and a test shouldn't have to know which. They
        // are tried in turn, and an unknown name gives an empty string.
        if (auto* l = child<QLabel>(parent, name))
            return l->text();
        if (auto* t = child<TintedIcon>(parent, name))
            return t->title()->text();
        if (auto* m = child<MarkedText>(parent, name))
            return m->text();
        return {};
    }
};

TEST_F(PairingViewsTest, TheInviteWindowShowsEachState) {
    auto m = model();
    RelayService& relay = m->relay();
    InviteView view(*m);
    view.show();
    EXPECT_EQ(view.shownPage(), "making") << "none reads as making";
    relay.setInvite(Invite::Creating{});
    EXPECT_EQ(view.shownPage(), "making");

    // 59.5 seconds are rounded down to 0:59. After 59 more seconds 0.5 is left, which reads 0:00,
    // and 30 seconds past that the time left is negative and still reads 0:00.
    relay.setInvite(
        Invite::Waiting{"ambervale://pair/AAAAAAAAAAAA#secret", scheduler->now() + std::chrono::milliseconds(59'500)});
    EXPECT_EQ(view.shownPage(), "waiting");
    EXPECT_EQ(label(view, "invite.countdown"), "0:59 left");
    // No state is set between these checks, so the label has to follow the clock by itself.
    scheduler->advance(Seconds(59));
    EXPECT_EQ(label(view, "invite.countdown"), "0:00 left") << "0.5 s left";
    scheduler->advance(Seconds(30));
    EXPECT_EQ(label(view, "invite.countdown"), "0:00 left") << "after expiry";

    // "Copied" stays for as long as the window lives, also after "New Invite".
    QTest::mouseClick(child<QPushButton>(view, "invite.copy"), Qt::LeftButton);
    // The link must be copied whole, including the part after the #.
    EXPECT_EQ(QApplication::clipboard()->text(), "ambervale://pair/AAAAAAAAAAAA#secret");
    EXPECT_EQ(child<QPushButton>(view, "invite.copy")->text(), "Copied");
    relay.setInvite(Invite::Failed{"The invite expired. Make a new one."});
    EXPECT_EQ(view.shownPage(), "failed");
    EXPECT_EQ(label(view, "invite.failure"), "The invite expired. Make a new one.");
    // The state set right after this click takes the place of whatever the service made of it, so
    // the test doesn't depend on a back end.
    QTest::mouseClick(child<QPushButton>(view, "invite.newInvite"), Qt::LeftButton);
    relay.setInvite(
        Invite::Waiting{"ambervale://pair/BBBBBBBBBBBB#other", scheduler->now() + std::chrono::seconds(899)});
    EXPECT_EQ(child<QPushButton>(view, "invite.copy")->text(), "Copied");
    // 899 seconds are 14 times 60 and 59 more.
    EXPECT_EQ(label(view, "invite.countdown"), "14:59 left");

    relay.setInvite(Invite::ShowCode{"012345", "Laptop"});
    EXPECT_EQ(view.shownPage(), "code");
    // The six digits are shown in two groups of three. The code is a string, which keeps its
    // leading zero.
    EXPECT_EQ(label(view, "invite.code"), "012 345");
    relay.setInvite(Invite::Done{"Laptop"});
    EXPECT_EQ(view.shownPage(), "done");
    QTest::mouseClick(child<QPushButton>(view, "invite.done"), Qt::LeftButton);
    // Done also puts the service back to None; otherwise the finished invite would still be there
    // when the window opens again.
    EXPECT_EQ(relay.invite(), Invite(Invite::None{}));
}

TEST_F(PairingViewsTest, TheClaimersNameIsOneLineWithoutBidirectionalControls) {
    auto m = model();
    InviteView view(*m);
    // An override that would turn the question around, and a line break that would split it.
    m->relay().setInvite(Invite::AskAllow{"\u202Eevil\nLaptop\u2066"});
    // The name comes from the other computer. Both curly quotes must stay at their places around
    // it, and the loop then shows that nothing inside can turn or break the sentence.
    const QString title = label(view, "invite.askTitle");
    EXPECT_TRUE(title.startsWith(QStringLiteral("Allow \u201C"))) << title.toStdString();
    EXPECT_TRUE(title.endsWith(QStringLiteral("\u201D to pair?"))) << title.toStdString();
    for (QChar c : title) {
        EXPECT_NE(c, QChar(0x202E));
        EXPECT_NE(c, QChar(0x2066));
        EXPECT_NE(c, QChar('\n'));
    }
    EXPECT_EQ(child<QLabel>(view, "invite.askTitle")->textFormat(), Qt::PlainText);

    // The checkbox sets the default for the computer being asked about.
    QCheckBox* allow = child<QCheckBox>(view, "invite.allowBring");
    // Changing the box writes to the service straight away, without waiting for Allow.
    allow->setChecked(true);
    EXPECT_TRUE(m->relay().allowPeerToBringDefault());
    // Its text beside it is part of it.
    view.show();
    // The box is on at this point, so a click that reaches it through the text turns it off.
    QTest::mouseClick(child<QLabel>(view, "invite.allowBringLine"), Qt::LeftButton);
    EXPECT_FALSE(m->relay().allowPeerToBringDefault());
}

TEST_F(PairingViewsTest, TheCodeBoxesKeepDigitsOnly) {
    auto m = model();
    RelayService& relay = m->relay();
    // Set before the window is made, so the window must read the state it finds and not wait for a
    // change.
    relay.setJoin(Join::EnterCode{"Studio", 3, std::nullopt});
    JoinView view(*m);
    view.show();
    EXPECT_EQ(view.shownPage(), "enter");
    QLineEdit* field = child<QLineEdit>(view, "join.code");
    ASSERT_NE(field, nullptr);
    // What goes into the field, and the digits that the boxes have afterwards.
    struct Case {
        QString typed;
        QString boxes;
    };
    // A letter is dropped, and so is the one-half sign, which is a number character but no digit.
    // Full-width digits become plain ones. Five digits stay in the boxes; "123-456" has six once
    // the dash is gone, so it is handed over and leaves them empty.
    for (const Case& c : {Case{"12a", "12"}, Case{"\u00BD", ""}, Case{"1\u00BD", "1"},
                          Case{QStringLiteral("\uFF11\uFF12\uFF13"), "123"}, Case{"12345", "12345"},
                          // Six digits or more are handed over at once and the boxes empty.
                          Case{"123-456", ""}, Case{"1234567", ""}}) {
        SCOPED_TRACE(c.typed.toStdString());
        // Without clearing, the digits left from the case before would count towards this one's
        // six.
        field->clear();
        field->insert(c.typed);
        EXPECT_EQ(view.boxes()->code(), c.boxes);
    }
    EXPECT_TRUE(child<MarkedText>(view, "join.error")->isHidden());
    relay.setJoin(Join::EnterCode{"Studio", 1, "That's not the code on Studio."});
    // The tries left are added behind the message from the state, with the singular for 1.
    EXPECT_EQ(label(view, "join.error"), "That's not the code on Studio. 1 try left.");

    QTest::mouseClick(child<QPushButton>(view, "join.cancel"), Qt::LeftButton);
    EXPECT_EQ(relay.join(), Join(Join::None{}));
    // Cancel puts the join state back to None, and the window shows None as loading.
    EXPECT_EQ(view.shownPage(), "loading");
    relay.setJoin(Join::Done{"Studio"});
    EXPECT_EQ(label(view, "join.paired"), QStringLiteral("Paired with \u201CStudio\u201D"));
    QTest::mouseClick(child<QPushButton>(view, "join.done"), Qt::LeftButton);
    EXPECT_EQ(relay.join(), Join(Join::None{}));
}

TEST_F(PairingViewsTest, ThePageWithoutARelayHasNoListAndNoInvite) {
    ::unsetenv("VELTRANE_SUPABASE_URL");
    ::unsetenv("VELTRANE_SUPABASE_ANON_KEY");
    // The model is made after the variables are gone. One computer is stored on purpose, so that
    // the missing list comes from the missing relay and not from having nothing to show.
    auto m = model({mac("p1", "Studio")});
    PairedMacsTab page(*m);
    EXPECT_TRUE(shown(page, "computers.intro"));
    EXPECT_TRUE(shown(page, "computers.noRelay"));
    EXPECT_FALSE(shown(page, "computers.list")) << "paired computers are not shown then";
    EXPECT_FALSE(shown(page, "computers.invite"));
}

// Return presses the default button of the state shown, wherever the focus is in the window, and
// nothing in a state without one.
TEST_F(PairingViewsTest, ReturnPressesTheDefaultButtonOfTheStateShown) {
    auto m = model();
    RelayService& relay = m->relay();
    struct Case {
        const char* state;
        // Run inside the loop, just before the key press, so that an expiry is counted from the
        // clock at that moment.
        std::function<void()> set;
        const char* pressed; // none: Return does nothing
        const char* focus;   // the widget holding the focus
    };
    InviteView invite(*m);
    // In "ask" the focus is on the button for refusing, and Return must still press Allow, the
    // default. In "waiting" the focus is on Copy, and Return must not press it.
    const std::vector<Case> inviteCases{
        {"ask", [&] { relay.setInvite(Invite::AskAllow{"Laptop"}); }, "invite.allow", "invite.dontAllow"},
        {"done", [&] { relay.setInvite(Invite::Done{"Laptop"}); }, "invite.done", "invite.done"},
        {"waiting",
         [&] {
             relay.setInvite(Invite::Waiting{"ambervale://pair/AAAA#s", scheduler->now() + std::chrono::seconds(60)});
         },
         nullptr, "invite.copy"},
    };
    JoinView join(*m);
    // Entering a code has no default button; the sixth digit hands the code over by itself.
    const std::vector<Case> joinCases{
        {"enter",
         [&] {
             relay.setJoin(Join::EnterCode{"Studio", 3, std::nullopt});
         },
         nullptr, "join.code"},
        {"done", [&] { relay.setJoin(Join::Done{"Studio"}); }, "join.done", "join.done"},
    };
    for (auto& [view, cases] : {std::pair<QWidget*, const std::vector<Case>*>{&invite, &inviteCases},
                                std::pair<QWidget*, const std::vector<Case>*>{&join, &joinCases}}) {
        view->show();
        QApplication::setActiveWindow(view);
        for (const Case& c : *cases) {
            SCOPED_TRACE(view->objectName().toStdString() + " " + c.state);
            c.set();
            std::vector<std::pair<std::string, std::unique_ptr<QSignalSpy>>> spies;
            // The spies are on the window's buttons in general, not just the expected one, so a
            // press of a wrong button shows up too. They are held by pointer because a QSignalSpy
            // can't be copied or moved into the vector.
            for (QPushButton* b : view->findChildren<QPushButton*>())
                spies.emplace_back(b->objectName().toStdString(),
                                   std::make_unique<QSignalSpy>(b, &QPushButton::clicked));
            QWidget* target = child(*view, c.focus);
            ASSERT_NE(target, nullptr);
            target->setFocus();
            QTest::keyClick(target, Qt::Key_Return);
            std::vector<std::string> clicked;
            for (const auto& [name, spy] : spies)
                if (!spy->isEmpty())
                    clicked.push_back(name);
            // The lists must be equal, so a second button pressed together with the right one
            // fails as well.
            EXPECT_EQ(clicked, c.pressed ? std::vector<std::string>{c.pressed} : std::vector<std::string>{});
        }
        // Hidden before the next window is shown and activated, so the two don't compete for the
        // focus.
        view->hide();
    }
    // The welcome window's "Get Started" too, from its checkbox.
    WelcomeView welcome(*m, [] { return QImage(); });
    welcome.show();
    QApplication::setActiveWindow(&welcome);
    QSignalSpy started(child<QPushButton>(welcome, "welcome.getStarted"), &QPushButton::clicked);
    // The first checkbox found will do: the point is that the focus is not on the button itself.
    QWidget* box = welcome.findChild<QCheckBox*>();
    ASSERT_NE(box, nullptr);
    box->setFocus();
    QTest::keyClick(box, Qt::Key_Return);
    EXPECT_EQ(started.size(), 1);
}

TEST_F(PairingViewsTest, TheWelcomeWindowsThirdStepStartsAnInvite) {
    auto m = model();
    std::vector<std::string> opened;
    m->openWindow = [&](const std::string& id) { opened.push_back(id); };
    WelcomeView view(*m, [] { return QImage(); });
    view.show();
    // Steps are counted from zero, so 2 is the third one.
    QTest::mouseClick(view.stepButton(2), Qt::LeftButton);
    EXPECT_EQ(opened, std::vector<std::string>{"invite"});
    // Without a back end the invite fails at once, in the window's words.
    EXPECT_TRUE(m->relay().invite().is<Invite::Failed>());
}

// Sets an address and a key so that the page counts the relay as configured. They must be there
// before a test calls model(), hence SetUp. TearDown removes them again, because the environment
// belongs to the whole process and other tests rely on their absence. The address is on this
// machine, so the tests need no network.
class PairedMacsPageTest : public PairingViewsTest {
protected:
    void SetUp() override {
        ::setenv("VELTRANE_SUPABASE_URL", "http://127.0.0.1:9/", 1);
        ::setenv("VELTRANE_SUPABASE_ANON_KEY", "key", 1);
    }
    void TearDown() override {
        ::unsetenv("VELTRANE_SUPABASE_URL");
        ::unsetenv("VELTRANE_SUPABASE_ANON_KEY");
    }
};

TEST_F(PairedMacsPageTest, WithNoPairedComputerThePageInvites) {
    auto m = model();
    PairedMacsTab page(*m);
    EXPECT_TRUE(shown(page, "computers.empty"));
    EXPECT_FALSE(shown(page, "computers.noRelay"));
    EXPECT_FALSE(shown(page, "computers.list"));
    EXPECT_TRUE(shown(page, "computers.invite"));
}

TEST_F(PairedMacsPageTest, RowsAreKeyedByPairAndUnpairingAsksFirst) {
    auto m = model({mac("p1", "Studio"), mac("p2", "Studio")});
    PairedMacsTab page(*m);
    // The rows are named after the pair id, the one thing here that tells two computers called
    // "Studio" apart.
    auto* first = child(page, "computers.mac.p1");
    auto* second = child(page, "computers.mac.p2");
    ASSERT_TRUE(first && second) << "two computers of one name keep a row each";
    EXPECT_EQ(first->findChild<QLabel*>("presence")->text(), "Offline") << "never seen";
    EXPECT_TRUE(first->findChild<QLabel*>("paired")->text().startsWith(QStringLiteral("\u00B7 paired ")));
    EXPECT_EQ(first->findChild<QPushButton*>("unpair")->accessibleName(), "Unpair Studio");

    QTest::mouseClick(first->findChild<QPushButton*>("unpair"), Qt::LeftButton);
    // unpairing() gives the sheet while it is open and null once it is gone, so it also shows that
    // the click alone only asked.
    ASSERT_NE(page.unpairing(), nullptr);
    EXPECT_EQ(page.unpairing()->findChild<QLabel*>("title")->text(), "Unpair Studio?");
    QTest::mouseClick(page.unpairing()->findChild<QPushButton*>("cancel"), Qt::LeftButton);
    // The closed sheet is deleted later. Outside an event loop Qt handles such deletions only when
    // they are named, so without this line the sheet would still be found.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(page.unpairing(), nullptr);
    // Cancel must leave both pairs in the service.
    EXPECT_EQ(m->relay().paired().size(), 2u);

    // The switch writes through the service and the row follows the stored value.
    first->findChild<QCheckBox*>("allowBring")->setChecked(true);
    // The service has the new value at once, and just for the first pair.
    EXPECT_TRUE(m->relay().paired()[0].allowPeerToBring);
    EXPECT_FALSE(m->relay().paired()[1].allowPeerToBring);
    // The file follows off the GUI thread.
    scheduler->runBackground();
    // Loaded from the file again and not asked from the service, which would show just the value
    // in memory.
    EXPECT_TRUE(relay::PairedMacsStore::load(home.path() / "paired-macs.json").at(0).allowPeerToBring);
}

// Adds the remote session that a bring form starts from. Its folder lies under another user's
// home, so the proposed folder has to be moved to this one, and its state is the one thing the
// tests vary.
class BringFormTest : public PairingViewsTest {
protected:
    relay::RemoteSession session(std::string state) const {
        relay::RemoteSession s;
        s.cliSessionId = "5a6b7c8d-1e2f-4a3b-9c4d-5e6f7a8b9c0d";
        s.title = "Fix the build";
        s.cwd = "/Users/ana/code/app";
        s.profile = "Default";
        s.state = std::move(state);
        return s;
    }
};

TEST_F(BringFormTest, ABusySessionIsBroughtOnlyWhenItIsStoppedThere) {
    auto m = model();
    BringView view(*m, session("busy"), mac("p1", "Studio"));
    view.show();
    auto* bring = child<QPushButton>(view, "bring.bring");
    // The form's rows use the same names inside, "box" and "line", so the lookup has to go through
    // the row first.
    auto* stop = child<QWidget>(view, "bring.stop")->findChild<QCheckBox*>("box");
    EXPECT_TRUE(bring->isEnabled());
    // A click on its words unticks it too.
    QTest::mouseClick(child<QWidget>(view, "bring.stop")->findChild<QLabel*>("line"), Qt::LeftButton);
    EXPECT_FALSE(stop->isChecked());
    // A busy session that isn't to be stopped over there can't be brought, so unticking the box
    // takes the button away.
    EXPECT_FALSE(bring->isEnabled());
    // Return in the folder field is "Bring Here" once it can bring, nothing before.
    QSignalSpy pressed(bring, &QPushButton::clicked);
    QApplication::setActiveWindow(&view);
    auto* folder = child<QLineEdit>(view, "bring.folder");
    folder->setFocus();
    // The focus is in the folder field for both key presses, so the button's state is what makes
    // the difference.
    QTest::keyClick(folder, Qt::Key_Return);
    EXPECT_TRUE(pressed.isEmpty());
    stop->setChecked(true);
    EXPECT_TRUE(bring->isEnabled());
    QTest::keyClick(folder, Qt::Key_Return);
    // The spy has counted since before the first Return, so 1 means that the second press alone
    // got through.
    EXPECT_EQ(pressed.size(), 1);
}

TEST_F(BringFormTest, TheProposalsAndTheFolderRow) {
    auto m = model();
    BringView view(*m, session("running"), mac("p1", "Studio"));
    view.show();
    // /Users/ana's folder lands in this home.
    EXPECT_EQ(view.dest(), (home.paths().home / "code" / "app").string());
    EXPECT_EQ(child<QLineEdit>(view, "bring.folder")->text().toStdString(), view.dest());
    ASSERT_FALSE(view.profiles().empty());
    EXPECT_EQ(view.choices().profileID, "(default)");
    EXPECT_EQ(child<QWidget>(view, "bring.project")->findChild<QLabel*>("line")->text(), "Project");
    EXPECT_FALSE(shown(view, "bring.secrets")) << "no secret files known";
    EXPECT_FALSE(view.choices().includeSecrets);

    auto* project = child<QWidget>(view, "bring.project")->findChild<QCheckBox*>("box");
    // The keys go in at the end of the proposed path, so "app" becomes "app-mine".
    QTest::keyClicks(child<QLineEdit>(view, "bring.folder"), "-mine");
    project->setChecked(false);
    EXPECT_FALSE(shown(view, "bring.folderRow"));
    project->setChecked(true);
    EXPECT_TRUE(shown(view, "bring.folderRow"));
    // The project box was switched off and on since the typing. The edited folder must come back
    // and not the first proposal.
    EXPECT_EQ(view.dest(), (home.paths().home / "code" / "app-mine").string()) << "kept while hidden";
}

} // namespace
