// The pairing windows over two relay services on the local relay back end, in one process: the
// invite window shows the link and asks, "Allow" is clicked, the code it shows is typed into the
// other model's join window; wrong codes, a claim while the invite window is closed, the paired
// computers page with its presence, and a listed git project brought through the Sessions page's
// "Bring Here…" and the bring window.

#include "app/model/AppModel.h"
#include "app/services/relay/RelayService.h"
#include "app/shell/Composition.h"
#include "app/shell/Scenes.h"
#include "app/widgets/pairing/BringView.h"
#include "app/widgets/pairing/InviteView.h"
#include "app/widgets/pairing/JoinView.h"
#include "app/widgets/pairing/PairedMacsTab.h"
#include "app/widgets/sessions/SessionsPage.h"
#include "app/widgets/shared/Marks.h"
#include "app/widgets/shared/TintedIcon.h"
#include "app/widgets/shared/ValueText.h"
#include "app/widgets/shared/Windows.h"
#include "core/common/FileIO.h"
#include "core/profiles/ProfileRegistry.h"
#include "core/relay/SessionPackage.h"
#include "support/AppModelFixture.h"
#include "support/DesktopTestSupport.h"
#include "support/Grab.h"
#include "support/RelayHarness.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QTest>
#include <QTextEdit>
#include <QUrl>
#include <QUrlQuery>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

using namespace ambervale;
using namespace ambervale::app;
using ambervale::app::fixtures::RelayDevice;
using ambervale::app::fixtures::runFor;
using ambervale::app::fixtures::settle;
using ambervale::testing::grab;
using Invite = ambervale::app::RelayService::InviteState;
using Join = ambervale::app::RelayService::JoinState;
namespace fs = std::filesystem;

namespace {

// The name between curly quotes, as the windows write a computer's name.
QString quoted(const char* name) {
    return QStringLiteral("\u201C") + QString::fromUtf8(name) + QStringLiteral("\u201D");
}

// The text of a label, or of a mark's or tinted label's text, by object name in the window.
QString textOf(QWidget* window, const char* name) {
    if (!window)
        return {};
    // Looked up as a plain QObject because the type behind a name varies; the casts below find out
    // which text it offers.
    QObject* found = window->findChild<QObject*>(QString::fromUtf8(name));
    if (auto* label = qobject_cast<QLabel*>(found))
        return label->text();
    if (auto* marked = qobject_cast<MarkedText*>(found))
        return marked->text();
    if (auto* tinted = qobject_cast<TintedIcon*>(found))
        return tinted->title()->text();
    if (auto* text = qobject_cast<QTextEdit*>(found))
        return text->toPlainText();
    if (auto* button = qobject_cast<QPushButton*>(found))
        return button->text();
    // An unknown name gives an empty string, the same as a label with no text.
    return {};
}

QPushButton* buttonOf(QWidget* window, const char* name) {
    return window ? window->findChild<QPushButton*>(QString::fromUtf8(name)) : nullptr;
}

// Two computers in one process: each RelayDevice has its own folder and name, and both talk to one
// local relay and share one manual scheduler. The tests move time with pump, pumpUntil or the
// scheduler itself, and read the result from the relay state as well as from the windows.
class PairingWindowsTest : public fixtures::AppModelFixture {
protected:
    void SetUp() override {
        // The relay is started by a member initializer, before SetUp runs; port 0 means it did not
        // start.
        ASSERT_NE(port, 0);
        ::setenv("VELTRANE_SUPABASE_URL", relay.baseURL().c_str(), 1);
        ::setenv("VELTRANE_SUPABASE_ANON_KEY", relay.anonKey().c_str(), 1);
    }
    void TearDown() override {
        for (const auto& id : Windows::openIDs())
            Windows::close(id);
        // Deletions put off with deleteLater run here, while the fixture's members are still
        // alive.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        // Work the services left queued holds what they share with it; it runs now, its answers
        // dropped with the services.
        scheduler->runBackground();
        ::unsetenv("VELTRANE_SUPABASE_URL");
        ::unsetenv("VELTRANE_SUPABASE_ANON_KEY");
    }

