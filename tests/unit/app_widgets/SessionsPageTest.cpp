// The Sessions page over the model: which sections show, the running and idle rows with their
// switches, the idle group's cut and open state across model changes, messaging switched off, the
// message activity, and outside text shown literally on one line without widening the page.

#include "support/AppModelFixture.h"

#include "app/widgets/sessions/SessionsPage.h"
#include "app/widgets/shared/StateDot.h"
#include "app/widgets/shared/ValueText.h"
#include "core/common/FileIO.h"
#include "core/messaging/ConfigStore.h"
#include "core/profiles/ProfileRegistry.h"
#include "core/relay/PairedMacsStore.h"
#include "support/Grab.h"

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>

#include <filesystem>

using namespace ambervale;
using namespace ambervale::app;
using messaging::SessionRecord;
using messaging::TrellEvent;
using messaging::TrellSnapshot;
using AppSession = sessions::AppSession;

namespace {

// Each test sets up the model's sources first (sidebar records, paired computers, configuration),
// then makes the model, publishes a snapshot and reads the page's widgets by object name. The page
// listens to the model, so a later publish or setConfig must change an existing page without
// building a new one. Row and section names contain record or account ids, which is why the
// helpers below build those ids the same way for records and for lookups.
class SessionsPageTest : public fixtures::AppModelFixture {
protected:
    // The default account is identified by its sessions folder under the test's home. The same
    // string is the account id of a record and the tail of the section's object name, so the two
    // must agree exactly.
    std::string defaultSessions() const { return (home.path() / ".claude" / "sessions").string(); }

    // Makes a running session of the default account. Status and session id stay unset unless
    // given, which lets a test cover a session that reports neither.
    SessionRecord live(std::int32_t pid, std::string name, std::optional<std::string> status = std::nullopt,
                       std::optional<std::string> sessionId = std::nullopt) const {
        SessionRecord r;
        r.accountID = defaultSessions();
        r.pid = pid;
        r.name = std::move(name);
        r.status = std::move(status);
        r.sessionId = std::move(sessionId);
        return r;
    }

    // Code-tab records of the default account, each with a history so the model keeps it.
    void codeTabs(int count) {
        // Call this before making the model, as its users do: the history files and the sidebar
        // records are then both in place when the model first looks at them.
        const auto dir = home.path() / ".claude" / "projects" / "-work";
        std::filesystem::create_directories(dir);
        std::vector<AppSession> records;
        for (int i = 1; i <= count; ++i) {
            AppSession s;
            // The two ids serve different ends: "local_1" names the idle row on the page, while
            // "cli-1" names the history file "cli-1.jsonl".
            s.sessionId = "local_" + std::to_string(i);
            s.cliSessionId = "cli-" + std::to_string(i);
            s.title = "chat " + std::to_string(i);
            // A failed ASSERT in a helper returns from the helper only, so the sidebar stays
            // unfilled and the calling test goes on to fail at its own checks.
            ASSERT_TRUE(writeFileAtomic(dir / (s.cliSessionId + ".jsonl"), "{}\n").ok());
            records.push_back(s);
        }
        (*sidebar)["(default)"] = records;
    }

