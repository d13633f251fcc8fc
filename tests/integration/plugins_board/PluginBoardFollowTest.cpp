// Follows on the board and the follow engine, with a recording `claude` script: when a pass is due,
// which leaders are refused, the questions of a follow and of waiting plugins, failing and held
// steps, and leaders that cannot be read.

#include "BoardWorld.h"

namespace ambervale::app {
namespace {

// Adds follow helpers to the board fixture. The scheduler is manual: a tick or a confirmation puts
// work in the queue, and nothing of it happens until the test runs the background, so a test can
// look at the board between the two.
class FollowTest : public BoardTest {
protected:
    // Makes `follower` follow `leader` the way the user does: the question, then its confirmation.
    void follow(const std::string& follower, const std::string& leader) {
        // Asking stores nothing yet. A refused follow leaves a message and no question, which is
        // why the check below prints the message text.
        board->follow(follower, leader);
        ASSERT_TRUE(board->ask()) << messageText();
        board->ask()->confirm();
        board->setAsk(std::nullopt); // the sheet closes
    }
    // The next due pass, run to its end.
    void pass() {
        // A pass is due when more than 60 s have gone by since the last one started, so 61 s is
        // enough whatever ran before.
        scheduler->advance(Seconds(61));
        board->followTick();
        // An ASSERT in a helper leaves the helper, not the test that called it: without a queued
        // pass the background is not run and the test goes on to its own checks.
        ASSERT_FALSE(board->queueIdle()) << "a pass was due";
        scheduler->runBackground();
    }
    std::vector<std::string> posted() const {
        std::vector<std::string> out;
        for (const auto& n : notifier->posted)
            out.push_back(n.title + " | " + n.body);
        return out;
    }
};

TEST_F(FollowTest, APassStartsOnlyWhenDue) {
    // Without follows the tick does not even note its time, so lastFollow keeps its default value
    // and the first follow is not held up by earlier empty ticks.
    board->followTick();
    EXPECT_TRUE(board->queueIdle()) << "no follows";
    EXPECT_EQ(board->lastFollow(), TimePoint{});

    // setFollow puts the record in place without a question and without starting a pass. The tick
    // starts one because the default lastFollow lies far more than 60 s back.
    board->setFollow("office", PluginFollow("studio"));
    board->followTick();
    EXPECT_FALSE(board->queueIdle());
    const TimePoint started = scheduler->now();
    EXPECT_EQ(board->lastFollow(), started);
    // Twice the interval has passed, but the first pass has not run yet. A tick that finds the
    // queue busy leaves lastFollow alone, so the pass is put off to the first tick after the queue
    // empties and not by another full interval.
    scheduler->advance(Seconds(120));
    board->followTick(); // still queued: nothing
    EXPECT_EQ(board->lastFollow(), started);
    scheduler->runBackground();
    EXPECT_TRUE(board->queueIdle());

    board->followTick(); // 120 s later, now that the queue is idle
    const TimePoint second = scheduler->now();
    EXPECT_EQ(board->lastFollow(), second);
    scheduler->runBackground();
    scheduler->advance(Seconds(60));
    board->followTick();
    EXPECT_TRUE(board->queueIdle()) << "exactly 60 s is not enough";
    EXPECT_EQ(board->lastFollow(), second);
    // The limit is strict: 60 s after the second start is refused, 60.001 s is accepted.
    scheduler->advance(Seconds(0.001));
    board->followTick();
    EXPECT_FALSE(board->queueIdle());

    // A user's operation queued behind it keeps the next tick out too.
    board->setEnabled({"office", "notes@lab"}, true);
    // With 61 s gone the time alone would allow a pass, so an unchanged lastFollow can come from
    // nothing but the busy queue.
    scheduler->advance(Seconds(61));
    const TimePoint before = board->lastFollow();
    board->followTick();
    EXPECT_EQ(board->lastFollow(), before);
    scheduler->runBackground();
}

TEST_F(FollowTest, FollowersInKeyOrderBetweenTwoReads) {
    // One plugin in the leader and none in the two followers gives one install for each follower,
    // so the order of the installs is the order of the followers.
    give("(default)", {{"notes@lab"}});
    give("studio", {});
    give("office", {});
    reloadNow();
    board->setFollow("studio", PluginFollow("(default)"));
    board->setFollow("office", PluginFollow("(default)"));
    board->followTick();
    scheduler->runBackground();
    std::vector<std::string> dirs;
    // A recorded run is the argument list followed by the account's folder: index 1 is the
    // subcommand and the last element tells which account it ran for.
    for (const auto& r : runs())
        if (r[1] == "install")
            dirs.push_back(r.back());
    // studio was given its follow first, yet office is served first, because the keys decide. The
    // message left at the end is therefore about studio, the last one served.
    EXPECT_EQ(dirs, (std::vector<std::string>{folder("office").string(), folder("studio").string()}));
    // The copies fail here (the script installs nothing), so the board's reads are unchanged.
    EXPECT_EQ(board->message()->text,
              "Studio couldn't follow Default: Claude reported that notes was installed, but it isn't there.");
}

TEST_F(FollowTest, CyclesAreRefused) {
    // A is office, B studio, C the default account.
    follow("office", "studio");
    // office follows studio, so the reverse would close a loop of two. The refusal names the link
    // that already exists, not the one asked for.
    board->follow("studio", "office");
    EXPECT_FALSE(board->ask());
    EXPECT_EQ(messageText(), "Office already follows Studio.");
    EXPECT_TRUE(board->message()->failed);

    board->setAsk(std::nullopt);
    // default to studio is no loop, since studio follows nobody. The question is then dropped
    // without confirming, so nothing is stored and default is free to follow office below.
    board->follow("(default)", "studio");
    ASSERT_TRUE(board->ask()) << "C may follow B";
    EXPECT_EQ(board->ask()->title, "Default follows Studio?");
    board->setAsk(std::nullopt);
    follow("(default)", "office");
    // The chain is now default, office, studio. Letting studio follow default would close it, and
    // the check has to walk through office to see that. The message speaks of Default following
    // Studio although the link is indirect.
    board->follow("studio", "(default)");
    EXPECT_FALSE(board->ask());
    EXPECT_EQ(messageText(), "Default already follows Studio.");

    board->follow("office", "office");
    EXPECT_EQ(messageText(), "Office already follows Office.");
    // The two records are those of office and default; the refused attempts wrote nothing.
    EXPECT_EQ(plugins::PluginFollowStore::load(followsFile).size(), 2u);

    // Stopping: the record and its waiting entry go, the plugins stay.
    board->follow("office", std::nullopt);
    EXPECT_EQ(messageText(), "Office no longer follows anyone. Its plugins stay as they are.");
    EXPECT_FALSE(board->message()->failed);
    EXPECT_EQ(plugins::PluginFollowStore::load(followsFile).count("office"), 0u);
    // The passes queued by the confirmations run here. No command may come of them, nor of the
    // stop: ending a follow uninstalls nothing.
    scheduler->runBackground();
    EXPECT_TRUE(commands().empty());
}

TEST_F(FollowTest, TheFollowQuestionAndItsConfirmation) {
    // The values are id, version, whether the plugin is on and whether it runs code. Against
    // office this gives one new plugin, one with a newer version (2.0.0 over 1.0.0) and one that
    // runs code.
    give("studio", {{"notes@lab"}, {"docs@lab", "2.0.0"}, {"runner@lab", "1.0.0", true, true}});
    // own@lab is missing in studio, so it must not turn up among the jobs.
    give("office", {{"docs@lab", "1.0.0"}, {"own@lab"}});
    reloadNow();
    // The old record has entries in its sets so that the checks after the confirmation can tell a
    // fresh record from one that merely changed its leader.
    PluginFollow old("(default)");
    old.managed = {"x@lab"};
    old.skipped = {"y@lab"};
    board->setFollow("office", old);

    board->follow("office", "studio");
    ASSERT_TRUE(board->ask());
    EXPECT_EQ(board->ask()->title, "Office follows Studio?");
    EXPECT_EQ(board->ask()->action, "Follow");
    EXPECT_EQ(board->ask()->note, "From now on Office gets what Studio gets: new plugins, updates, and turning on or "
                                  "off. New plugins that run code wait for your OK. Office's own plugins stay.");
    std::vector<std::string> jobs;
    for (const auto& j : board->ask()->jobs)
        jobs.push_back(j.plugin.id + (j.update ? " update" : ""));
    // The jobs come in id order. docs is an update because office holds an older version; runner
    // is listed too, although the pass will make it wait.
    EXPECT_EQ(jobs, (std::vector<std::string>{"docs@lab update", "notes@lab", "runner@lab"}));
    EXPECT_EQ(board->follows().at("office"), old) << "the old follow holds until confirmed";

    board->ask()->confirm();
    EXPECT_EQ(messageText(), "Office now follows Studio.");
    // Loaded from the file and not taken from the board, which proves that confirming also saves.
    PluginFollow stored = plugins::PluginFollowStore::load(followsFile).at("office");
    EXPECT_EQ(stored.leader, "studio");
    EXPECT_TRUE(stored.managed.empty());
    EXPECT_TRUE(stored.skipped.empty());
    EXPECT_TRUE(stored.approved.empty()) << "confirming the follow allows nothing: what runs code waits";
    EXPECT_FALSE(board->queueIdle()) << "the first pass starts at once";
}

TEST_F(FollowTest, WaitingPluginsAndTheirQuestion) {
    withModel();
    // The follow is confirmed and its first pass run before studio gets its plugins, so the passes
    // counted below start from a plain state.
    follow("office", "studio");
    scheduler->runBackground();
    give("studio", {{"a@lab", "1.0.0", true, true}, {"b@lab", "1.0.0", true, true}, {"c@lab", "1.0.0", true, true}});
    give("office", {});
    pass();
    EXPECT_EQ(board->waiting().at("office"), (std::vector<std::string>{"a@lab", "b@lab", "c@lab"}));
    EXPECT_TRUE(commands().empty()) << "waiting plugins are not copied";
    EXPECT_EQ(posted(), (std::vector<std::string>{"Office has plugins waiting | They run code or need a sign-in. "
                                                  "Open Plugins in Ambervale to look at them."}));
    // The second pass finds the same three still waiting. The list must stay, but a notification
    // on each pass would repeat about once a minute.
    pass();
    EXPECT_EQ(notifier->posted.size(), 1u) << "announced once";
    EXPECT_EQ(board->waiting().at("office").size(), 3u);

    board->review("office");
    ASSERT_TRUE(board->ask());
    EXPECT_EQ(board->ask()->title, "Let Office have 3 plugins?");
    EXPECT_EQ(board->ask()->action, "Allow");
    EXPECT_FALSE(board->ask()->note);
    EXPECT_EQ(board->ask()->jobs.size(), 3u);

    // The question is built from the waiting ids that the leader still holds: three give a count,
    // one gives its name, none gives 0. No pass runs in between, so the waiting list itself keeps
    // its three ids.
    give("studio", {{"a@lab", "1.0.0", true, true}});
    reloadNow();
    board->review("office");
    EXPECT_EQ(board->ask()->title, "Let Office have a?");
    give("studio", {});
    reloadNow();
    board->review("office");
    EXPECT_EQ(board->ask()->title, "Let Office have 0 plugins?");
    // Confirming approves the whole waiting list, including ids that have since left studio, and
    // drops the account's waiting entry.
    board->ask()->confirm();
    EXPECT_FALSE(board->waiting().count("office"));
    EXPECT_EQ(board->follows().at("office").approved, (std::set<std::string>{"a@lab", "b@lab", "c@lab"}));
    EXPECT_FALSE(board->queueIdle()) << "allowed, the next pass starts at once";

    // The question is cleared first, because a review without waiting plugins raises none and an
    // old one would hide that.
    board->setAsk(std::nullopt);
    board->review("studio");
    EXPECT_FALSE(board->ask());
}

TEST_F(FollowTest, WhatTheCopiesOfAPassLeaveBehind) {
    withModel();
    // docs runs no code in studio, but the version office gets does; notes is off in studio;
    // runner runs code: shown in the follow question, it still waits for the user's OK.
    give("studio", {{"docs@lab"}, {"notes@lab", "1.0.0", false}, {"runner@lab", "1.0.0", true, true}});
    give("office", {});
    reloadNow();
    // These are the plugins as office ends up with them: docs runs code here, unlike the copy in
    // studio.
    const Held docs{"docs@lab", "1.0.0", true, true}, notes{"notes@lab"}, runner{"runner@lab", "1.0.0", true, true};
    // Each answer sets out office as it stands after that install, so the later ones repeat the
    // earlier plugins; otherwise a copy would make its predecessor vanish.
    fake.answer({"install", "docs@lab"}, {.shell = stage("office", {docs})});
    fake.answer({"install", "notes@lab"}, {.shell = stage("office", {docs, notes})});
    fake.answer({"install", "runner@lab"}, {.shell = stage("office", {docs, notes, runner})});
    follow("office", "studio");
    scheduler->runBackground();

    // The two disables have different reasons: docs brought code nobody approved, while notes is
    // off in studio and the follower takes over that state. runner is known to run code
    // beforehand, so it is not installed at all.
    EXPECT_EQ(commands(), (std::vector<std::string>{"install docs@lab", "disable docs@lab", "install notes@lab",
                                                    "disable notes@lab"}));
    EXPECT_EQ(messageText(), "Office is in line with Studio: docs, notes.");
    EXPECT_EQ(board->waiting().at("office"), (std::vector<std::string>{"docs@lab", "runner@lab"}))
        << "docs turned off for its code, runner not brought in";
    EXPECT_EQ(notifier->posted.size(), 1u);
    // managed holds what the follow brought in, even if turned off afterwards. runner is absent
    // because it is still waiting.
    EXPECT_EQ(plugins::PluginFollowStore::load(followsFile).at("office").managed,
              (std::set<std::string>{"docs@lab", "notes@lab"}));

    // Allowed by the user, runner comes in with the next pass and stays on.
    board->review("office");
    ASSERT_TRUE(board->ask());
    board->ask()->confirm();
    scheduler->runBackground();
    // With the approval no disable comes after the install.
    EXPECT_EQ(commands().back(), "install runner@lab");
    EXPECT_EQ(plugins::PluginFollowStore::load(followsFile).at("office").managed,
              (std::set<std::string>{"docs@lab", "notes@lab", "runner@lab"}));
}

TEST_F(FollowTest, AFailingStepWaitsAnHourUnlessTheLeaderChanges) {
    give("studio", {{"notes@lab"}, {"docs@lab"}});
    give("office", {});
    reloadNow();
    const FakeClaude::Answer refused{.output = "✘ Failed to install plugin \"notes@lab\"\n", .status = 1};
    fake.answer({"install", "notes@lab"}, refused);
    fake.answer({"install", "docs@lab"}, {.shell = stage("office", {{"docs@lab"}})});
    follow("office", "studio");
    scheduler->runBackground();
    // Steps go by id, so docs is copied before notes although studio names notes first.
    EXPECT_EQ(commands(), (std::vector<std::string>{"install docs@lab", "install notes@lab"}))
        << "notes still ran after docs failed";
    // When a pass has both a success and a failure, the message tells of the success, and the
    // failed plugin stays out of managed so that it isn't taken for one the follow brought.
    EXPECT_EQ(messageText(), "Office is in line with Studio: docs.");
    EXPECT_EQ(board->follows().at("office").managed, std::set<std::string>{"docs@lab"});

    // The next passes within the hour leave the failed step out.
    pass();
    // Two passes take the clock 122 s past the failure, well within the hour.
    pass();
    EXPECT_EQ(commands().size(), 2u);

    // Failing alone, its message names both accounts.
    scheduler->advance(Seconds(3600));
    // 122 s and 3600 s make 3722 s since the failure, so the step is tried again. It fails again,
    // and its hour starts anew.
    board->followTick();
    scheduler->runBackground();
    EXPECT_EQ(commands().size(), 3u);
    EXPECT_EQ(messageText(), "Office couldn't follow Studio: Failed to install plugin \"notes@lab\"");
    EXPECT_TRUE(board->message()->failed);

    // A change on the leader's side makes it due at once.
    pass();
    EXPECT_EQ(commands().size(), 3u);
    // The new version of docs changes what the leader holds. notes is tried again in the next
    // pass, 122 s after its last failure, behind the update that the change itself calls for.
    give("studio", {{"notes@lab"}, {"docs@lab", "1.1.0"}});
    fake.answer({"update"}, {.shell = stage("office", {{"docs@lab", "1.1.0"}})});
    pass();
    EXPECT_EQ(commands(), (std::vector<std::string>{"install docs@lab", "install notes@lab", "install notes@lab",
                                                    "update docs@lab", "install notes@lab"}));
}

TEST_F(FollowTest, StoppingTheFollowDuringAHeldCopy) {
    withModel();
    give("studio", {{"notes@lab"}, {"docs@lab"}});
    give("office", {});
    reloadNow();
    fake.answer({"install"}, {.hold = true, .shell = stage("office", {{"docs@lab"}})});
    follow("office", "studio");
    // Runs the queue up to the moment the install is under way, so that the stop below falls in
    // the middle of a copy.
    ASSERT_TRUE(scheduler->runBackgroundUntil([this] { return fake.held(); }));
    EXPECT_EQ(board->working(), "Bringing Office in line with Studio…");

    // Stopping does not cut off the running command. The pass has to notice afterwards that its
    // follow is gone, before it goes on to notes, records docs as managed or writes its own
    // message.
    board->follow("office", std::nullopt);
    fake.release();
    scheduler->finishHeld();
    EXPECT_TRUE(board->queueIdle());
    EXPECT_EQ(commands(), std::vector<std::string>{"install docs@lab"}) << "the copy finished, nothing followed";
    EXPECT_EQ(messageText(), "Office no longer follows anyone. Its plugins stay as they are.");
    EXPECT_TRUE(board->follows().empty());
    EXPECT_TRUE(plugins::PluginFollowStore::load(followsFile).empty());
    EXPECT_TRUE(board->waiting().empty());
    EXPECT_TRUE(notifier->posted.empty());
    // The board reads again after the copy, so docs shows up although the follow has ended.
    EXPECT_TRUE(board->plugin({"office", "docs@lab"})) << "the copy stays";
}

// A leader whose files cannot be read looks like one without plugins; the pass must not take the
// follow's plugins out of the follower for that.
TEST_F(FollowTest, ALeaderThatCannotBeReadChangesNothing) {
    const fs::path leaderFile = folder("studio") / "plugins/installed_plugins.json";
    const std::vector<std::pair<std::string, std::function<void()>>> cases{
        {"not JSON", [&] { testing::spit(leaderFile, "{\"plugins\": {\"notes@lab\": [{"); }},
        {"not an object", [&] { testing::spit(leaderFile, "[]"); }},
        {"the file is gone", [&] { fs::remove(leaderFile); }},
        {"the folder is gone", [&] { fs::rename(folder("studio"), home.path() / "moved"); }},
        {"listed but not read",
         [&] {
             // The JSON is valid and names notes, but its entry has project scope and gives no
             // plugin in the read. An empty result from a file that lists something counts as
             // unreadable too.
             testing::spit(leaderFile, R"({"plugins": {"notes@lab": [{"scope": "project", "version": "1.0.0"}]}})");
         }},
    };
    for (const auto& [name, breakIt] : cases) {
        SCOPED_TRACE(name);
        // The folder case moves studio to this place, so both are removed to start each case from
        // the same state.
        fs::remove_all(home.path() / "moved");
        fs::remove_all(folder("studio"));
        fs::create_directories(folder("studio"));
        give("studio", {{"notes@lab"}, {"docs@lab", "1.0.0", false}});
        give("office", {{"notes@lab"}, {"docs@lab"}});
        PluginFollow f("studio");
        // Both plugins are managed, so a leader taken for empty would have them uninstalled from
        // office; that is the harm each case would show.
        f.managed = {"notes@lab", "docs@lab"};
        f.approved = {"notes@lab"};
        board->setFollow("office", f);
        board->saveFollows();
        // The leader is broken after the setup and before the pass, so it is the pass's own read
        // that meets the damage.
        breakIt();
        const std::string before = testing::slurp(followsFile);
        // A message set beforehand shows that the skipped pass reports neither success nor
        // failure.
        board->setMessage(PluginBoard::Message{"earlier", false, {}});
        pass();
        EXPECT_TRUE(commands().empty());
        EXPECT_EQ(board->follows().at("office"), f);
        EXPECT_EQ(testing::slurp(followsFile), before);
        EXPECT_EQ(messageText(), "earlier");
        EXPECT_FALSE(board->waiting().count("office"));
    }

    // Readable again: the leader's docs is off, so it goes off here too; nothing is removed.
    fs::remove_all(folder("studio"));
    fs::create_directories(folder("studio"));
    give("studio", {{"notes@lab"}, {"docs@lab", "1.0.0", false}});
    pass();
    // notes is on in both accounts and needs no step; docs is on in office and off in studio,
    // which leaves the single disable.
    EXPECT_EQ(commands(), std::vector<std::string>{"disable docs@lab"});
    EXPECT_EQ(messageText(), "earlier") << "turning on or off is not named";
}

} // namespace
} // namespace ambervale::app