    std::unique_ptr<AppModel> modelOf(RelayDevice& device, bool recordOpening = false) {
        AppModel::Services s = services();
        if (recordOpening) {
            desktop = std::make_shared<ambervale::testing::TestPlatform>();
            // An aliasing pointer: it points at the recording part but shares ownership of the
            // whole TestPlatform, so that part cannot outlive its owner.
            s.desktop = std::shared_ptr<const platform::DesktopPlatform>(desktop, &desktop->recording);
        }
        // The device's services are copied, so clearing the scheduler below leaves the device's
        // own set as it was.
        s.relay = device.services;
        s.relay.scheduler = nullptr; // the model's own
        auto model = std::make_unique<AppModel>(false, Composition::withSystemDefaults(std::move(s)));
        Scenes::install(*model);
        return model;
    }

    // Runs what is due and every background job, `rounds` times a second apart.
    void pump(int seconds) {
        runFor(*scheduler, Seconds(seconds), Seconds(0.5));
        // Delivers queued signals and posted redraws, as no event loop runs between the lines of a
        // test.
        QCoreApplication::processEvents();
    }
    bool pumpUntil(const std::function<bool()>& done, int seconds = 120) {
        // Two rounds for each second of the manual clock, so a limit of 40 gives up to 80 rounds
        // of half a second. The condition is asked before the clock moves, so one that already
        // holds costs no time.
        for (int i = 0; i < seconds * 2; ++i) {
            scheduler->runBackground();
            QCoreApplication::processEvents();
            if (done())
                return true;
            scheduler->advance(Seconds(0.5));
        }
        // The last advance has not been followed by a check yet, so the condition is asked once
        // more.
        return done();
    }

    // Types `text` into the join window's code field, a key press for each character (also for
    // characters no key of a US keyboard makes).
    void type(const QString& text) {
        // The join window has to be open already; the lookup result is used directly.
        auto* field = Windows::find("join")->findChild<QLineEdit*>("join.code");
        ASSERT_NE(field, nullptr);
        for (QChar c : text) {
            // The line edit takes its input from the event's text, so the key code can stay
            // unknown and any character can be typed.
            QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(c));
            // sendEvent delivers at once, so the field has handled each character before the next
            // is sent.
            QApplication::sendEvent(field, &press);
            QKeyEvent release(QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier, QString(c));
            QApplication::sendEvent(field, &release);
        }
    }

    // The order of these members matters: they are initialized from top to bottom, so the relay
    // exists, then listens, before the two devices that use it are made. They are destroyed in
    // reverse, the devices first.
    localrelay::LocalRelay relay;
    int port = relay.start();
    std::shared_ptr<ambervale::testing::TestPlatform> desktop;
    RelayDevice a{relay, scheduler, home.path() / "a", "Studio"};
    RelayDevice b{relay, scheduler, home.path() / "b", "Laptop"};
};

} // namespace

