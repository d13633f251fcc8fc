// Return links over fakes of the desktop: the switch, which links are taken, the question with its
// six accounts, sending to a running or a starting Claude desktop (the tries as timers of the manual
// scheduler), the notice of a failed or refused open, the trail fed by applications coming to the
// front, and the schemes taken again after a Claude desktop starts.

#include "support/AppModelFixture.h"
#include "support/DesktopTestSupport.h"
#include "support/Fixtures.h"

#include "app/services/links/LinkSchemes.h"
#include "app/services/links/ReturnLinks.h"
#include "app/shell/Application.h"
#include "app/shell/Composition.h"
#include "app/shell/Dialogs.h"
#include "core/profiles/ProfileRegistry.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QMessageBox>

#include <gtest/gtest.h>

using namespace ambervale;
using namespace ambervale::app;
using namespace ambervale::testing;
namespace fs = std::filesystem;

namespace {

// Drives ReturnLinks through a real AppModel, with fakes that keep their state in plain maps and
// fields. A test first sets accounts, running processes and stored defaults, then builds the
// model, or refreshes it when something changes later. Links go in through handle, send or the
// application's routing; settle drains posted events and background work, and advance moves the
// scheduler's clock. Outcomes are read from the recorded open requests, the notifier, the trail or
// the scheme map, and since the fakes live as long as the fixture, what one step leaves there is
// seen by the next.
constexpr const char* link = "claude://login/callback?code=c0de-secret&state=42";

// The desktop's handlers in memory: entry ids and the programs they start.
class FakeSchemes final : public platform::SchemeHandlers {
public:
    std::optional<std::string> defaultHandler(const std::string& scheme) override {
        ++queries[scheme];
        auto it = handlers.find(scheme);
        return it == handlers.end() ? std::nullopt : std::optional(it->second);
    }
    Result<void> setDefaultHandler(const std::string& scheme, const std::string& entry) override {
        handlers[scheme] = entry;
        // Counts calls, not differences: setting the entry a scheme already has still adds one, so
        // an unchanged counter proves that nothing was written.
        ++changes;
        return success();
    }
    std::optional<std::string> executable(const std::string& entry) override {
        auto it = programs.find(entry);
        return it == programs.end() ? std::nullopt : std::optional(it->second);
    }
    std::optional<std::string> entryStarting(const std::string& program) override {
        // Paths are compared as text, so both sides must spell them the same way. If two entries
        // start one program, the first by id wins.
        for (const auto& [entry, path] : programs)
            if (path == program)
                return entry;
        return std::nullopt;
    }
    Result<std::string> ensureLinkEntry(const std::string& program, const std::string& id,
                                        const std::string&) override {
        // An id registered before gets the new program, and the call cannot fail.
        programs[id] = program;
        return id;
    }

    // From scheme to entry id; programs goes on from entry id to executable path, so following
    // both maps gives the program behind a scheme.
    std::map<std::string, std::string> handlers;
    std::map<std::string, std::string> programs;
    std::map<std::string, int> queries;
    int changes = 0;
};

// A desktop whose input and windows the test sets.
class SetDesktop final : public platform::DesktopWindows {
public:
    bool available() const override { return known; }
    std::optional<std::int32_t> activePID() override { return active; }
    // Kept so that a test can see whether the model watches the desktop; the tests report
    // activations by calling applicationActivated themselves.
    void setActiveHandler(ActiveHandler h) override { handler = std::move(h); }
    bool activate(std::int32_t) override { return false; }
    std::vector<platform::DesktopWindow> windows() override { return list; }
    std::optional<platform::PointerPosition> pointer() override { return at; }
    std::optional<TimePoint> lastLeftButtonPress() override { return press; }
    std::optional<TimePoint> lastModifierChange() override { return modifier; }

