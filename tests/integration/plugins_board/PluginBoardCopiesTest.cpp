// The board's copies by drag and drop, removals with putting back, and turning plugins on and off:
// which jobs a drop makes and when it asks first, the summary of a copy run, and each operation's
// message and undo, with a recording `claude` script standing in for Claude Code.

#include "BoardWorld.h"

namespace ambervale::app {
namespace {

// A plugin as the board would have read it, always from the "lab" marketplace with a known source,
// so card("notes") gives "notes@lab" at 1.0.0, enabled. The id has to match the ids in the Item
// values and the expected job texts.
InstalledPlugin card(const std::string& name, const std::string& version = "1.0.0") {
    InstalledPlugin p;
    p.id = name + "@lab";
    p.name = name;
    p.marketplace = "lab";
    p.version = version;
    p.enabled = true;
    p.source = MarketplaceSource{"/srv/lab"};
    return p;
}
// Takes the card by value and marks the copy, so it wraps a card() call. The mark is what makes a
// plain copy ask first: in the drop cases docs is copied at once while runner brings up "Copy
// runner?".
InstalledPlugin runsCode(InstalledPlugin p) {
    p.contents.runsCode = true;
    return p;
}
// A card whose marketplace has no known source. The board can't install such a plugin again, so
// removing it has to ask first.
InstalledPlugin withoutSource(InstalledPlugin p) {
    p.source.reset();
    return p;
}
// A plugin that came with a claude.ai account instead of a marketplace install. It carries no
// source, and fromAccount is set, so the board should neither copy nor remove it.
InstalledPlugin fromWebAccount(const std::string& name) {
    InstalledPlugin p;
    p.id = name + "@claude.ai";
    p.name = name;
    p.marketplace = "claude.ai";
    p.version = "1.0.0";
    p.enabled = true;
    p.fromAccount = true;
    return p;
}

// Turns each job into text such as "(default)>office notes@lab update", which keeps the tables
// short and failures readable. The order is kept, so a comparison also checks the order in which
// the jobs were made.
std::vector<std::string> described(const std::vector<PluginBoard::Job>& jobs) {
    std::vector<std::string> out;
    for (const auto& j : jobs)
        out.push_back(j.from + ">" + j.to + " " + j.plugin.id + (j.update ? " update" : ""));
    return out;
}

// Adds to the shared fixture a board filled from cards instead of files. Tests that only look at
// planning and questions use that; tests that run commands write files with give() and read them
// with reloadNow().
class CopiesTest : public BoardTest {
protected:
    // A board shown by hand: the default account holds everything, office an older notes.
    void showSample() {
        // Only the default account and office get this map. Studio and "home" know no marketplace,
        // yet copies into them are still planned.
        plugins::MarketplaceMap lab{{"lab", MarketplaceSource{"/srv/lab"}}};
        board->show(
            {{"(default)", {card("notes"), card("docs"), runsCode(card("runner")), fromWebAccount("sync")}, lab},
             {"office", {card("notes", "0.9.0")}, lab},
             {"studio", {}, {}},
             {"home", {}, {}}});
    }
};

// One drop and what should come of it. An empty `jobs` means the drop does nothing but post
// `message`; `action` is compared only when there is a `title`, and `failed` only when there are
// no jobs.
struct DropCase {
    std::string name;
    std::vector<Item> items;
    std::vector<std::string> accounts;
    std::vector<std::string> jobs;
    std::optional<std::string> title; // the question, or none when it runs at once or makes no job
    std::string action;
    std::optional<std::string> message; // the notice of a drop that makes no job
    bool failed = false;
};

// Checks the plan twice, once through jobs() and question() and once through drop(), so that what
// the board would ask and what it really does can't drift apart.
TEST_F(CopiesTest, WhatADropMeans) {
    // The sample has a fourth account, and the board takes its account list when it is built, so
    // the account is added before makeBoard().
    accounts.push_back(account(home, "home"));
    makeBoard();
    const Item notes{"(default)", "notes@lab"}, docs{"(default)", "docs@lab"}, runner{"(default)", "runner@lab"};
    // Versions decide most cases. Office holds notes 0.9.0 and the default account 1.0.0, so
    // default to office is an update and the other way makes no job. With two cards of one plugin
    // the first one dropped is the source, even when it is older: office's notes goes to studio. A
    // target that is the card's own account is left out, so the every-account zone gives three
    // jobs for four accounts.
    const std::vector<DropCase> cases{
        {"own account only",
         {notes, docs},
         {"(default)"},
         {},
         {},
         "",
         "Already there, in the same or a newer version."},
        {"older copy onto a newer one",
         {{"office", "notes@lab"}},
         {"(default)"},
         {},
         {},
         "",
         "Already there, in the same or a newer version."},
        {"web-account plugin",
         {{"(default)", "sync@claude.ai"}},
         {"office"},
         {},
         {},
         "",
         "It stays with its own claude.ai account.",
         true},
        {"every-account zone",
         {docs},
         {"(default)", "office", "studio", "home"},
         {"(default)>office docs@lab", "(default)>studio docs@lab", "(default)>home docs@lab"}},
        {"two cards of one plugin", {{"office", "notes@lab"}, notes}, {"studio"}, {"office>studio notes@lab"}},
        {"an update asks", {notes}, {"office"}, {"(default)>office notes@lab update"}, "Update notes?", "Update"},
        {"one plugin on three accounts",
         {runner},
         {"office", "studio", "home"},
         {"(default)>office runner@lab", "(default)>studio runner@lab", "(default)>home runner@lab"},
         "Copy runner?",
         "Copy"},
        {"two plugins on one",
         {runner, docs},
         {"studio"},
         {"(default)>studio runner@lab", "(default)>studio docs@lab"},
         "Copy 2 plugins?",
         "Copy"},
        {"an update beside a copy",
         {notes, docs},
         {"office"},
         {"(default)>office notes@lab update", "(default)>office docs@lab"},
         "Copy 2 plugins?",
         "Copy"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new board for each case, so no queue, question or message is left from the one before.
        makeBoard();
        showSample();
        // Two selected cards show whether a drop clears the selection: it must still be two while
        // a question waits or when nothing was done, and empty once copies are queued.
        board->setSelection({notes, {"office", "notes@lab"}});
        // Planning has no effect on the board, so the same items can be dropped for real below and
        // must give the same jobs.
        auto jobs = board->jobs(c.items, c.accounts);
        EXPECT_EQ(described(jobs), c.jobs);
        // Kept until after the drop, because its id is compared with the id of the question the
        // drop raises.
        auto asked = board->question(jobs);
        EXPECT_EQ(asked ? std::optional(asked->title) : std::nullopt, c.title);

        board->drop(c.items, c.accounts);
        if (c.title) {
            ASSERT_TRUE(board->ask());
            EXPECT_EQ(board->ask()->title, *c.title);
            EXPECT_EQ(board->ask()->action, c.action);
            EXPECT_EQ(described(board->ask()->jobs), c.jobs);
            EXPECT_FALSE(board->ask()->note);
            EXPECT_NE(board->ask()->id, asked->id) << "every question is new";
            EXPECT_TRUE(board->queueIdle()) << "nothing runs before the user confirms";
            EXPECT_EQ(board->selection().size(), 2u);
            // Confirming queues the jobs the question holds, so from here on an asked drop is
            // checked like one that ran at once.
            board->ask()->confirm();
        } else {
            EXPECT_FALSE(board->ask());
        }
        // The scheduler is not run in this test, so queued jobs stay in the queue and can be told
        // from a drop that queued nothing.
        if (c.jobs.empty()) {
            EXPECT_TRUE(board->queueIdle());
            EXPECT_EQ(messageText(), c.message.value_or("(none)"));
            // Also false when there is no message at all, so a missing notice is caught by the
            // text comparison before it.
            EXPECT_EQ(board->message() && board->message()->failed, c.failed);
            EXPECT_EQ(board->selection().size(), 2u);
        } else {
            EXPECT_FALSE(board->queueIdle()) << "the copies are queued";
            EXPECT_TRUE(board->selection().empty());
            EXPECT_FALSE(board->message());
        }
    }
}

// One copy run against the script: `before` is what the board reads, `after` what the script's
// install leaves behind (it writes nothing itself).
struct RunCase {
    // `officeBefore` and `studioBefore` are what the plan is made from, the two `After` lists what
    // is found once the commands ran. `answers` pairs the first arguments of a command with the
    // script's reply, and `commands` lists the expected runs in order, refused ones included.
    std::string name;
    std::vector<Item> items;
    std::vector<std::string> accounts;
    std::vector<Held> officeBefore, officeAfter, studioBefore, studioAfter;
    std::vector<std::pair<std::vector<std::string>, FakeClaude::Answer>> answers;
    std::string message;
    bool failed = false;
    bool undo = false;
    std::vector<std::string> commands;
};

// Drops, confirms if asked, runs the queue to its end and compares the one message that sums up
// all jobs, together with its undo and the commands behind it.
TEST_F(CopiesTest, SummaryOfACopyRun) {
    const Item notes{"(default)", "notes@lab"}, docs{"(default)", "docs@lab"};
    // A progress line comes before the reason on purpose: the summary must show only the text
    // after the cross, not the whole output.
    const FakeClaude::Answer refused{.output = "Installing…\n✘ Plugin not found in marketplace\n", .status = 1};
    // In "two of three" studio already has docs, so two plugins on two accounts make three jobs;
    // they run account by account, and office's docs is refused, which leaves 2 of 3. An undo is
    // offered as soon as one copy was made, even beside a failure, but not for an update alone. In
    // "code turned off" the default account's notes has no hook, so nothing was asked; the
    // installed one brings a hook and is therefore disabled.
    const std::vector<RunCase> cases{
        {"one copy",
         {notes},
         {"office"},
         {},
         {{"notes@lab"}},
         {},
         {},
         {},
         "notes copied to Office.",
         false,
         true,
         {"install notes@lab"}},
        {"one update",
         {notes},
         {"office"},
         {{"notes@lab", "0.9.0"}},
         {{"notes@lab"}},
         {},
         {},
         {},
         "notes updated in Office.",
         false,
         false,
         {"update notes@lab"}},
        {"two of three, one failing",
         {notes, docs},
         {"office", "studio"},
         {},
         {{"notes@lab"}, {"docs@lab"}},
         {{"docs@lab"}},
         {{"docs@lab"}, {"notes@lab"}},
         {{{"install", "docs@lab"}, refused}},
         "2 of 3 changes made. docs, Office: Plugin not found in marketplace",
         true,
         true,
         {"install notes@lab", "install docs@lab", "install notes@lab"}},
        {"all failing",
         {notes, docs},
         {"office"},
         {},
         {},
         {},
         {},
         {{{"install"}, refused}},
         "notes, Office: Plugin not found in marketplace docs, Office: Plugin not found in marketplace",
         true,
         false,
         {"install notes@lab", "install docs@lab"}},
        {"code turned off",
         {notes},
         {"office"},
         {},
         {{"notes@lab", "1.0.0", true, true}},
         {},
         {},
         {},
         "notes copied to Office. notes: its current version runs code on this Mac, so it's turned off until you "
         "turn it on.",
         false,
         true,
         {"install notes@lab", "disable notes@lab"}},
        // A job whose account has gone ran nothing, so it is not counted as made.
        {"the account has gone", {notes}, {"gone"}, {}, {}, {}, {}, {}, "0 of 1 changes made.", true, false, {}},
        {"one of two accounts gone",
         {notes},
         {"gone", "office"},
         {},
         {{"notes@lab"}},
         {},
         {},
         {},
         "1 of 2 changes made.",
         true,
         true,
         {"install notes@lab"}},
    };
    // Numbers the script folders, bin0, bin1 and so on, so each case starts with its own script,
    // without earlier runs or answers.
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fake = FakeClaude(home.path() / ("bin" + std::to_string(n++)));
        // The board asks for the path through a callback that reads this member, so it has to
        // follow the new script.
        claudePath = fake.path().string();
        for (const auto& [prefix, answer] : c.answers)
            fake.answer(prefix, answer);
        makeBoard();
        // The default account is the source in all cases and holds both plugins at 1.0.0 without
        // code.
        give("(default)", {{"notes@lab"}, {"docs@lab"}});
        give("office", c.officeBefore);
        give("studio", c.studioBefore);
        // The board must read the earlier state here, before the later one is written. Otherwise
        // the first case would find notes already in office and make no job.
        reloadNow();
        // The script writes nothing, so the result of the install is put in place before the drop.
        // The board still plans from what it read above.
        give("office", c.officeAfter);
        give("studio", c.studioAfter);

        // Collects the progress texts while work is going on; the change that clears the text at
        // the end is not recorded.
        std::vector<std::string> progress;
        QObject::connect(board.get(), &PluginBoard::changed, [&](Field f) {
            if (f == Field::working && board->working())
                progress.push_back(*board->working());
        });
        board->drop(c.items, c.accounts);
        // Updates and drops of two plugins ask first, a single copy without code doesn't, so the
        // question is confirmed only where there is one.
        if (board->ask())
            board->ask()->confirm();
        scheduler->runBackground();
        EXPECT_EQ(messageText(), c.message);
        ASSERT_TRUE(board->message());
        EXPECT_EQ(board->message()->failed, c.failed);
        // The undo is a callable, and an empty one means that the message offers none.
        EXPECT_EQ(bool(board->message()->undo), c.undo);
        EXPECT_EQ(commands(), c.commands);
        EXPECT_FALSE(board->working());
        EXPECT_TRUE(board->queueIdle());
        EXPECT_EQ(board->lastFollow(), TimePoint{}) << "the next tick may follow at once";
        // A run with a single job shows exactly one progress text, which names the plugin and the
        // account.
        if (c.name == "one copy") {
            EXPECT_EQ(progress, (std::vector<std::string>{"Copying notes to Office…"}));
        } else if (c.name == "one update") {
            EXPECT_EQ(progress, (std::vector<std::string>{"Updating notes in Office…"}));
        }
    }
}

// Undoing a copy uninstalls what it installed. The undo goes through the same queue, so it needs a
// second run of the scheduler.
TEST_F(CopiesTest, UndoOfACopyTakesItBack) {
    give("(default)", {{"notes@lab"}});
    give("office", {});
    reloadNow();
    // Stands for the result of the install; it comes after the read, so the drop still sees office
    // without notes.
    give("office", {{"notes@lab"}});
    board->drop({{"(default)", "notes@lab"}}, {"office"});
    scheduler->runBackground();
    ASSERT_TRUE(board->message() && board->message()->undo);
    board->message()->undo();
    EXPECT_FALSE(board->message()) << "cleared when the undo is queued";
    scheduler->runBackground();
    EXPECT_EQ(messageText(), "Undone.");
    EXPECT_EQ(commands(), (std::vector<std::string>{"install notes@lab", "uninstall notes@lab"}));
}

// A copy made by hand into an account that follows another overrides the follow's list of skipped
// plugins, and a confirmed copy of a plugin that runs code also records the approval.
TEST_F(CopiesTest, CopiesIntoAFollowerUpdateItsRecord) {
    PluginFollow f("studio");
    // Both start as skipped, so each copy can be seen to take out its own plugin and leave the
    // other.
    f.skipped = {"notes@lab", "runner@lab"};
    board->setFollow("office", f);
    give("(default)", {{"notes@lab"}, {"runner@lab", "1.0.0", true, true}});
    give("office", {});
    reloadNow();
    give("office", {{"notes@lab"}, {"runner@lab", "1.0.0", true, true}});

    board->drop({{"(default)", "notes@lab"}}, {"office"}); // runs at once, not approved
    scheduler->runBackground();
    // Only notes was dropped, so runner stays skipped although office's files hold it by now.
    EXPECT_EQ(board->follows().at("office").skipped, std::set<std::string>{"runner@lab"});
    EXPECT_TRUE(board->follows().at("office").approved.empty());

    // Takes runner out of office again and has the board read that, since a drop onto an account
    // that already has the same version would make no job.
    give("office", {{"notes@lab"}});
    reloadNow();
    give("office", {{"notes@lab"}, {"runner@lab", "1.0.0", true, true}});
    board->drop({{"(default)", "runner@lab"}}, {"office"});
    ASSERT_TRUE(board->ask());
    EXPECT_EQ(board->ask()->title, "Copy runner?");
    board->ask()->confirm();
    scheduler->runBackground();
    EXPECT_EQ(messageText(), "runner copied to Office.");
    // Read from the file, not from the board, to show that the changed record was saved.
    auto stored = plugins::PluginFollowStore::load(followsFile).at("office");
    EXPECT_TRUE(stored.skipped.empty());
    EXPECT_EQ(stored.approved, std::set<std::string>{"runner@lab"});
    // Confirmed, so it may run code: no "disable".
    EXPECT_EQ(commands(), (std::vector<std::string>{"install notes@lab", "install runner@lab"}));
}

// One removal and how it starts. `title` and `note` belong to the question, `message` to a
// refusal, and `queued` says that it goes ahead without asking.
struct RemoveAsk {
    std::string name;
    std::vector<Item> items;
    std::optional<std::string> title;
    std::optional<std::string> note;
    std::optional<std::string> message;
    bool queued = false;
};

// A removal asks only when something in it couldn't be put back. Plugins from a claude.ai account
// and ids the account doesn't hold are dropped from the list first, so four items with one such
// plugin become "Remove 3 plugins?".
TEST_F(CopiesTest, WhenARemovalAsksFirst) {
    const std::string webText = "It comes from the claude.ai account, so it can't be removed here.";
    // The last case leaves the web-account plugin out without a word, because notes can still be
    // removed; the refusal is shown only when nothing is left to remove.
    const std::vector<RemoveAsk> cases{
        {"one that can't be put back",
         {{"office", "lost@lab"}},
         "Remove lost?",
         "Ambervale couldn't put it back: the marketplace can't be added from here."},
        {"three, one of them lost, beside a web-account plugin",
         {{"office", "lost@lab"}, {"office", "sync@claude.ai"}, {"office", "notes@lab"}, {"(default)", "notes@lab"}},
         "Remove 3 plugins?",
         "Ambervale couldn't put all of them back: the marketplace can't be added from here."},
        {"only web-account plugins and one gone",
         {{"office", "sync@claude.ai"}, {"office", "gone@lab"}},
         {},
         {},
         webText},
        {"every one can be put back", {{"office", "notes@lab"}, {"office", "sync@claude.ai"}}, {}, {}, {}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        makeBoard();
        // The marketplace maps are empty, so a plugin counts as one that can be put back through
        // the source on its own card. Here "lost" is the only lab plugin without one.
        board->show({{"(default)", {card("notes")}, {}},
                     {"office", {card("notes"), withoutSource(card("lost")), fromWebAccount("sync")}, {}}});
        board->setSelection({{"office", "notes@lab"}});
        board->remove(c.items);
        EXPECT_EQ(board->ask() ? std::optional(board->ask()->title) : std::nullopt, c.title);
        EXPECT_EQ(board->ask() ? board->ask()->note : std::nullopt, c.note);
        EXPECT_EQ(board->message() ? std::optional(board->message()->text) : std::nullopt, c.message);
        if (c.message) {
            EXPECT_TRUE(board->message()->failed);
        }
        EXPECT_EQ(!board->queueIdle(), c.queued);
        // The selection is cleared exactly when the removal is queued; a question or a refusal
        // leaves it as it was.
        EXPECT_EQ(board->selection().empty(), c.queued);
        if (board->ask()) {
            EXPECT_EQ(board->ask()->action, "Remove");
            // The list of jobs is for copies, so the question of a removal carries none and its
            // work lies in confirm().
            EXPECT_TRUE(board->ask()->jobs.empty());
            board->ask()->confirm();
            EXPECT_FALSE(board->queueIdle()) << "confirmed, the removal is queued";
            EXPECT_TRUE(board->selection().empty());
        }
    }
}

// Follows one removal and its undo through the commands, the progress texts and the saved follow
// record.
TEST_F(CopiesTest, RemovingAndPuttingBack) {
    PluginFollow f("studio");
    // Notes starts as managed by the follow, so the removal has a record to change.
    f.managed = {"notes@lab"};
    board->setFollow("office", f);
    // Notes is off here, and the undo has to bring that back as well as the plugin itself.
    give("office", {{"notes@lab", "1.0.0", false}, {"docs@lab"}});
    reloadNow();
    board->setSelection({{"office", "notes@lab"}});
    std::vector<std::string> progress;
    QObject::connect(board.get(), &PluginBoard::changed, [&](Field field) {
        if (field == Field::working && board->working())
            progress.push_back(*board->working());
    });

    board->remove({{"office", "notes@lab"}});
    EXPECT_TRUE(board->selection().empty());
    scheduler->runBackground();
    EXPECT_EQ(progress, (std::vector<std::string>{"Removing notes from Office…"}));
    EXPECT_EQ(messageText(), "notes removed from Office.");
    EXPECT_FALSE(board->message()->failed);
    // The full command line matters here: user scope, the plugin's data kept, and run for office's
    // own folder, which runs() adds as the last entry.
    EXPECT_EQ(runs().at(0), (std::vector<std::string>{"plugin", "uninstall", "notes@lab", "--scope", "user",
                                                      "--keep-data", folder("office").string()}));
    auto stored = plugins::PluginFollowStore::load(followsFile).at("office");
    // The removal moves notes from managed to skipped in the saved record.
    EXPECT_TRUE(stored.managed.empty());
    EXPECT_EQ(stored.skipped, std::set<std::string>{"notes@lab"});
    EXPECT_EQ(board->lastFollow(), TimePoint{});

    // Put back: installed again from its marketplace and, as it was off, turned off again.
    ASSERT_TRUE(board->message()->undo);
    board->message()->undo();
    scheduler->runBackground();
    // Only the last text is compared, since the list still holds the one from the removal.
    EXPECT_EQ(progress.back(), "Putting notes back in Office…");
    EXPECT_EQ(messageText(), "Undone.");
    EXPECT_FALSE(board->message()->undo);
    EXPECT_EQ(commands(), (std::vector<std::string>{"uninstall notes@lab", "install notes@lab", "disable notes@lab"}));
    stored = plugins::PluginFollowStore::load(followsFile).at("office");
    // Putting back clears the skip but doesn't make notes managed again, so it isn't a full return
    // to the earlier record.
    EXPECT_TRUE(stored.skipped.empty());
    EXPECT_TRUE(stored.managed.empty());
}

// A plugin that was off and comes back in a version that runs code is turned off by the copy
// itself; turning it off once more would fail, as Claude Code refuses to disable what is off.
TEST_F(CopiesTest, PuttingBackWhatTheCopyTurnedOffRunsNoSecondDisable) {
    give("office", {{"notes@lab", "1.0.0", false}});
    reloadNow();
    board->remove({{"office", "notes@lab"}});
    scheduler->runBackground();
    // Written after the removal has run and before the undo, so the board learns of the hook only
    // when it looks at what was installed.
    give("office", {{"notes@lab", "1.1.0", true, true}}); // what the install brings back
    board->message()->undo();
    scheduler->runBackground();
    EXPECT_EQ(messageText(), "Undone.");
    // One disable in all: the copy's own one also covers the earlier off state.
    EXPECT_EQ(commands(), (std::vector<std::string>{"uninstall notes@lab", "install notes@lab", "disable notes@lab"}));
}

// The undo is built from what was really removed, not from what was asked for.
TEST_F(CopiesTest, APartlyFailedRemovalStillOffersToPutBackWhatWent) {
    fake.answer({"uninstall", "docs@lab"}, {.output = "✘ Plugin \"docs@lab\" is not installed\n", .status = 1});
    give("office", {{"notes@lab"}, {"docs@lab"}});
    reloadNow();
    board->remove({{"office", "notes@lab"}, {"office", "docs@lab"}});
    scheduler->runBackground();
    // With a failure the message gives just the failed plugin and its reason, and doesn't mention
    // that notes was removed.
    EXPECT_EQ(messageText(), "docs: Plugin \"docs@lab\" is not installed");
    EXPECT_TRUE(board->message()->failed);
    ASSERT_TRUE(board->message()->undo);
    board->message()->undo();
    scheduler->runBackground();
    // Docs was never removed, so the undo doesn't install it.
    EXPECT_EQ(commands(), (std::vector<std::string>{"uninstall notes@lab", "uninstall docs@lab", "install notes@lab"}));

    // Several removed: counted.
    fake.answer({"uninstall", "docs@lab"}, {});
    // Both can be removed again because the script left office's files as they were.
    board->remove({{"office", "notes@lab"}, {"office", "docs@lab"}});
    scheduler->runBackground();
    EXPECT_EQ(messageText(), "2 plugins removed.");
}

// Each change offers its opposite as undo, and that undo is a full change with its own message and
// undo, so the two can go on in turn.
TEST_F(CopiesTest, TurningOnAndOff) {
    PluginFollow f("studio");
    board->setFollow("office", f);
    give("office", {{"notes@lab"}});
    reloadNow();

    board->setEnabled({"office", "notes@lab"}, false);
    scheduler->runBackground();
    EXPECT_EQ(messageText(), "notes turned off in Office.");
    EXPECT_FALSE(board->message()->failed);
    EXPECT_TRUE(board->follows().at("office").approved.empty()) << "turning off approves nothing";
    EXPECT_EQ(board->lastFollow(), TimePoint{});

    // Its undo turns it on, which approves it for the follow, and offers to turn it off again.
    ASSERT_TRUE(board->message()->undo);
    // Needs a run of the scheduler like the first change; nothing is enabled by the call alone.
    board->message()->undo();
    scheduler->runBackground();
    EXPECT_EQ(messageText(), "notes turned on in Office.");
    EXPECT_EQ(plugins::PluginFollowStore::load(followsFile).at("office").approved, std::set<std::string>{"notes@lab"});
    ASSERT_TRUE(board->message()->undo);
    board->message()->undo();
    scheduler->runBackground();
    EXPECT_EQ(messageText(), "notes turned off in Office.");
    EXPECT_EQ(commands(), (std::vector<std::string>{"disable notes@lab", "enable notes@lab", "disable notes@lab"}));

    // A refusal is the reason alone.
    fake.answer({"enable"}, {.output = "✘ Plugin \"notes@lab\" is already enabled\n", .status = 1});
    // The answer above matches on "enable" alone, so this run is refused whichever plugin it
    // names.
    board->setEnabled({"office", "notes@lab"}, true);
    scheduler->runBackground();
    EXPECT_EQ(messageText(), "Plugin \"notes@lab\" is already enabled");
    EXPECT_TRUE(board->message()->failed);
    // Nothing was changed, so there is nothing to undo.
    EXPECT_FALSE(board->message()->undo);

    // Gone from the board before it ran: nothing runs and no message follows.
    board->setEnabled({"office", "gone@lab"}, true);
    // An unknown account is treated like an unknown plugin. The refusal shown before must be gone
    // too, as no message is expected below.
    board->setEnabled({"nobody", "notes@lab"}, true);
    scheduler->runBackground();
    EXPECT_FALSE(board->message());
    // Three changes and the refused enable make four, so the two calls for missing items ran no
    // command.
    EXPECT_EQ(commands().size(), 4u);
    EXPECT_TRUE(board->queueIdle());
}

// Checks which cards a drag takes along and when it ends: the board polls the button, and clears
// the drag a short while after it sees the release.
TEST_F(CopiesTest, DragWatchesThePrimaryButton) {
    bool down = true;
    // Built by hand because makeBoard() passes no button callback. The callback reads the local
    // flag, so the test presses and releases by changing it.
    board = std::make_unique<PluginBoard>(followsFile, accounts,
                                          PluginBoard::Services{.scheduler = scheduler,
                                                                .claudeCLI = [this] { return claudePath; },
                                                                .primaryButtonDown = [&down] { return down; }});
    give("office", {{"notes@lab"}, {"docs@lab"}});
    give("studio", {{"notes@lab"}});
    reloadNow();
    const Item officeNotes{"office", "notes@lab"}, officeDocs{"office", "docs@lab"}, studioNotes{"studio", "notes@lab"};

    // Not selected: alone, even while others are selected.
    board->setSelection({officeNotes, studioNotes});
    // Docs is not in the selection, so it is dragged alone and the two selected cards stay behind.
    board->beginDrag(officeDocs);
    EXPECT_EQ(board->dragging(), std::vector<Item>{officeDocs});
    scheduler->advance(Seconds(600)); // held for ten minutes
    EXPECT_EQ(board->dragging(), std::vector<Item>{officeDocs});
    // After the release the drag is still there at 0.12 + 0.2 = 0.32 seconds and gone at 0.38, so
    // the clearing waits for a delay after the poll and doesn't come with it.
    down = false;
    scheduler->advance(Seconds(0.12)); // the poll that sees the release
    scheduler->advance(Seconds(0.2));
    EXPECT_FALSE(board->dragging().empty());
    scheduler->advance(Seconds(0.06));
    EXPECT_TRUE(board->dragging().empty());

    // Selected: the whole selection, from every account.
    down = true;
    board->beginDrag(studioNotes);
    // Compared as sets, because the order of the dragged cards doesn't matter here.
    EXPECT_EQ(std::set<Item>(board->dragging().begin(), board->dragging().end()),
              (std::set<Item>{officeNotes, studioNotes}));
    down = false;
    // Long enough for both the poll and the delay, which were over by 0.38 seconds above.
    scheduler->advance(Seconds(0.4));
    EXPECT_TRUE(board->dragging().empty());
}

} // namespace
} // namespace ambervale::app