// Follows one pairing from end to end. The invite goes from waiting to the question, the code and
// done, while the join window goes from loading to entering, pairing and done. After each step
// both the state in the service and the page in the window are checked, then the pair is removed
// again from the computers page.
TEST_F(PairingWindowsTest, TheWindowsPairTwoComputers) {
    auto studio = modelOf(a);
    auto laptop = modelOf(b);

    studio->openInvite();
    QWidget* invite = Windows::find("invite");
    ASSERT_NE(invite, nullptr);
    auto* inviteView = invite->findChild<InviteView*>("invite");
    ASSERT_NE(inviteView, nullptr);
    // The link is made by queued work, which has not run yet.
    EXPECT_EQ(inviteView->shownPage(), "making");
    settle(*scheduler);
    const auto* waiting = studio->relay().invite().as<Invite::Waiting>();
    ASSERT_NE(waiting, nullptr);
    // Copied, because the pointer refers to the invite's state, which changes as the pairing goes
    // on.
    const std::string link = waiting->link;
    EXPECT_EQ(inviteView->shownPage(), "waiting");
    EXPECT_EQ(textOf(invite, "invite.link").toStdString(), link);
    // Exact to the second because the countdown follows the manual clock: it reads 15:00 until the
    // clock is advanced by one second, then 14:59.
    EXPECT_EQ(textOf(invite, "invite.countdown"), "15:00 left");
    scheduler->advance(Seconds(1));
    EXPECT_EQ(textOf(invite, "invite.countdown"), "14:59 left");
    grab(invite, "invite-waiting");

    QTest::mouseClick(buttonOf(invite, "invite.copy"), Qt::LeftButton);
    EXPECT_EQ(QApplication::clipboard()->text().toStdString(), link);
    EXPECT_EQ(textOf(invite, "invite.copy"), "Copied");

    // The other computer opens the link: its join window shows the name of the one that invited.
    ASSERT_TRUE(laptop->relay().handle(QUrl(QString::fromStdString(link))));
    // The link was handled before the window opened, so the window starts on its loading page
    // until the inviting computer's name has come from the relay.
    laptop->openJoin();
    QWidget* join = Windows::find("join");
    ASSERT_NE(join, nullptr);
    auto* joinView = join->findChild<JoinView*>("join");
    ASSERT_NE(joinView, nullptr);
    EXPECT_EQ(joinView->shownPage(), "loading");
    // Gives both services time to exchange the claim through the relay: Studio learns who asks,
    // and Laptop learns whose code to ask for.
    pump(3);
    ASSERT_EQ(studio->relay().invite(), Invite(Invite::AskAllow{"Laptop"}));
    EXPECT_EQ(inviteView->shownPage(), "ask");
    EXPECT_EQ(textOf(invite, "invite.askTitle"), "Allow " + quoted("Laptop") + " to pair?");
    grab(invite, "invite-ask");
    EXPECT_EQ(joinView->shownPage(), "enter");
    EXPECT_EQ(textOf(join, "join.title"), "Enter the code shown on " + quoted("Studio"));
    EXPECT_TRUE(textOf(join, "join.error").isEmpty());

    // The code does not exist for the user until this click; the settle after it runs the work
    // that leads to the code page.
    QTest::mouseClick(buttonOf(invite, "invite.allow"), Qt::LeftButton);
    settle(*scheduler);
    const auto* shown = studio->relay().invite().as<Invite::ShowCode>();
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(inviteView->shownPage(), "code");
    const QString codeText = textOf(invite, "invite.code");
    // Six digits in two groups with a space at index 3, as in "123 456"; with the space removed it
    // has to equal the code in the state.
    ASSERT_EQ(codeText.size(), 7);
    EXPECT_EQ(codeText[3], ' ');
    QString code = codeText;
    code.remove(' ');
    EXPECT_EQ(code.toStdString(), shown->code);
    EXPECT_EQ(textOf(invite, "invite.codeThere"), "Enter this code on " + quoted("Laptop") + ".");
    grab(invite, "invite-code");

    // Two wrong codes: each empties the boxes and says how many tries are left.
    const QString wrong = code == "000000" ? "111111" : "000000";
    // Two of six digits: the boxes keep them and nothing is sent yet.
    type(wrong.left(2));
    EXPECT_EQ(joinView->boxes()->code(), wrong.left(2));
    grab(join, "join-typing");
    // The remaining four digits complete the code, which is tried at once with no button and no
    // scheduler step: the boxes are already empty and the error is there on the next line.
    type(wrong.mid(2));
    EXPECT_EQ(joinView->boxes()->code(), "");
    EXPECT_EQ(textOf(join, "join.error"), "That's not the code on Studio. 2 tries left.");
    // Pasted with a dash between the groups.
    auto* field = join->findChild<QLineEdit*>("join.code");
    // insert puts in all seven characters in one go, as pasting does. The dash is dropped, so this
    // counts as a full code and uses up the second try.
    field->insert(wrong.left(3) + "-" + wrong.mid(3));
    EXPECT_EQ(joinView->boxes()->code(), "");
    EXPECT_EQ(textOf(join, "join.error"), "That's not the code on Studio. 1 try left.");
    grab(join, "join-wrong");

    // The right code, typed in Arabic-Indic digits.
    QString arabic;
    // Each digit is moved to the block that starts at U+0660, so 4 becomes U+0664. The field has
    // to read it as the same digit for the pairing to go on.
    for (QChar c : code)
        arabic += QChar(0x0660 + c.digitValue());
    type(arabic);
    // The right code changes the state at once; finishing takes exchanges over the relay, which
    // the pump below allows for.
    EXPECT_EQ(laptop->relay().join(), Join(Join::Pairing{}));
    EXPECT_EQ(joinView->shownPage(), "pairing");
    pump(6);
    EXPECT_EQ(laptop->relay().join(), Join(Join::Done{"Studio"}));
    EXPECT_EQ(textOf(join, "join.paired"), "Paired with " + quoted("Studio"));
    EXPECT_EQ(studio->relay().invite(), Invite(Invite::Done{"Laptop"}));
    EXPECT_EQ(textOf(invite, "invite.paired"), "Paired with " + quoted("Laptop"));
    grab(invite, "invite-done");
    grab(join, "join-done");
    // Each side keeps its own record of the pair, so both are checked.
    ASSERT_EQ(studio->relay().paired().size(), 1u);
    ASSERT_EQ(laptop->relay().paired().size(), 1u);

    // Done sets the states back and closes each window.
    QTest::mouseClick(buttonOf(invite, "invite.done"), Qt::LeftButton);
    QTest::mouseClick(buttonOf(join, "join.done"), Qt::LeftButton);
    EXPECT_EQ(Windows::find("invite"), nullptr);
    EXPECT_EQ(Windows::find("join"), nullptr);
    EXPECT_EQ(studio->relay().invite(), Invite(Invite::None{}));
    EXPECT_EQ(laptop->relay().join(), Join(Join::None{}));

    // The paired computers page lists the other one, online once both have announced themselves,
    // and unpairs it once confirmed.
    PairedMacsTab page(*studio);
    // Presence needs messages from both computers, so the clock has to move; the limit is 40
    // seconds of manual time.
    ASSERT_TRUE(pumpUntil([&] { return studio->relay().isOnline(studio->relay().paired()[0]); }, 40));
    page.resize(640, 420);
    page.show();
    // The row's object name ends with the pair's id, which the relay gave out during this test and
    // which is therefore read from the state.
    auto* row = page.findChild<QWidget*>(QString::fromStdString("computers.mac." + studio->relay().paired()[0].pairId));
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->findChild<ValueText*>("name")->fullText(), "Laptop");
    EXPECT_EQ(row->findChild<QLabel*>("presence")->text(), "Online");
    grab(&page, "computers");
    // This click only opens the confirmation. The pair is removed by the button of the same name
    // inside that window, clicked further down.
    QTest::mouseClick(row->findChild<QPushButton*>("unpair"), Qt::LeftButton);
    ASSERT_NE(page.unpairing(), nullptr);
    EXPECT_EQ(textOf(page.unpairing(), "title"), "Unpair Laptop?");
    grab(page.unpairing(), "computers-unpair");
    QTest::mouseClick(page.unpairing()->findChild<QPushButton*>("unpair"), Qt::LeftButton);
    // The removal goes through the relay as background work; the events processed after it let the
    // page show its empty state.
    settle(*scheduler);
    QCoreApplication::processEvents();
    EXPECT_TRUE(studio->relay().paired().empty());
    EXPECT_FALSE(page.findChild<QWidget*>("computers.empty")->isHidden());
}