    // When false the desktop can't tell what is in front, and no handler is expected to be
    // installed.
    bool known = true;
    std::optional<std::int32_t> active;
    ActiveHandler handler;
    std::vector<platform::DesktopWindow> list;
    std::optional<platform::PointerPosition> at;
    std::optional<TimePoint> press;
    std::optional<TimePoint> modifier;
};

class ReturnLinksTest : public fixtures::AppModelFixture {
protected:
    void SetUp() override {
        claude.emplace(ClaudeAppBundle::create(home.paths().userApplications()));
        browser = home.path() / "bin" / "browser";
        editor = home.path() / "bin" / "editor";
        writeScript(browser, "exit 0\n");
        writeScript(editor, "exit 0\n");
        // Stored in canonical form because entryStarting compares text: a temporary folder reached
        // through a symbolic link would otherwise have two spellings.
        schemes->programs["browser.desktop"] = fs::canonical(browser).string();
        schemes->programs["claude.desktop"] = fs::canonical(claude->executable()).string();
        // The owners before the program takes anything. A test that finds "claude.desktop" again
        // knows that the scheme was left alone, given back or claimed by Claude itself.
        schemes->handlers["https"] = "browser.desktop";
        schemes->handlers["claude"] = "claude.desktop";
        schemes->handlers["msauth.com.anthropic.claudefordesktop"] = "claude.desktop";
        // Links the pids used in activations to executables. This alone names no account; for that
        // the process must also be listed with running().
        tree->executables[claudePID] = claude->executable().string();
        tree->executables[editorPID] = editor.string();
        tree->executables[browserPID] = browser.string();
    }

    void addAccount(const std::string& name) { ASSERT_TRUE(addDesktopAccount(name, claude->path())); }
    std::string dataDir(const std::string& name) const {
        return makeAccount(name, claude->path(), false).desktop->dataDir;
    }
    // A running Claude desktop of the account in the process listing.
    void running(std::int32_t pid, const std::string& name, const fs::path& app) {
        std::lock_guard lock(listing->mutex);
        // The bundle path tells which Claude runs and the data folder tells whose it is. Lines are
        // only added, so a process once listed stays listed for the whole test.
        listing->text +=
            std::to_string(pid) + " " + app.string() + "/Contents/MacOS/Claude --user-data-dir=" + dataDir(name) + "\n";
    }

    // Tests pass true when they need the work of a real start: watching the desktop, and taking
    // the schemes or giving them back.
    std::unique_ptr<AppModel> model(bool start = false) {
        AppModel::Services s = services();
        s.schemes = schemes;
        s.windows = desktop;
        // This pointer shares ownership of the whole TestPlatform while pointing at its recording
        // member, so the member can't outlive its owner.
        s.desktop = std::shared_ptr<const platform::DesktopPlatform>(platform, &platform->recording);
        s.applicationPath = (home.path() / "bin" / "Veltrane").string();
        auto m = std::make_unique<AppModel>(start, Composition::withSystemDefaults(std::move(s)));
        settle();
        return m;
    }
    void settle() {
        // Posted events may queue background work and that work may post events again, so the two
        // alternate until a round finds no work. Events are sent first in each round, so those
        // posted by the last job are delivered before the loop ends. The cap of 20 keeps work that
        // queues itself again from hanging the test.
        for (int round = 0; round < 20; ++round) {
            QCoreApplication::sendPostedEvents();
            if (scheduler->runBackground() == 0)
                break;
        }
    }
    void advance(double seconds) {
        // The clock jumps in one step, and work started by the timers that came due is finished
        // before the caller looks.
        scheduler->advance(Seconds(seconds));
        settle();
    }
    // The links handed to an application so far: each request's last argument.
    std::vector<std::string> linksOpened() const {
        std::vector<std::string> out;
        // Opening Claude without a link is recorded too, but its last argument has no "://" and is
        // skipped. The arguments {"--user-data-dir=...", link} yield the link.
        for (const auto& request : platform->recorder.requests)
            if (!request.arguments.empty() && request.arguments.back().find("://") != std::string::npos)
                out.push_back(request.arguments.back());
        return out;
    }
    // Strict parsing does not repair the text, so the tests can expect the very same characters at
    // the far end.
    QUrl url(const char* text = link) const { return QUrl(QString::fromUtf8(text), QUrl::StrictMode); }

    static constexpr std::int32_t claudePID = 4100;
    static constexpr std::int32_t editorPID = 4200;
    static constexpr std::int32_t browserPID = 4300;

