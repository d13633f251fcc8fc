// The plugin board: which accounts it shows, what it answers about cards, how a read is applied,
// the follow file, and the work queue with undo. Background work runs on a manual scheduler, so
// each test says when reads and commands happen; the commands go to a recording `claude` script.

#include "BoardWorld.h"

#include <QTest>

#include <chrono>

namespace ambervale::app {
namespace {

using namespace std::chrono_literals;

TEST_F(BoardTest, AccountsOnTheBoard) {
    profiles::ClaudeProfile desktopOnly;
    desktopOnly.name = "desk";
    accounts.push_back(desktopOnly);
    makeBoard();
    std::vector<std::string> ids;
    for (const auto& p : board->profiles())
        ids.push_back(p.id());
    EXPECT_EQ(ids, (std::vector<std::string>{"(default)", "office", "studio"}));
    EXPECT_TRUE(board->profile("(default)"));
    EXPECT_FALSE(board->profile("desk"));
    EXPECT_FALSE(board->profile("Office"));

    give("office", {{"notes@lab", "1.0.0"}});
    reloadNow();
    EXPECT_EQ(board->plugins().count("desk"), 0u);
    EXPECT_EQ(board->plugins().size(), 3u);

    // Without a fixed list and without a model, the board is empty but loaded.
    auto bare = std::make_unique<PluginBoard>(followsFile, std::nullopt, PluginBoard::Services{.scheduler = scheduler});
    EXPECT_TRUE(bare->profiles().empty());
    bare->reload();
    scheduler->runBackground();
    EXPECT_TRUE(bare->loaded());
    EXPECT_TRUE(bare->plugins().empty());
}

TEST_F(BoardTest, MovesNewestAndOutdated) {
    give("(default)", {{"notes@lab", "1.2.0"}, {"docs@lab", "1.0.0"}});
    give("office", {{"notes@lab", "1.0.0"}});
    give("studio", {{"notes@lab", "1.2.0"}, {"docs@lab", "1.0.0"}}, false);
    reloadNow();

    EXPECT_EQ(board->move({"office", "notes@lab"}, "office"), PluginMove::blocked("Copying from here"));
    EXPECT_EQ(board->move({"office", "gone@lab"}, "studio"), PluginMove::same());
    EXPECT_EQ(board->move({"(default)", "notes@lab"}, "office"), PluginMove::update());
    EXPECT_EQ(board->move({"(default)", "docs@lab"}, "office"), PluginMove::copy());
    EXPECT_EQ(board->move({"(default)", "docs@lab"}, "nobody"), PluginMove::copy());
    // studio knows no source for its plugins: they cannot leave it.
    EXPECT_EQ(board->move({"studio", "docs@lab"}, "office"),
              PluginMove::blocked("Its marketplace can't be added to another account"));

    // Equal versions: the account first on the board; copies without a source never count.
    EXPECT_EQ(board->newest("notes@lab"), (Item{"(default)", "notes@lab"}));
    EXPECT_EQ(board->newest("missing@lab"), std::nullopt);
    EXPECT_TRUE(board->outdated({"office", "notes@lab"}));
    EXPECT_FALSE(board->outdated({"(default)", "notes@lab"})); // holds the newest
    EXPECT_FALSE(board->outdated({"studio", "notes@lab"}));    // same version
    EXPECT_FALSE(board->outdated({"(default)", "docs@lab"}));
    EXPECT_FALSE(board->outdated({"office", "docs@lab"})); // not held there

    give("(default)", {{"docs@lab", "1.0.0"}}, false);
    give("office", {{"notes@lab", "1.0.0"}}, false);
    reloadNow();
    EXPECT_EQ(board->newest("notes@lab"), std::nullopt); // nobody has a source
}

TEST_F(BoardTest, ShowingAReadResult) {
    give("office", {{"notes@lab", "1.0.0"}, {"docs@lab", "1.0.0"}});
    reloadNow();
    EXPECT_TRUE(board->loaded());
    board->setSelection({{"office", "notes@lab"}, {"office", "docs@lab"}});

    // The same read again: plugins untouched and not announced; marketplaces replaced, selection kept.
    seen.clear();
    PluginBoard::Entries same = PluginBoard::read(board->profiles());
    same[1].marketplaces["other"] = std::nullopt;
    board->show(same);
    EXPECT_EQ(std::count(seen.begin(), seen.end(), Field::plugins), 0);
    EXPECT_EQ(board->marketplaces().at("office").count("other"), 1u);
    EXPECT_EQ(board->selection().size(), 2u);

    // Removed outside the program: its card leaves the selection, the other stays.
    give("office", {{"docs@lab", "1.0.0"}});
    reloadNow();
    EXPECT_EQ(board->selection(), (std::set<Item>{{"office", "docs@lab"}}));
    EXPECT_EQ(std::count(seen.begin(), seen.end(), Field::plugins), 1);
}

// Background work held back until the test runs it, each job's work and its continuation apart, so
// reads overlap and finish in the order the test picks.
class HeldScheduler final : public Scheduler {
public:
    TimePoint now() const override { return fromEpochSeconds(1'800'000'000.0); }
    void every(Seconds, QObject*, std::function<void()>) override {}
    void after(Seconds, QObject*, std::function<void()>) override {}
    void background(QObject* context, std::function<std::function<void()>()> work) override {
        jobs.push_back({context, std::move(work), {}});
    }
    void work(std::size_t i) { jobs.at(i).continuation = jobs.at(i).work(); }
    void finish(std::size_t i) {
        if (jobs.at(i).context && jobs.at(i).continuation)
            jobs.at(i).continuation();
    }
    struct Job {
        QPointer<QObject> context;
        std::function<std::function<void()>()> work;
        std::function<void()> continuation;
    };
    std::vector<Job> jobs;
};

TEST_F(BoardTest, AReadThatStartedEarlierNeverReplacesALaterOne) {
    auto held = std::make_shared<HeldScheduler>();
    PluginBoard racing(followsFile, accounts,
                       PluginBoard::Services{.scheduler = held, .claudeCLI = [this] { return claudePath; }});
    // A reload (the page coming on screen) reads while office has nothing yet...
    int firstEnded = 0;
    racing.reload([&] { ++firstEnded; });
    held->work(0);
    // ...then a copy lands and its operation reloads through the queue; that read is shown first.
    bool operationEnded = false;
    racing.enqueue(false, [&](PluginBoard& b, const PluginChanger&, PluginBoard::Done done) {
        give("office", {{"notes@lab", "1.0.0"}});
        b.reload([&, done] {
            operationEnded = true;
            done();
        });
    });
    ASSERT_EQ(held->jobs.size(), 2u); // looking for `claude`
    held->work(1);
    held->finish(1);
    ASSERT_EQ(held->jobs.size(), 3u); // the operation's reload
    held->work(2);
    held->finish(2);
    EXPECT_TRUE(operationEnded);
    EXPECT_TRUE(racing.queueIdle());
    ASSERT_TRUE(racing.plugin({"office", "notes@lab"}));

    // The older read lands last: dropped, the copy stays on the board, its continuation still runs.
    held->finish(0);
    EXPECT_EQ(firstEnded, 1);
    EXPECT_TRUE(racing.plugin({"office", "notes@lab"})) << "the stale read must not hide the copy";

    // A read that starts after the one shown is applied, whatever came before.
    give("office", {});
    racing.reload();
    held->work(3);
    held->finish(3);
    EXPECT_FALSE(racing.plugin({"office", "notes@lab"}));

    // A result handed in directly outdates every read still out.
    racing.reload();
    held->work(4);
    give("office", {{"docs@lab", "1.0.0"}});
    racing.show(PluginBoard::read(racing.profiles()));
    held->finish(4);
    EXPECT_TRUE(racing.plugin({"office", "docs@lab"}));
}

TEST_F(BoardTest, FollowFile) {
    home.write(followsFile.lexically_relative(home.path()), "{\"office\": {\"leader\": \"studio\"}}");
    makeBoard();
    EXPECT_TRUE(board->follows().empty());

    PluginFollow f("studio");
    f.managed = {"notes@lab"};
    board->setFollow("office", f);
    board->saveFollows();
    EXPECT_FALSE(board->message());
    EXPECT_EQ(plugins::PluginFollowStore::load(followsFile).at("office"), f);

    // A failed save is shown and the change stays in memory.
    fs::remove_all(followsFile.parent_path());
    testing::spit(followsFile.parent_path(), "not a folder");
    board->setFollow("studio", PluginFollow("(default)"));
    board->saveFollows();
    ASSERT_TRUE(board->message());
    EXPECT_TRUE(board->message()->failed);
    EXPECT_EQ(board->message()->text.rfind("The follow settings couldn't be saved: ", 0), 0u) << board->message()->text;
    EXPECT_EQ(board->follows().size(), 2u);
}

// An operation that records its start, runs one command and its reload, then reports.
PluginBoard::Operation recorded(std::vector<std::string>& log, std::string name) {
    return [&log, name](PluginBoard& board, const PluginChanger& changer, PluginBoard::Done done) {
        log.push_back(name + " starts");
        board.change<void>(
            "office", [name](const profiles::ClaudeProfile&) { return name + "…"; },
            [changer](const profiles::ClaudeProfile::Code& code, bool isDefault) {
                return changer.setEnabled("notes@lab", true, code, isDefault);
            },
            [&log, name, &board, done](std::optional<Result<void>>) {
                log.push_back(name + " ran");
                board.reload([&log, name, &board, done] {
                    log.push_back(name + " reloaded");
                    board.setMessage(PluginBoard::Message{name + " done.", false, {}});
                    done();
                });
            });
    };
}

TEST_F(BoardTest, OperationsRunOneAfterAnotherInOrder) {
    std::vector<std::string> log;
    board->setMessage(PluginBoard::Message{"old", false, {}});
    board->enqueue(true, recorded(log, "quiet pass"));
    EXPECT_FALSE(board->queueIdle());
    EXPECT_EQ(board->message()->text, "old"); // quiet operations leave the message alone
    board->enqueue(false, recorded(log, "copy"));
    EXPECT_FALSE(board->message()); // cleared at once, before it runs
    EXPECT_TRUE(log.empty());       // nothing runs on the GUI thread's call

    scheduler->runBackground();
    EXPECT_EQ(log, (std::vector<std::string>{"quiet pass starts", "quiet pass ran", "quiet pass reloaded",
                                             "copy starts", "copy ran", "copy reloaded"}));
    EXPECT_TRUE(board->queueIdle());
    EXPECT_FALSE(board->working());
    EXPECT_EQ(board->message()->text, "copy done.");
    EXPECT_EQ(lookups, 1); // found once, then cached
    EXPECT_EQ(board->cli(), fake.path().string());
    EXPECT_EQ(fake.runs().size(), 2u);
}

TEST_F(BoardTest, WithoutClaudeNothingRunsAndTheNextOperationLooksAgain) {
    claudePath.reset();
    std::vector<std::string> log;
    board->setMessage(PluginBoard::Message{"old", false, {}});
    board->setWorking("stale…");
    board->enqueue(true, recorded(log, "quiet"));
    scheduler->runBackground();
    EXPECT_EQ(board->message()->text, "old");
    EXPECT_FALSE(board->working());
    board->enqueue(false, recorded(log, "user"));
    scheduler->runBackground();
    ASSERT_TRUE(board->message());
    EXPECT_EQ(board->message()->text, "Claude Code isn't installed. Ambervale uses it to change plugins.");
    EXPECT_TRUE(board->message()->failed);
    EXPECT_TRUE(log.empty());
    EXPECT_TRUE(board->queueIdle());

    // Installed meanwhile: found without a restart.
    claudePath = fake.path().string();
    board->enqueue(false, recorded(log, "later"));
    scheduler->runBackground();
    EXPECT_EQ(lookups, 3);
    EXPECT_EQ(log.back(), "later reloaded");
    EXPECT_EQ(board->cli(), fake.path().string());
}

TEST_F(BoardTest, UndoRunsInReverseAndReportsOnlyFailures) {
    give("office", {{"a@lab", "1"}});
    give("studio", {{"b@lab", "1"}});
    PluginChanger::Receipt a{"a@lab", std::nullopt, PluginChanger::Outcome::done};
    PluginChanger::Receipt b{"b@lab", std::nullopt, PluginChanger::Outcome::done};
    board->undo({{"office", a}, {"studio", b}});
    EXPECT_FALSE(board->queueIdle());
    scheduler->runBackground();
    auto all = runs();
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0], (std::vector<std::string>{"plugin", "uninstall", "b@lab", "--scope", "user", "--keep-data",
                                                folder("studio").string()}));
    EXPECT_EQ(all[1][2], "a@lab");
    EXPECT_EQ(board->message()->text, "Undone.");
    EXPECT_FALSE(board->message()->failed);
    EXPECT_FALSE(board->message()->undo);
    EXPECT_FALSE(fs::exists(followsFile)); // no follow entries: nothing saved