TEST_F(PairingWindowsTest, AClaimWhileTheInviteWindowIsClosedOpensIt) {
    auto studio = modelOf(a);
    auto laptop = modelOf(b);
    studio->openInvite();
    settle(*scheduler);
    const auto* waiting = studio->relay().invite().as<Invite::Waiting>();
    ASSERT_NE(waiting, nullptr);
    const std::string link = waiting->link;
    // Closed with its close button: the invite goes on.
    Windows::find("invite")->close();
    ASSERT_EQ(Windows::find("invite"), nullptr);

    ASSERT_TRUE(laptop->relay().handle(QUrl(QString::fromStdString(link))));
    pump(3);
    ASSERT_EQ(studio->relay().invite(), Invite(Invite::AskAllow{"Laptop"}));
    // Looked up anew, since the first window was closed and this is another one.
    QWidget* invite = Windows::find("invite");
    ASSERT_NE(invite, nullptr) << "the question is asked in a window";
    EXPECT_EQ(invite->findChild<InviteView*>("invite")->shownPage(), "ask");
    // Allowed there, then closed again: the code comes back in a window too.
    QTest::mouseClick(buttonOf(invite, "invite.allow"), Qt::LeftButton);
    // Closed before the scheduler runs, so the code becomes ready while no window is open.
    invite->close();
    settle(*scheduler);
    ASSERT_TRUE(studio->relay().invite().is<Invite::ShowCode>());
    // The old pointer is of no use after the close; the new window is found by its id.
    ASSERT_NE(Windows::find("invite"), nullptr);
    EXPECT_EQ(Windows::find("invite")->findChild<InviteView*>("invite")->shownPage(), "code");
}