    std::optional<ClaudeAppBundle> claude;
    fs::path browser;
    fs::path editor;
    std::shared_ptr<FakeSchemes> schemes = std::make_shared<FakeSchemes>();
    std::shared_ptr<SetDesktop> desktop = std::make_shared<SetDesktop>();
    std::shared_ptr<TestPlatform> platform = std::make_shared<TestPlatform>();
};

TEST_F(ReturnLinksTest, TheSwitchIsOnUnlessItHoldsFalse) {
    struct Case {
        const char* label;
        std::optional<Json> stored;
        bool on;
    } cases[] = {
        {"absent", std::nullopt, true},
        {"false", Json(false), false},
        {"true", Json(true), true},
        {"not a boolean", Json("no"), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // The defaults outlive a row, so the absent case must remove the value rather than rely on
        // a fresh store.
        if (c.stored)
            ASSERT_TRUE(defaults->set("returnLinks", *c.stored).ok());
        else
            ASSERT_TRUE(defaults->remove("returnLinks").ok());
        // Each row builds its own model over the stored value. The temporary lives to the end of
        // the expression, so the reference from returnLinks() stays valid.
        EXPECT_EQ(model()->returnLinks().on(), c.on);
    }
}

TEST_F(ReturnLinksTest, OneAccountTakesNothingAndTheSwitchOnlyStoresItsValue) {
    auto m = model(true);
    // The fixture starts with one account of its own, which adds to those a test creates.
    ASSERT_EQ(m->returnLinks().accounts().size(), 1u);
    EXPECT_EQ(schemes->handlers["claude"], "claude.desktop");
    m->returnLinks().setOn(false);
    EXPECT_EQ(defaults->boolean("returnLinks").valueOr(true), false);
    m->returnLinks().setOn(true);
    settle();
    EXPECT_EQ(defaults->boolean("returnLinks").valueOr(false), true);
    // Off and on again with one account made no call at all, not even one that restores the same
    // handler.
    EXPECT_EQ(schemes->changes, 0);

    addAccount("work");
    // The model learns of the added account only here, and the switch must be set again after it
    // to act on two accounts.
    refresh(*m);
    m->returnLinks().setOn(true);
    settle();
    EXPECT_EQ(schemes->handlers["claude"], LinkSchemes::entryID) << "with two accounts, turning it on takes them";
    EXPECT_EQ(schemes->handlers["msauth.com.anthropic.claudefordesktop"], LinkSchemes::entryID);
    // No settle follows, so the handlers must be restored within the call itself.
    m->returnLinks().setOn(false);
    EXPECT_EQ(schemes->handlers["claude"], "claude.desktop") << "and off gives them back at once";
}

TEST_F(ReturnLinksTest, OnlyTheTwoSchemesAreTakenInAnyCase) {
    auto m = model();
    struct Case {
        const char* text;
        bool handled;
    } cases[] = {
        {"claude://login?code=1", true},
        {"CLAUDE://login?code=1", true},
        {"MSAuth.Com.Anthropic.ClaudeForDesktop://auth?code=1", true},
        {"https://claude.ai/login", false},
        {"claudex://login", false},
        {"veltrane://pair/abc", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // QUrl lowercases the scheme while parsing, so "CLAUDE" and "claude" arrive alike. The
        // scheme must match in full: "claudex" is not taken.
        EXPECT_EQ(m->returnLinks().handle(url(c.text)), c.handled);
    }
    // Links handed to the program (its command line, another start) reach them first.
    Application application(*m);
    EXPECT_EQ(routeURL(url("Claude://login?code=1"), application.urlHandlers()), UrlRoute::returnLink);
    EXPECT_EQ(routeURL(url("https://claude.ai/login"), application.urlHandlers()), UrlRoute::dropped);
}

TEST_F(ReturnLinksTest, TheQuestionOffersTheFirstSixAccountsAndCancelWithoutBlocking) {
    for (const char* name : {"alpha", "bravo", "charlie", "delta", "echo", "foxtrot", "golf"})
        addAccount(name);
    // Only bravo runs, so a link for it can go out at once, without a start and its waiting time.
    running(4001, "bravo", claude->path());
    auto m = model();
    // Seven added here and the fixture's own, two more than the question shows.
    ASSERT_EQ(m->returnLinks().accounts().size(), 8u);
    int activations = 0;
    m->activateApplication = [&] { ++activations; };

    ASSERT_TRUE(m->returnLinks().handle(url()));
    settle();
    QMessageBox* box = Dialogs::openQuestion();
    ASSERT_TRUE(box);
    EXPECT_FALSE(box->isModal()) << "timers and the service keep running while it is open";
    EXPECT_EQ(box->text().toStdString(), "Which Claude is this for?");
    EXPECT_EQ(box->informativeText().toStdString(), "A page in your browser is returning to Claude. Choose the "
                                                    "account you were signing in or connecting something in.");
    std::vector<std::string> titles;
    for (QAbstractButton* button : box->buttons())
        titles.push_back(button->text().toStdString());
    std::vector<std::string> expected;
    // Names are taken in the model's order, not the order of adding. Eight are cut to six and
    // Cancel makes the seventh button.
    for (const auto& account : m->returnLinks().accounts())
        expected.push_back(account.displayName());
    expected.resize(6);
    expected.push_back("Cancel");
    EXPECT_EQ(titles, expected);
    // Pressing Escape therefore drops the link just as the Cancel button does.
    EXPECT_EQ(box->escapeButton(), box->buttons().back());
    EXPECT_EQ(activations, 1) << "the program comes to the front for the question";

    // Cancel drops the link.
    box->escapeButton()->click();
    settle();
    EXPECT_TRUE(linksOpened().empty());

    // Another link, and an account chosen: it goes to that account's running Claude desktop.
    ASSERT_TRUE(m->returnLinks().handle(url()));
    settle();
    box = Dialogs::openQuestion();
    ASSERT_TRUE(box);
    QAbstractButton* bravo = nullptr;
    for (QAbstractButton* button : box->buttons())
        if (button->text() == "Bravo")
            bravo = button;
    ASSERT_TRUE(bravo);
    bravo->click();
    settle();
    // A single request after two links: the cancelled one left no trace, and the running Claude
    // was not opened a second time.
    ASSERT_EQ(platform->recorder.requests.size(), 1u);
    const auto& request = platform->recorder.requests.front();
    EXPECT_EQ(request.application, claude->path().string());
    // The data folder picks the account's instance, and the link follows it unchanged as the last
    // argument.
    EXPECT_EQ(request.arguments, (std::vector<std::string>{"--user-data-dir=" + dataDir("bravo"), link}));
}

TEST_F(ReturnLinksTest, ALinkForAnAccountNotRunningFollowsThreeSecondsAfterItsClaudeIsSeen) {
    addAccount("work");
    auto m = model();
    m->returnLinks().send(url(), "work");
    settle();
    const auto opens = platform->recorder.requests.size();
    EXPECT_GE(opens, 1u) << "the account's Claude desktop is opened";
    EXPECT_TRUE(linksOpened().empty());

    // Two tries pass without a matching process in the listing.
    advance(1.0);
    advance(1.0);
    EXPECT_TRUE(linksOpened().empty());
    running(4500, "work", claude->path());
    // This try finds the process and the three seconds begin. At 2.9 the link is still held; 0.2
    // more makes 3.1 and it goes.
    advance(1.0);
    advance(2.9);
    EXPECT_TRUE(linksOpened().empty()) << "it gets a moment to start";
    advance(0.2);
    EXPECT_EQ(linksOpened(), std::vector<std::string>{link});
    // Longer than the whole series of tries, so one left running would send the link a second time
    // here.
    advance(40.0);
    EXPECT_EQ(linksOpened().size(), 1u) << "once";
}

TEST_F(ReturnLinksTest, AClaudeThatNeverShowsUpDropsTheLinkSilently) {
    addAccount("work");
    auto m = model();
    m->returnLinks().send(url(), "work");
    settle();
    // Single seconds, each settled, let every try read the listing before the next is due; 35 of
    // them outlast the 30 tries.
    for (int i = 0; i < 35; ++i)
        advance(1.0);
    // The process appears too late. Ten seconds would be enough for another try and the three
    // seconds after it, so an empty list means that the link is gone.
    running(4500, "work", claude->path());
    advance(10.0);
    EXPECT_TRUE(linksOpened().empty()) << "30 tries, then nothing";
    EXPECT_TRUE(notifier->posted.empty());
}

TEST_F(ReturnLinksTest, AFailedOrRefusedOpenPostsTheNoticeWithoutTheLink) {
    addAccount("work");
    addAccount("home");
    // "home" runs from a bundle that is neither the shared Claude desktop nor a private copy.
    const fs::path stranger = home.path() / "Downloads" / "Claude.app";
    // A bare folder is enough, as the bundle's path alone decides the refusal.
    fs::create_directories(stranger);
    running(4001, "work", claude->path());
    running(4002, "home", stranger);
    auto m = model();

    m->returnLinks().send(url(), "home");
    settle();
    EXPECT_TRUE(platform->recorder.requests.empty()) << "a path from the listing that is not Claude's is refused";
    ASSERT_EQ(notifier->posted.size(), 1u);

    // "work" runs from the shared bundle, so its link passes the path check that stopped "home"
    // and fails only at the open.
    platform->recorder.failure = Error("could not start");
    m->returnLinks().send(url(), "work");
    settle();
    ASSERT_EQ(notifier->posted.size(), 2u);
    // Both causes give the same fixed text, so neither the link with its code nor the error's
    // wording can appear in it.
    for (const auto& notice : notifier->posted) {
        EXPECT_EQ(notice.title, "The sign-in didn't reach Claude");
        EXPECT_EQ(notice.body, "Try it again from the Claude you want to connect.");
    }
    // The notice is the only report; the model's own error stays empty.
    EXPECT_EQ(m->lastError(), std::nullopt);
}

TEST_F(ReturnLinksTest, TheTrailFollowsWhatComesToTheFront) {
    addAccount("work");
    running(claudePID, "work", claude->path());
    auto m = model(true);
    ReturnLinks& links = m->returnLinks();
    ASSERT_TRUE(desktop->handler) << "the layer's notices are watched";
    // Covers 100 to 500 across and 100 to 400 down, so the pointer at 150, 150 is inside and at
    // 50, 50 outside.
    desktop->list = {{.id = 1, .pid = claudePID, .x = 100, .y = 100, .width = 400, .height = 300}};

    // Claude desktop of a known account, then an editor: nothing recorded, the front cleared.
    links.applicationActivated(claudePID);
    settle();
    EXPECT_EQ(links.front(), std::optional<std::string>("work"));
    EXPECT_EQ(links.trail().lastUsed, std::optional<std::string>("work"));
    links.applicationActivated(editorPID);
    settle();
    EXPECT_EQ(links.front(), std::nullopt);
    // Going from Claude to an editor is not a step; only the way from Claude to a browser is.
    EXPECT_TRUE(links.trail().steps.empty());

    struct Case {
        const char* label;
        std::optional<double> pressedAgo;
        std::optional<double> modifierAgo;
        platform::PointerPosition pointer;
        // Needs a press that is recent enough (5 seconds pass, 31 do not), the pointer inside
        // Claude's window and no modifier change after the press. With the press 5 seconds ago, a
        // modifier 10 seconds ago came before it and does no harm, while one 2 seconds ago
        // suggests a keyboard shortcut.
        bool clicked;
    } cases[] = {
        {"clicked in the window", 5.0, std::nullopt, {150, 150}, true},
        {"a modifier before the click", 5.0, 10.0, {150, 150}, true},
        {"a shortcut after the click", 5.0, 2.0, {150, 150}, false},
        {"the click too long ago", 31.0, std::nullopt, {150, 150}, false},
        {"the pointer elsewhere", 5.0, std::nullopt, {50, 50}, false},
        {"never clicked", std::nullopt, std::nullopt, {150, 150}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        auto ago = [&](std::optional<double> s) -> std::optional<TimePoint> {
            if (!s)
                return std::nullopt;
            // The times come from the scheduler's clock, the one the model is run on, so the ages
            // are exact however long the test takes.
            return scheduler->now() - std::chrono::duration_cast<TimePoint::duration>(Seconds(*s));
        };
        desktop->press = ago(c.pressedAgo);
        desktop->modifier = ago(c.modifierAgo);
        desktop->at = c.pointer;
        // Claude must be in front again in each row, because the browser's activation at the end
        // of the row before cleared it.
        links.applicationActivated(claudePID);
        settle();
        // The next line writes the map directly and leaves this counter alone, so only a call to
        // setDefaultHandler can raise it.
        const int changesBefore = schemes->changes;
        schemes->handlers["claude"] = "claude.desktop"; // Claude desktop took it meanwhile
        links.applicationActivated(browserPID);
        settle();
        ASSERT_FALSE(links.trail().steps.empty());
        // Steps pile up from row to row; the last is the one just made.
        EXPECT_EQ(links.trail().steps.back().account, "work");
        EXPECT_EQ(links.trail().steps.back().clicked, c.clicked);
        EXPECT_EQ(links.front(), std::nullopt);
        EXPECT_GT(schemes->changes, changesBefore) << "the schemes are taken again on the way to the browser";
    }

    // A browser reached from anything but a known Claude desktop records nothing.
    const auto steps = links.trail().steps.size();
    // The editor comes between, so the browser is no longer reached from Claude.
    links.applicationActivated(editorPID);
    links.applicationActivated(browserPID);
    settle();
    EXPECT_EQ(links.trail().steps.size(), steps);

    // The question the trail answers: the account the user left.
    links.handle(url());
    settle();
    EXPECT_EQ(linksOpened(), std::vector<std::string>{link});
    EXPECT_TRUE(links.trail().steps.empty()) << "the account that got the link is done";
}

TEST_F(ReturnLinksTest, AnUnknownDesktopRecordsNoStep) {
    // Must be set before the model is built, since the start decides whether to watch the desktop.
    desktop->known = false;
    addAccount("work");
    running(claudePID, "work", claude->path());
    auto m = model(true);
    EXPECT_FALSE(desktop->handler);
    desktop->press = scheduler->now();
    EXPECT_FALSE(m->returnLinks().clickedIn(claudePID));
}

TEST_F(ReturnLinksTest, ANewClaudeInTheListingRetakesTheSchemesAfterThreeAndFifteenSeconds) {
    addAccount("work");
    auto m = model(true);
    ASSERT_EQ(schemes->handlers["claude"], LinkSchemes::entryID);

    running(4600, "work", claude->path());
    // This refresh is where the new pid is noticed and the waiting begins.
    refresh(*m);
    schemes->handlers["claude"] = "claude.desktop"; // a starting Claude desktop registers itself
    // 2.9 and 0.2 make 3.1 seconds, just past the first retake; the 12 that follow make 15.1, just
    // past the second.
    advance(2.9);
    EXPECT_EQ(schemes->handlers["claude"], "claude.desktop");
    advance(0.2);
    EXPECT_EQ(schemes->handlers["claude"], LinkSchemes::entryID);
    // Claimed once more, so that the second retake has something to undo and can't pass on the
    // work of the first.
    schemes->handlers["claude"] = "claude.desktop";
    advance(12.0);
    EXPECT_EQ(schemes->handlers["claude"], LinkSchemes::entryID);
}

TEST_F(ReturnLinksTest, AStartWithTheSwitchOffGivesTheSchemesBack) {
    addAccount("work");
    // Together with the next two lines this builds what an earlier run leaves behind: the scheme
    // held by the program's own entry, that entry's program, and the handler it replaced. All of
    // it must be in place before the model starts.
    schemes->handlers["claude"] = LinkSchemes::entryID;
    schemes->programs[LinkSchemes::entryID] = (home.path() / "bin" / "Veltrane").string();
    // Deliberately not the "claude.desktop" of SetUp, so the value checked below can only come
    // from this record.
    ASSERT_TRUE(defaults->set(LinkSchemes::previousKey, Json{{"claude", "browser.desktop"}}).ok());
    ASSERT_TRUE(defaults->set("returnLinks", false).ok());
    auto m = model(true);
    EXPECT_EQ(schemes->handlers["claude"], "browser.desktop") << "the handler recorded when it was taken";
    EXPECT_EQ(schemes->handlers["msauth.com.anthropic.claudefordesktop"], "claude.desktop") << "not ours: left";
}

} // namespace
