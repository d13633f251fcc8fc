// Session notifications: the watch pass, the decision chain and the texts, the test notifications,
// and where a click leads, over a temporary session registry and fakes of the desktop.

#include "support/AppModelFixture.h"

#include "app/model/NotifyPrefs.h"
#include "core/common/FileIO.h"

#include <filesystem>

#include <unistd.h>

using namespace ambervale;
using namespace ambervale::app;

namespace {

// Drives the session watch by writing a registry file for a session, running a pass, and moving
// the manual clock before the next pass. The first pass sees the session busy and the second sees
// its end status; the model then posts a notification into notifier->posted or withholds it. The
// decision tests set the stored switches, the process listing, the front window and the sidebar
// before they build the model. The click tests pass in the same JSON shape that a posted
// notification carries and read which fake was asked. Models within one test share the fakes, so
// each case clears what it is going to check.
class AppModelNotificationsTest : public fixtures::AppModelFixture {
protected:
    static constexpr std::int32_t writerPID = 4100;
    std::filesystem::path sessionsDir() const { return home.path() / ".claude" / "sessions"; }

    // A registry entry of a process the process table says runs, started at tick 1.
    void entry(const std::string& name, const std::string& status, const std::string& entrypoint = "cli",
               std::int32_t pid = writerPID, std::optional<std::string> cwd = "/work/app") {
        // The tick must agree with "procStart" below. A test that adds the same pid again with
        // another tick makes this entry stale.
        processes->add(pid, {.startTicks = 1});
        std::filesystem::create_directories(sessionsDir());
        // The session id is derived from the name, so "writer" becomes "s-writer", the id that the
        // click data and the scheduled run refer to.
        Json j = {{"pid", pid},
                  {"sessionId", "s-" + name},
                  {"procStart", "1"},
                  {"version", "2.1.354"},
                  {"peerProtocol", 1},
                  {"messagingSocketPath", "/tmp/x.sock"},
                  {"name", name},
                  {"status", status},
                  {"kind", "interactive"},
                  {"pidDomain", "linux:test"},
                  {"updatedAt", 1800000000000LL},
                  {"entrypoint", entrypoint}};
        // Without a folder the key is left out altogether, not written as null or as an empty
        // string.
        if (cwd)
            j["cwd"] = *cwd;
        // The file is named by the pid, so a second entry for that pid replaces the first. That is
        // how work() turns a busy session into an idle one, and why two sessions at once need two
        // pids.
        ASSERT_TRUE(writeFileAtomic(sessionsDir() / (std::to_string(pid) + ".json"), j.dump()).ok());
    }

    // watchSessions() leaves work in the scheduler's background queue, so what a pass did can be
    // read only after runBackground().
    void pass(AppModel& model) {
        model.watchSessions();
        scheduler->runBackground();
    }

    // A busy spell of `seconds` that ends in `endStatus`.
    void work(AppModel& model, double seconds, const std::string& endStatus, const std::string& entrypoint = "cli",
              std::optional<std::string> cwd = "/work/app") {
        // The busy entry needs a pass of its own before the clock moves, or the model would never
        // have seen the spell begin. "updatedAt" is the same in both entries, so the length of the
        // spell comes from the scheduler's clock.
        entry("writer", "busy", entrypoint, writerPID, cwd);
        pass(model);
        scheduler->advance(Seconds(seconds));
        entry("writer", endStatus, entrypoint, writerPID, cwd);
        pass(model);
    }