TEST_F(PairingWindowsTest, TheMailButtonHandsOverTheWholeLinkAndNeverShowsIt) {
    // The recording platform stands in for the desktop, so requests to open something are written
    // down and nothing is started.
    auto studio = modelOf(a, true);
    studio->openInvite();
    settle(*scheduler);
    const auto* waiting = studio->relay().invite().as<Invite::Waiting>();
    ASSERT_NE(waiting, nullptr);
    const std::string link = waiting->link;
    QTest::mouseClick(buttonOf(Windows::find("invite"), "invite.mail"), Qt::LeftButton);
    settle(*scheduler);
    ASSERT_EQ(desktop->recorder.requests.size(), 1u);
    // A request without a target becomes an empty string, which fails the checks below instead of
    // throwing.
    const std::string mail = desktop->recorder.requests[0].target.value_or("");
    // In a mailto address a raw # starts the fragment, and everything after it would be missing
    // from the mail's body. It has to be written as %23.
    EXPECT_EQ(mail.find('#'), std::string::npos) << "a raw # would drop the secret";
    const QUrl url(QString::fromStdString(mail));
    EXPECT_EQ(url.scheme(), "mailto");
    // Decoding the body has to give back the whole link, with the part after its # included.
    EXPECT_EQ(QUrlQuery(url).queryItemValue("body", QUrl::FullyDecoded).toStdString(), link);

    // An opener that fails with the link in its words: neither the error line nor the relay's
    // holds it.
    desktop->recorder.failure = Error("xdg-open: no program opens " + mail);
    QTest::mouseClick(buttonOf(Windows::find("invite"), "invite.mail"), Qt::LeftButton);
    settle(*scheduler);
    ASSERT_TRUE(studio->lastError().has_value());
    // Searches for what follows the # in the link, which is the secret part, so a shortened link
    // that still held it would fail too.
    EXPECT_EQ(studio->lastError()->find(link.substr(link.find('#') + 1)), std::string::npos) << *studio->lastError();
    EXPECT_EQ(studio->lastError()->find("pair"), std::string::npos) << *studio->lastError();
    EXPECT_EQ(studio->relay().lastError(), std::nullopt);

    // "Send with Messages…" has no desktop service behind it: it opens nothing.
    QTest::mouseClick(buttonOf(Windows::find("invite"), "invite.messages"), Qt::LeftButton);
    settle(*scheduler);
    // The two requests are the two mail clicks; the one that failed was recorded as well.
    EXPECT_EQ(desktop->recorder.requests.size(), 2u);
}

TEST_F(PairingWindowsTest, ThePageShowsPresenceByThisComputersClock) {
    const relay::SymmetricKey key(relay::RelayCrypto::newSecret().value());
    // The pair is planted on both sides, in the relay's table and in device a's own store, before
    // the model that reads them is built. Laptop needs no model here, as its presence is a row in
    // the relay.
    relay.plantRow("pairs",
                   localrelay::Json{{"id", "pair-1"}, {"device_a", a.id}, {"device_b", b.id}, {"revoked_at", nullptr}});
    a.plantPair("pair-1", b, key);
    auto studio = modelOf(a);
    const TimePoint now = scheduler->now();
    // The last sign of life is 88 seconds old. One second later it is 89 and still counts as
    // online; after two more it is 91 and does not, so the limit lies between those ages.
    relay.plantRow("relay_devices", localrelay::Json{{"id", b.id},
                                                     {"name", "Laptop"},
                                                     {"last_seen", formatISO8601(now - std::chrono::seconds(88))}});
    PairedMacsTab page(*studio);
    // Finds the row anew on each call, so it does not depend on the page keeping the same widgets.
    // A missing row gives an empty string, which matches neither expected text.
    auto presence = [&] {
        auto* row = page.findChild<QWidget*>("computers.mac.pair-1");
        return row ? row->findChild<QLabel*>("presence")->text() : QString();
    };
    // The row with the recent time is already in the relay, but the service has not been started
    // and so has not read it.
    EXPECT_EQ(presence(), "Offline") << "never seen";
    studio->relay().start();
    settle(*scheduler);
    EXPECT_EQ(presence(), "Online");
    const relay::PairedMac mac = studio->relay().paired().at(0);
    scheduler->advance(Seconds(1));
    EXPECT_TRUE(studio->relay().isOnline(mac)) << "89 s";
    // The relay's record stays as it was; by this computer's clock it grows old, and the page
    // notices within its redraw interval.
    scheduler->advance(Seconds(2));
    EXPECT_FALSE(studio->relay().isOnline(mac)) << "91 s";
    // The state has changed by now, but the label changes only when the page redraws; ten more
    // seconds cover that interval.
    scheduler->advance(Seconds(10));
    EXPECT_EQ(presence(), "Offline");
}