    // One fails: only its reason, and both leave the follows' managed sets for good.
    PluginFollow officeFollow("(default)");
    officeFollow.managed = {"a@lab"};
    PluginFollow studioFollow("(default)");
    studioFollow.managed = {"b@lab"};
    board->setFollow("office", officeFollow);
    board->setFollow("studio", studioFollow);
    fake.answer({"uninstall", "b@lab"}, {.output = "✘ Plugin \"b@lab\" not found in installed plugins\n", .status = 1});
    board->undo({{"office", a}, {"studio", b}});
    scheduler->runBackground();
    ASSERT_TRUE(board->message());
    EXPECT_EQ(board->message()->text, "Plugin \"b@lab\" not found in installed plugins");
    EXPECT_TRUE(board->message()->failed);
    auto stored = plugins::PluginFollowStore::load(followsFile);
    EXPECT_TRUE(stored.at("office").managed.empty());
    EXPECT_EQ(stored.at("office").skipped, std::set<std::string>{"a@lab"});
    EXPECT_EQ(stored.at("studio").skipped, std::set<std::string>{"b@lab"});

    // Already skipped and not managed: the entry stays equal and nothing is written.
    fs::remove(followsFile);
    board->undo({{"office", a}});
    scheduler->runBackground();
    EXPECT_FALSE(fs::exists(followsFile));
    EXPECT_EQ(board->message()->text, "Undone.");
}

TEST_F(BoardTest, UndoForAccountsThatHaveGone) {
    PluginChanger::Receipt r{"a@lab", "lab", PluginChanger::Outcome::done};
    board->undo({{"gone", r}, {"also-gone", r}});
    scheduler->runBackground();
    EXPECT_TRUE(fake.runs().empty());
    EXPECT_TRUE(board->loaded()); // it still reloaded
    EXPECT_EQ(board->message()->text, "Undone.");
    EXPECT_FALSE(board->working());
}

TEST_F(BoardTest, OperationsOfAGoneBoardEnd) {
    std::vector<std::string> log;
    board->enqueue(false, recorded(log, "first"));
    board->enqueue(false, recorded(log, "second"));
    board.reset();
    scheduler->runBackground();
    EXPECT_TRUE(log.empty());
    EXPECT_TRUE(fake.runs().empty());
}

// With the real scheduler the GUI thread keeps running while a command takes its time.
TEST_F(BoardTest, TheGuiThreadNeverWaitsOnClaude) {
    give("office", {{"a@lab", "1"}});
    // A slow `claude`: it sleeps before the recording script answers.
    auto qt = std::make_shared<QtScheduler>();
    PluginBoard live(followsFile, accounts,
                     PluginBoard::Services{.scheduler = qt, .claudeCLI = [this]() -> std::optional<std::string> {
                                               return (home.path() / "bin/slow-claude").string();
                                           }});
    testing::spit(home.path() / "bin/slow-claude", "#!/bin/sh\nsleep 2\nexec " + fake.path().string() + " \"$@\"\n");
    fs::permissions(home.path() / "bin/slow-claude", fs::perms::owner_all);

    auto started = std::chrono::steady_clock::now();
    live.undo({{"office", {"a@lab", std::nullopt, PluginChanger::Outcome::done}}});
    EXPECT_LT(std::chrono::steady_clock::now() - started, 500ms);
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return live.working() == std::optional<std::string>("Undoing in Office…"); }, 5000));
    EXPECT_FALSE(live.message());
    EXPECT_TRUE(QTest::qWaitFor([&] { return live.message().has_value(); }, 15000));
    EXPECT_EQ(live.message()->text, "Undone.");
    EXPECT_TRUE(live.queueIdle());
    EXPECT_FALSE(live.working());
}

} // namespace
} // namespace ambervale::app