    // Searches the whole tree below the page for an exact object name and type. The result is null
    // when there is no such widget, so a test can also use it to prove that a row is absent.
    template <typename W = QWidget> W* child(QWidget& page, const std::string& name) const {
        return page.findChild<W*>(QString::fromStdString(name));
    }
    // Uses isHidden because most tests never show the page, and isVisible is false for every child
    // of an unshown window. A null widget counts as not shown, so a missing row and a hidden one
    // give the same answer.
    static bool shown(QWidget* w) { return w && !w->isHidden(); }
};

TEST_F(SessionsPageTest, WithoutSessionsOfAnEnabledAccountThePageSaysSo) {
    auto model = makeModel();
    auto config = model->config();
    // The tests index accounts[0], so the size is asserted first to stop before reading out of
    // range.
    ASSERT_EQ(config.accounts.size(), 1u);
    config.accounts[0].enabled = false;
    model->setConfig(config);
    TrellSnapshot snapshot;
    // A live session is published on purpose: the notice must appear although a session exists,
    // because its account is off.
    snapshot.sessions = {live(10, "api", "busy", "s-1")};
    publish(snapshot);

    SessionsPage page(*model);
    EXPECT_TRUE(shown(child(page, "sessions.noSessions")));
    EXPECT_FALSE(child(page, "sessions.account." + defaultSessions())) << "a disabled account gets no section";

    config.accounts[0].enabled = true;
    // The same page has to react here. Nothing is published again, so the section must come from
    // the snapshot the model already holds.
    model->setConfig(config);
    EXPECT_FALSE(shown(child(page, "sessions.noSessions")));
    EXPECT_TRUE(child(page, "sessions.account." + defaultSessions()));
}

TEST_F(SessionsPageTest, OneProfileASessionWithoutIdOrStatus) {
    auto model = makeModel();
    // With a second profile the row could offer a move, so the check below depends on there being
    // just one.
    ASSERT_EQ(model->profiles().size(), 1u);
    TrellSnapshot snapshot;
    snapshot.sessions = {live(10, "api")};
    publish(snapshot);
    SessionsPage page(*model);
    auto* row = child(page, "sessions.running." + snapshot.sessions[0].id());
    ASSERT_TRUE(row);
    // Passes whether the button is hidden or was never created.
    EXPECT_FALSE(shown(row->findChild<QPushButton*>("move"))) << "one profile: no move";
    EXPECT_FALSE(row->findChild<StateDot*>()->busy());
    // A session that gives no status reads as idle, in the caption as well as in the dot.
    EXPECT_EQ(row->findChild<ValueText*>("caption")->fullText(), "idle");
    EXPECT_EQ(row->findChild<ValueText*>("title")->fullText(), "api");
}

TEST_F(SessionsPageTest, MayMessageWritesTheSortedAllowListAndSaves) {
    auto model = makeModel();
    TrellSnapshot snapshot;
    // The names arrive in reverse alphabetical order and are clicked in that order. A list that
    // merely appended would read "zeta", "alpha".
    snapshot.sessions = {live(10, "zeta", "busy"), live(11, "alpha")};
    publish(snapshot);
    SessionsPage page(*model);
    auto* row = child(page, "sessions.running." + snapshot.sessions[0].id());
    // Kept to compare the widget's identity later: a row rebuilt on every configuration change
    // would lose focus and leave this pointer dangling.
    QWidget* before = row;
    row->findChild<QCheckBox*>("may")->click();
    child(page, "sessions.running." + snapshot.sessions[1].id())->findChild<QCheckBox*>("may")->click();
    EXPECT_EQ(model->config().accounts[0].allowedSessions, (std::vector<std::string>{"alpha", "zeta"}));
    // Read back from disk, so the click must have saved the list and not only changed the model in
    // memory.
    EXPECT_EQ(messaging::ConfigStore::load().accounts[0].allowedSessions, (std::vector<std::string>{"alpha", "zeta"}));
    EXPECT_EQ(child(page, "sessions.running." + snapshot.sessions[0].id()), before) << "updated in place";
    EXPECT_TRUE(before->findChild<QCheckBox*>("may")->isChecked());
}

TEST_F(SessionsPageTest, NineIdleShowEightUntilAskedAndTheGroupStaysOpen) {
    codeTabs(9);
    auto model = makeModel();
    // Confirms that the model kept all nine records. With fewer, the cut at eight rows would not
    // be put to the test.
    ASSERT_EQ(model->sidebarSessions().at("(default)").size(), 9u);
    SessionsPage page(*model);
    auto* section = child(page, "sessions.account." + defaultSessions());
    ASSERT_TRUE(section);
    // Short names such as "group" and "more" are looked up inside the section, not on the whole
    // page, since they do not carry the account id.
    auto* group = section->findChild<QToolButton*>("group");
    EXPECT_EQ(group->text(), "Not running (9)");
    EXPECT_TRUE(section->findChild<QWidget*>("idleRows")->isHidden()) << "collapsed at first";
    group->click();
    EXPECT_FALSE(section->findChild<QWidget*>("idleRows")->isHidden());
    // Counts rows that are not hidden themselves, adding 1 for each true result. A collapsed group
    // does not lower the number, because isHidden ignores the state of the parents; that is why
    // "idleRows" is checked separately.
    auto countRows = [&] {
        int n = 0;
        for (int i = 1; i <= 9; ++i)
            n += shown(child(page, "sessions.idle.local_" + std::to_string(i)));
        return n;
    };
    EXPECT_EQ(countRows(), 8);
    auto* more = section->findChild<QPushButton*>("more");
    // Nine rows less the eight shown leaves one.
    EXPECT_EQ(more->text(), "Show 1 more");

    // A model change keeps the group open and the cut where it was.
    TrellSnapshot snapshot;
    // This session belongs to the same account, so the very section under test has to be updated.
    // The pointers to it are used again afterwards, so it must be updated in place.
    snapshot.sessions = {live(10, "api", "busy")};
    publish(snapshot);
    EXPECT_FALSE(section->findChild<QWidget*>("idleRows")->isHidden());
    EXPECT_EQ(countRows(), 8);

    more->click();
    // The page gets a size and is shown only for the picture; the row counts do not depend on it.
    page.resize(780, 760);
    page.show();
    ambervale::testing::grab(&page, "sessions-idle-open");
    EXPECT_EQ(countRows(), 9);
    EXPECT_FALSE(shown(more));
    // An empty snapshot is a second model change, this time with the running session gone, and it
    // must not bring the cut back.
    publish(TrellSnapshot{});
    EXPECT_EQ(countRows(), 9) << "a list once shown whole stays whole";
    // The page remembers the choice by account id, apart from the rows themselves.
    EXPECT_TRUE(page.showAllIdle().contains(defaultSessions()));
}

TEST_F(SessionsPageTest, MessagingOffIsSavedAndStatusLines) {
    auto model = makeModel();
    SessionsPage page(*model);
    auto* toggle = child<QCheckBox>(page, "sessions.messaging");
    ASSERT_TRUE(toggle->isChecked());
    // One click must reach the model and the file; both are checked because either could change
    // without the other.
    toggle->click();
    EXPECT_FALSE(model->config().enabled);
    EXPECT_FALSE(messaging::ConfigStore::load().enabled);

    TrellSnapshot snapshot;
    // The disabled state has no status block, whereas paused and starting do.
    snapshot.status = messaging::TrellStatus::disabled();
    publish(snapshot);
    EXPECT_FALSE(shown(child(page, "sessions.status")));
    snapshot.status = messaging::TrellStatus::paused("Paused: 2.1.<b>9</b> is not trusted.");
    publish(snapshot);
    ASSERT_TRUE(shown(child(page, "sessions.status")));
    EXPECT_EQ(child(page, "sessions.status")->findChild<QLabel*>()->text().isEmpty(), false);
    snapshot.status = messaging::TrellStatus::starting();
    publish(snapshot);
    bool starting = false;
    // The status block can hold several labels, so all are searched instead of relying on which
    // comes first.
    for (auto* label : child(page, "sessions.status")->findChildren<QLabel*>())
        starting |= label->text() == "Starting…";
    EXPECT_TRUE(starting);

    // Despite its name this is a copy of the whole configuration. Changing the copy has no effect
    // until setConfig hands it back.
    auto name = model->config();
    name.trellName = "Hub";
    model->setConfig(name);
    EXPECT_TRUE(child<QLabel>(page, "sessions.help")->text().contains("“Hub”"));
}

TEST_F(SessionsPageTest, ActivityListsMessageEventsOnly) {
    auto model = makeModel();
    SessionsPage page(*model);
    EXPECT_TRUE(shown(child(page, "sessions.noMessages")));
    const TimePoint t = fromEpochSeconds(1'800'000'000);
    TrellSnapshot snapshot;
    // The counts line uses these totals, not the event list: the list holds one forwarded event,
    // yet the line must say 4 delivered.
    snapshot.forwarded = 4;
    snapshot.rejected = 1;
    using K = TrellEvent::Kind;
    // Seven events, two of them info. The other five kinds, error included, are message activity
    // and get a row each.
    snapshot.events = {TrellEvent(K::forwarded, "1", t), TrellEvent(K::info, "i", t), TrellEvent(K::rejected, "2", t),
                       TrellEvent(K::sent, "3", t),      TrellEvent(K::info, "j", t), TrellEvent(K::error, "4", t),
                       TrellEvent(K::received, "5", t)};
    publish(snapshot);
    EXPECT_FALSE(shown(child(page, "sessions.noMessages")));
    EXPECT_EQ(child<QLabel>(page, "sessions.counts")->text(), "4 delivered, 1 not delivered");
    int rows = 0;
    for (const auto& event : snapshot.events)
        rows += shown(child(page, "sessions.event." + event.id));
    EXPECT_EQ(rows, 5);
    // An info event has no row at all, not just a hidden one.
    EXPECT_FALSE(child(page, "sessions.event." + snapshot.events[1].id));

    // The list is not empty, but nothing in it is a message, so the notice has to come back.
    snapshot.events = {TrellEvent(K::info, "only", t)};
    publish(snapshot);
    EXPECT_TRUE(shown(child(page, "sessions.noMessages")));
}

TEST_F(SessionsPageTest, OutsideTextIsLiteralOnOneLine) {
    // One string covers markup, an ampersand, a line break, a right-to-left override and a length
    // beyond any row's width.
    const std::string hostile = "<b>x</b> R&D\nnext \u202Eevil " + std::string(400, 'w');
    // The line break becomes one space. The override also becomes a space and follows an existing
    // one, hence the two spaces before "evil".
    const QString expected = QString::fromStdString("<b>x</b> R&D next  evil " + std::string(400, 'w'));
    codeTabs(1);
    (*sidebar)["(default)"][0].title = hostile;
    // A paired computer that calls itself so.
    relay::PairedMac mac;
    mac.pairId = "pair-1";
    mac.peerId = "peer-1";
    mac.peerName = hostile;
    const auto pairedFile = home.path() / "paired-macs.json";
    // Saved before the model is made, because the model is given this file's path through its
    // services.
    relay::PairedMacsStore::save(pairedFile, {mac});
    auto s = services();
    s.relay.pairedMacsFile = pairedFile;
    // Built by hand instead of with makeModel, since the services carry a changed path.
    auto model = std::make_unique<AppModel>(false, Composition::withSystemDefaults(std::move(s)));
    auto config = model->config();
    config.accounts[0].label = hostile;
    config.trellName = hostile;
    model->setConfig(config);
    // Keyed by the session id "s-1", which the live session below also has. That match is what
    // puts "moved from" into its caption.
    ASSERT_TRUE(model->defaults().set("movedSessions", Json{{"s-1", hostile}}).ok());
    TrellSnapshot snapshot;
    snapshot.status = messaging::TrellStatus::paused(hostile);
    snapshot.sessions = {live(10, hostile, "busy", "s-1")};
    snapshot.events = {TrellEvent(TrellEvent::Kind::forwarded, hostile, fromEpochSeconds(1'800'000'000))};
    publish(snapshot);
    SessionsPage page(*model);
    page.resize(780, 760);
    page.show();
    // Lets the pending layout run. The value texts are cut to their width, so the lengths checked
    // below mean nothing before they have one.
    QCoreApplication::processEvents();

    auto* row = child(page, "sessions.running." + snapshot.sessions[0].id());
    ASSERT_TRUE(row);
    auto* name = row->findChild<ValueText*>("title");
    // fullText is the untouched source, line break included, while text is what is drawn after
    // flattening and cutting.
    EXPECT_EQ(name->fullText(), QString::fromStdString(hostile)) << "the whole text is kept for the tooltip";
    EXPECT_EQ(name->textFormat(), Qt::PlainText);
    EXPECT_FALSE(name->text().contains(u'\n'));
    EXPECT_FALSE(name->text().contains(QChar(0x202E)));
    // The source holds more than 400 characters, so a shorter text proves that it was cut.
    EXPECT_LT(name->text().size(), 400) << "cut to its width";
    auto* idle = child(page, "sessions.idle.local_1");
    ASSERT_TRUE(idle);
    EXPECT_EQ(idle->findChild<ValueText*>("title")->textFormat(), Qt::PlainText);
    auto* header = child(page, "sessions.account." + defaultSessions())->findChild<ValueText*>("header");
    EXPECT_EQ(header->textFormat(), Qt::PlainText);
    EXPECT_FALSE(header->text().contains(u'\n'));
    EXPECT_LT(header->text().size(), 400);
    auto* event = child(page, "sessions.event." + snapshot.events[0].id)->findChild<QLabel*>("text");
    EXPECT_EQ(event->textFormat(), Qt::PlainText);
    // Unlike the value texts, this label carries the whole flattened sentence and is not
    // shortened.
    EXPECT_EQ(event->text(), expected);
    ambervale::testing::grab(&page, "sessions-outside-text");
    auto* computer = child(page, "sessions.computer.pair-1")->findChild<ValueText*>("name");
    EXPECT_EQ(computer->fullText(), QString::fromStdString(hostile));
    EXPECT_EQ(computer->textFormat(), Qt::PlainText);
    EXPECT_FALSE(computer->text().contains(u'\n'));
    EXPECT_LT(computer->text().size(), 400);
    auto* moved = row->findChild<ValueText*>("caption");
    // A busy session reads as "working"; the old account's name is appended as it was stored.
    EXPECT_EQ(moved->fullText(), QString::fromStdString("working, moved from " + hostile));
    EXPECT_EQ(moved->textFormat(), Qt::PlainText);
    EXPECT_FALSE(moved->text().contains(u'\n'));
    EXPECT_FALSE(moved->text().contains(QChar(0x202E)));
    auto* status = child(page, "sessions.status")->findChild<QLabel*>("title");
    EXPECT_EQ(status->textFormat(), Qt::PlainText);
    EXPECT_EQ(status->text(), expected);
    // The tooltip is shown as rich text, so the brackets have to arrive as entities to be read as
    // characters.
    EXPECT_EQ(status->toolTip().contains("&lt;b&gt;"), true) << "the whole sentence, escaped";
    // The help line quotes the trell name, which here is the outside text too.
    EXPECT_EQ(child<QLabel>(page, "sessions.help")->textFormat(), Qt::PlainText);
    // Nothing of it widens the page: every button and switch stays in its frame.
    EXPECT_LE(child(page, "formContent")->minimumSizeHint().width(), 780);
    EXPECT_LE(row->findChild<QCheckBox*>("may")->geometry().right(), row->width());
}

} // namespace