namespace {

// One id ties the pieces together: it names the history file, stands in the desktop record and
// ends the row's object name on the Sessions page.
constexpr const char* sessionID = "5a6b7c8d-1e2f-4a3b-9c4d-5e6f7a8b9c0d";
constexpr const char* pairID = "pair-1";

// Name, mail address and default branch are given with -c, so the result does not depend on the
// machine's git settings; the bring window is later expected to say "branch main". An ASSERT that
// fails in here leaves only this helper, and the caller goes on with the failure recorded.
void git(const QStringList& args, const fs::path& in) {
    QProcess process;
    process.setWorkingDirectory(QString::fromStdString(in.string()));
    process.start(
        QStringLiteral("git"),
        QStringList{"-c", "user.name=Ann", "-c", "user.email=ann@example.com", "-c", "init.defaultBranch=main"} + args);
    ASSERT_TRUE(process.waitForFinished(30'000));
    ASSERT_EQ(process.exitCode(), 0) << args.join(' ').toStdString() << ": "
                                     << process.readAllStandardError().toStdString();
}

// Two computers paired before the test; "Studio" lets "Laptop" bring its sessions unasked. The
// session: a git project with one changed file and a ".env" git ignores, listed by Studio from its
// default account; Laptop brings it into its "work" account.
class BringWindowTest : public PairingWindowsTest {
protected:
    void SetUp() override {
        // The base set-up comes first: it points the relay settings at the local relay.
        PairingWindowsTest::SetUp();
        const relay::SymmetricKey key(relay::RelayCrypto::newSecret().value());
        relay.plantRow("pairs", localrelay::Json{{"id", pairID},
                                                 {"device_a", a.id},
                                                 {"device_b", b.id},
                                                 {"created_at", "2026-12-26T10:00:00Z"},
                                                 {"revoked_at", nullptr}});
        // Both devices get the same key, as after a real pairing. The last argument is what lets
        // Laptop bring sessions from Studio without a question there; the other direction is left
        // at the default.
        a.plantPair(pairID, b, key, true);
        b.plantPair(pairID, a, key);

        profiles::ClaudeProfile work;
        work.name = "work";
        work.code = profiles::ClaudeProfile::Code{.configDir = (home.path() / ".claude-work").string(),
                                                  .aliasName = "claude-work",
                                                  .shell = "zsh",
                                                  .rcPath = (home.path() / ".zshrc").string(),
                                                  .ghConfigDir = std::nullopt};
        fs::create_directories(work.code->configDir);
        // The account is written straight into the registry. Both models read the same registry in
        // this process, so each offers the default account and "work".
        ASSERT_TRUE(profiles::ProfileRegistry::modify([&](std::vector<OrderedJson>& entries) {
                        entries.push_back(profiles::ProfileRegistry::encode(work));
                    }).ok());

        project = home.path() / "code" / "app";
        fs::create_directories(project);
        ASSERT_TRUE(writeFileAtomic(project / "main.c", "int main(void) { return 0; }\n").ok());
        // Ignored from the first commit on, so the ".env" written later does not count as a
        // change.
        ASSERT_TRUE(writeFileAtomic(project / ".gitignore", ".env\n").ok());
        git({"init", "-q"}, project);
        git({"add", "-A"}, project);
        git({"commit", "-q", "-m", "start"}, project);
        // Written after the commit, which makes main.c the one changed file the bring window
        // reports.
        ASSERT_TRUE(writeFileAtomic(project / "main.c", "int main(void) { return 1; }\n").ok());
        ASSERT_TRUE(writeFileAtomic(project / ".env", "TOKEN=secret\n").ok());

        const fs::path configDir = home.path() / ".claude";
        // The history has to lie where the session's folder and id lead: the project path encoded
        // as a folder name, then the session id as the file name.
        const fs::path history = configDir / "projects" / relay::SessionPackage::encodeProjectFolder(project.string()) /
                                 (std::string(sessionID) + ".jsonl");
        fs::create_directories(history.parent_path());
        // One reply that re-read 120,000 tokens.
        const Json reply{{"type", "assistant"},
                         {"timestamp", formatISO8601(scheduler->now() - std::chrono::hours(1))},
                         {"sessionId", sessionID},
                         {"cwd", project.string()},
                         {"requestId", "req_1"},
                         {"message",
                          {{"id", "msg_1"},
                           {"model", "claude-opus-4"},
                           {"usage", {{"input_tokens", 120'000}, {"output_tokens", 0}}}}}};
        const Json asked{{"type", "user"}, {"cwd", project.string()}, {"sessionId", sessionID}};
        ASSERT_TRUE(writeFileAtomic(history, asked.dump() + "\n" + reply.dump() + "\n").ok());
        // Written just now by the model's clock, so the usage scan takes it in.
        fs::last_write_time(history, fs::file_time_type::clock::now() +
                                         std::chrono::duration_cast<fs::file_time_type::duration>(
                                             scheduler->now() - std::chrono::system_clock::now()));
        // The desktop app's record of the same session gives the list its title, and cliSessionId
        // connects it to the history above.
        sessions::AppSession record;
        record.path = (home.path() / "record.json").string();
        record.sessionId = "local_fix";
        record.cliSessionId = sessionID;
        record.title = "Fix the build";
        record.cwd = project.string();
        (*sidebar)["(default)"] = {record};
    }

    fs::path project;
};

} // namespace

// Studio offers the session and Laptop fetches it. The data arrives in stages, each waited for on
// its own: presence, the list of sessions, the details of the chosen one, then the transfer. The
// widgets are read after the Qt events of each stage have been processed.
TEST_F(BringWindowTest, AListedGitProjectIsBroughtThroughTheSessionsPageAndTheBringWindow) {
    auto studio = modelOf(a);
    auto laptop = modelOf(b);
    refresh(*studio);
    refresh(*laptop);
    // Studio scans its token usage before Laptop asks, so the session can be listed with its 120K
    // tokens.
    studio->refreshUsage();
    scheduler->runBackground();
    // Both services are running before the page is shown, because showing it already sends the
    // request for sessions.
    studio->relay().start();
    laptop->relay().start();

    SessionsPage page(*laptop);
    page.resize(780, 760);
    page.show(); // asks every paired computer for its sessions
    auto* section = page.findChild<QWidget*>(QString("sessions.computer.") + pairID);
    ASSERT_NE(section, nullptr);
    EXPECT_EQ(section->findChild<ValueText*>("name")->fullText(), "Studio");
    ASSERT_TRUE(pumpUntil([&] { return laptop->relay().isOnline(laptop->relay().paired().at(0)); }, 40));
    QCoreApplication::processEvents();
    EXPECT_EQ(section->findChild<QLabel*>("presence")->text(), "online");
    // The list comes separately from presence. An entry can exist and still be empty, so both are
    // tested.
    ASSERT_TRUE(pumpUntil([&] {
        auto found = laptop->relay().remoteSessions().find(pairID);
        return found != laptop->relay().remoteSessions().end() && !found->second.empty();
    }));
    QCoreApplication::processEvents();
    auto* row = page.findChild<QWidget*>(QString("sessions.remote.") + pairID + "." + sessionID);
    ASSERT_NE(row, nullptr);
    EXPECT_FALSE(section->findChild<QLabel*>("empty")->isVisibleTo(section)) << "a listed computer has rows";
    auto* bringButton = row->findChild<QPushButton*>("bring");
    ASSERT_NE(bringButton, nullptr);
    EXPECT_EQ(bringButton->text(), "Bring Here\u2026");
    // The button's text is the same for every session, so the accessible name carries the title.
    EXPECT_EQ(bringButton->accessibleName(), "Bring Fix the build here");
    grab(&page, "sessions-computer");
    QTest::mouseClick(bringButton, Qt::LeftButton);

    QWidget* window = Windows::find("bring");
    ASSERT_NE(window, nullptr);
    auto* view = window->findChild<BringView*>("bring");
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(textOf(window, "bring.title"), "Bring " + quoted("Fix the build") + " here");
    EXPECT_EQ(view->dest(), project.string()) << "the same home here";
    EXPECT_EQ(view->choices().profileID, "(default)") << "the account of the same name";
    // The details come by a request of their own after the window opens; the project and secrets
    // rows can be checked only once they are here.
    ASSERT_TRUE(pumpUntil([&] { return laptop->relay().remoteInfo().contains(sessionID); }, 30));
    QCoreApplication::processEvents();
    auto* projectRow = window->findChild<QWidget*>("bring.project");
    // The count is 1 because only main.c differs from the commit; the ignored ".env" shows up in
    // the secrets row instead.
    EXPECT_EQ(projectRow->findChild<QLabel*>("line")->text(), "Project: git, branch main, 1 changed file");
    auto* secretsRow = window->findChild<QWidget*>("bring.secrets");
    ASSERT_FALSE(secretsRow->isHidden());
    EXPECT_EQ(secretsRow->findChild<QLabel*>("line")->text(), "1 secret file (.env)");
    EXPECT_FALSE(secretsRow->findChild<QCheckBox*>("box")->isChecked()) << "secrets stay unless ticked";
    grab(window, "bring-form");

    // Into "work", at a folder of its own.
    auto* account = window->findChild<QComboBox*>("bring.account");
    // The default account and "work"; the second is chosen by its index below.
    ASSERT_EQ(account->count(), 2);
    EXPECT_EQ(account->itemText(1), "Claude WORK");
    account->setCurrentIndex(1);
    EXPECT_EQ(view->choices().profileID, "work");
    // The token count was sent along by Studio: 120,000 input tokens and no output, written as
    // 120K in both texts below.
    ASSERT_TRUE(laptop->relay().remoteTokens().contains(sessionID));
    EXPECT_EQ(textOf(window, "bring.cost"),
              "The first reply here re-reads about 120K tokens. If Claude WORK uses another account than on Studio, "
              "the conversation and its code are read by that account.");
    EXPECT_TRUE(textOf(window, "bring.source").endsWith(" \u00B7 120K tokens of conversation"))
        << textOf(window, "bring.source").toStdString();
    // Both computers share one home folder in this test, so the suggested path is the source
    // project itself; another folder keeps the copy apart from it.
    const fs::path dest = home.path() / "received" / "app";
    auto* folder = window->findChild<QLineEdit*>("bring.folder");
    // Selects the suggested path so that typing replaces it instead of adding to it.
    folder->selectAll();
    QTest::keyClicks(folder, QString::fromStdString(dest.string()));
    EXPECT_EQ(view->dest(), dest.string());

    QTest::mouseClick(window->findChild<QPushButton*>("bring.bring"), Qt::LeftButton);
    // The progress page shows at once, with the first step on it, since no scheduled work has run
    // since the click.
    ASSERT_TRUE(view->showsProgress());
    EXPECT_EQ(textOf(window, "bring.progressTitle"), "Bringing " + quoted("Fix the build"));
    EXPECT_EQ(textOf(window, "bring.current"), "Asking Studio\u2026");
    EXPECT_EQ(textOf(window, "bring.finish"), "Hide");
    grab(window, "bring-asking");
    // Searches the list on each call instead of keeping a pointer, which could dangle when the
    // list changes. It gives null while there is no such transfer.
    const auto transfer = [&]() -> const RelayService::Transfer* {
        for (const auto& t : laptop->relay().transfers())
            if (t.id == view->transferID())
                return &t;
        return nullptr;
    };
    // A transfer also counts as finished when it failed, so its error is checked separately below.
    ASSERT_TRUE(pumpUntil([&] { return transfer() && transfer()->finished; }, 180));
    QCoreApplication::processEvents();
    EXPECT_EQ(transfer()->error, std::nullopt);
    const auto steps = window->findChildren<TintedIcon*>("step");
    // One line in the window for each step of the transfer, the last with the same text as the
    // service's last step.
    EXPECT_EQ(steps.size(), qsizetype(transfer()->steps.size()));
    ASSERT_FALSE(steps.isEmpty());
    EXPECT_EQ(steps.back()->title()->text().toStdString(), transfer()->steps.back());
    EXPECT_EQ(textOf(window, "bring.finish"), "Done");
    EXPECT_TRUE(fs::exists(dest / "main.c"));
    EXPECT_FALSE(fs::exists(dest / ".env")) << "not ticked, not sent";
    grab(window, "bring-done");
    // The same button that said "Hide" during the transfer now says "Done", and it closes the
    // window.
    QTest::mouseClick(window->findChild<QPushButton*>("bring.finish"), Qt::LeftButton);
    EXPECT_EQ(Windows::find("bring"), nullptr);
}