    // Title and body are joined so that one comparison checks the number, the order and both texts
    // of the notifications.
    std::vector<std::string> titles() const {
        std::vector<std::string> out;
        for (const auto& n : notifier->posted)
            out.push_back(n.title + " | " + n.body);
        return out;
    }
};

TEST_F(AppModelNotificationsTest, TitlesAndBodies) {
    struct Case {
        const char* name;
        double seconds;
        const char* endStatus;
        std::optional<std::string> cwd;
        const char* expected;
    };
    // The worked time is given in whole minutes: 150 s reads as 2 min and 61 s as 1 min, while 45
    // s adds nothing. The folder is the last part of the path, with or without a slash at the end.
    // A waiting session is announced even after 5 s, under a different title.
    const Case cases[] = {
        {"short work", 45, "idle", "/work/app", "writer finished | Default · app"},
        {"two and a half minutes", 150, "idle", "/work/app/", "writer finished | Default · app · worked 2 min"},
        {"no folder", 61, "idle", std::nullopt, "writer finished | Default · worked 1 min"},
        {"waiting for an answer", 5, "waiting", "/work/app", "writer needs your answer | Default · app"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        notifier->posted.clear();
        // A new model for each case, so no session state is carried over from the spell before.
        auto model = makeModel();
        work(*model, c.seconds, c.endStatus, "cli", c.cwd);
        // This has to be an ASSERT: front() on an empty list would be undefined behaviour.
        ASSERT_EQ(titles(), std::vector<std::string>{c.expected});
        const auto& n = notifier->posted.front();
        // The thread is the account's id, while the body shows its label, "Default".
        EXPECT_EQ(n.threadId, "(default)");
        EXPECT_TRUE(n.sound);
        // This is what openFromNotification() receives on a click. ClickTest::click() builds the
        // same four keys by hand, so the two have to change together.
        EXPECT_EQ(n.clickData,
                  (Json{{"profile", "(default)"}, {"session", "s-writer"}, {"entrypoint", "cli"}, {"pid", writerPID}}));
    }
}

// Each row runs the same 40 s spell that ends in idle, so the result depends on the row's
// switches, entrypoint, front window and scheduled mark alone.
TEST_F(AppModelNotificationsTest, TheDecisionChain) {
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, Json>> prefs;
        const char* entrypoint;
        bool desktopInFront;
        bool scheduled;
        bool posted;
    };
    // Many of the quiet rows have a near miss beside them that posts. Muting "(default)" silences
    // the session but muting "work" does not, and Claude desktop in front silences a
    // "claude-desktop" session but not a "cli" one.
    const Case cases[] = {
        {"all switches absent", {}, "cli", false, false, true},
        {"notifications off", {{NotifyPrefs::enabledKey, false}}, "cli", false, false, false},
        {"a non-boolean switch counts as on", {{NotifyPrefs::enabledKey, "no"}}, "cli", false, false, true},
        {"finished switched off", {{NotifyPrefs::finishedKey, false}}, "cli", false, false, false},
        {"the default account muted",
         {{NotifyPrefs::mutedKey, Json::array({"(default)"})}},
         "cli",
         false,
         false,
         false},
        {"another account muted", {{NotifyPrefs::mutedKey, Json::array({"work"})}}, "cli", false, false, true},
        {"its Claude desktop in front", {}, "claude-desktop", true, false, false},
        {"in front, but not skipping", {{NotifyPrefs::skipFrontKey, false}}, "claude-desktop", true, false, true},
        {"a terminal session while Claude desktop is in front", {}, "cli", true, false, true},
        {"a Claude desktop session while nothing of it is in front", {}, "claude-desktop", false, false, true},
        {"a scheduled run", {}, "claude-desktop", false, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        notifier->posted.clear();
        // The defaults outlive a row, so a switch left by one would decide the next. The keys are
        // removed, not set to true, because the first row is about absent switches.
        for (const char* key :
             {NotifyPrefs::enabledKey, NotifyPrefs::finishedKey, NotifyPrefs::skipFrontKey, NotifyPrefs::mutedKey})
            ASSERT_TRUE(defaults->remove(key).ok());
        for (const auto& [key, value] : c.prefs)
            ASSERT_TRUE(defaults->set(key, value).ok());
        {
            std::lock_guard lock(listing->mutex);
            // Claude desktop runs as pid 555 in every row, so only the front window decides
            // whether it counts as being in front.
            listing->text = "555 /Applications/Claude.app/Contents/MacOS/Claude\n";
        }
        // 777 does not appear in the listing, so it stands for some other program's window being
        // in front.
        windows->front = c.desktopInFront ? std::optional<std::int32_t>(555) : std::optional<std::int32_t>(777);
        sidebar->clear();
        if (c.scheduled) {
            sessions::AppSession run;
            run.cliSessionId = "s-writer";
            run.scheduledTaskId = "task";
            (*sidebar)["(default)"] = {run};
            // The model keeps only sidebar sessions that have a history file. Without this one the
            // scheduled mark would be dropped and the row would post.
            const auto history = home.path() / ".claude" / "projects" / "-work";
            std::filesystem::create_directories(history);
            ASSERT_TRUE(writeFileAtomic(history / "s-writer.jsonl", "{}\n").ok());
        }
        // The model comes last because it already reads the sidebar while it is being built.
        auto model = makeModel();
        work(*model, 40, "idle", c.entrypoint);
        EXPECT_EQ(notifier->posted.size(), c.posted ? 1u : 0u);
    }
}

TEST_F(AppModelNotificationsTest, TestNotificationsOnePerAccountWithALiveSessionTerminalFirst) {
    // The desktop session has the lower pid, the earlier name and the earlier entry, so beta can
    // be chosen only because it is the terminal session.
    entry("alpha", "idle", "claude-desktop", 4101);
    entry("beta", "idle", "cli", 4102);
    auto model = makeModel();
    auto config = model->config();
    // This account's sessions folder is never created, so it has no live session and must add no
    // notification.
    messaging::AccountConfig empty;
    empty.sessionsDir = (home.path() / ".claude-none" / "sessions").string();
    empty.label = "none";
    config.accounts.push_back(empty);
    model->setConfig(config);
    ASSERT_TRUE(defaults->set(NotifyPrefs::enabledKey, false).ok()) << "the test ignores the master switch";

    model->sendTestNotifications();
    scheduler->runBackground();
    // The four minutes are sample text: both sessions were idle from the start and the clock has
    // not moved.
    EXPECT_EQ(titles(), std::vector<std::string>{"Test: beta finished | Default · app · worked 4 min"});

    notifier->posted.clear();
    ASSERT_TRUE(defaults->set(NotifyPrefs::mutedKey, Json::array({"(default)"})).ok());
    model->sendTestNotifications();
    scheduler->runBackground();
    EXPECT_TRUE(notifier->posted.empty()) << "muted accounts stay quiet, tests included";
}

class ClickTest : public AppModelNotificationsTest {
protected:
    // Each click test starts with a live entry whose pid and session id match those in click().
    void SetUp() override { entry("writer", "idle"); }
    Json click(const char* entrypoint, std::int32_t pid = writerPID) const {
        return Json{{"profile", "(default)"}, {"session", "s-writer"}, {"entrypoint", entrypoint}, {"pid", pid}};
    }
    const std::int32_t session = writerPID;
};

TEST_F(ClickTest, ATerminalSessionGoesToItsPaneThenItsHostWindowThenANewTerminal) {
    auto model = makeModel();
    // The session's terminal is found by its pid and offered to the focus fake. The fake owns it,
    // so neither a window nor a new terminal is tried.
    tree->terminals[session] = "/dev/pts/7";
    focus->owns = {"/dev/pts/7"};
    model->openFromNotification(click("cli"));
    scheduler->runBackground();
    EXPECT_EQ(focus->asked, std::vector<std::string>{"/dev/pts/7"});
    EXPECT_TRUE(applications->activated.empty());
    EXPECT_EQ(*terminalsOpened, 0);

    // Not a tmux pane: the nearest ancestor with a window comes forward.
    focus->owns.clear();
    // The walk goes from 4100 to 4000 to 700. No window belongs to 4000, so it has to go on to
    // 700, which owns the one in the list.
    tree->parents = {{session, 4000}, {4000, 700}, {700, 1}};
    windows->list = {platform::DesktopWindow{.id = 1, .pid = 700}};
    applications->running[700] = platform::RunningApplication{.pid = 700, .executable = "/usr/bin/xterm"};
    model->openFromNotification(click("cli"));
    scheduler->runBackground();
    EXPECT_EQ(applications->activated, std::vector<std::int32_t>{700});

    // The session's process has ended and a new process took over its number: a terminal opens,
    // and nothing of the new process is looked at.
    processes->add(session, {.startTicks = 2});
    // Emptied so that the check below speaks of this click alone. The activations are left as they
    // are, and their count must stay at the one from the click before.
    focus->asked.clear();
    model->openFromNotification(click("cli"));
    scheduler->runBackground();
    EXPECT_TRUE(focus->asked.empty()) << "a stale pid is never looked up";
    EXPECT_EQ(applications->activated.size(), 1u);
    EXPECT_EQ(*terminalsOpened, 1);
}

TEST_F(ClickTest, AClaudeDesktopSessionBringsItsCopyForward) {
    {
        std::lock_guard lock(listing->mutex);
        listing->text = "555 /Applications/Claude.app/Contents/MacOS/Claude\n";
    }
    // Listing and application table describe the same process: the first ties pid 555 to Claude's
    // executable, the second makes it an application that can be activated.
    applications->running[555] =
        platform::RunningApplication{.pid = 555, .executable = "/Applications/Claude.app/Contents/MacOS/Claude"};
    auto model = makeModel();
    model->openFromNotification(click("claude-desktop"));
    // Read without running the background queue: for a desktop session the activation happens
    // within the call.
    EXPECT_EQ(applications->activated, std::vector<std::int32_t>{555});

    // Clicks without an account of ours do nothing.
    model->openFromNotification(Json{{"session", "s-writer"}});
    // The first click names no account and the second one that is not configured. The
    // "claude-desktop" entrypoint alone must not bring the running copy forward.
    model->openFromNotification(Json{{"profile", "someone-else"}, {"entrypoint", "claude-desktop"}});
    scheduler->runBackground();
    EXPECT_EQ(applications->activated.size(), 1u);
    EXPECT_EQ(*terminalsOpened, 0);
}

} // namespace
