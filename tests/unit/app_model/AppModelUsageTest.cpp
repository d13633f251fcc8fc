// The model's usage operations over real transcripts in a temporary home: the refresh, costs,
// weekly budgets and their notices, and the CSV export.

#include "app/model/AppModel.h"
#include "app/shell/Composition.h"
#include "support/IdleMessagingService.h"

#include "core/common/FileIO.h"
#include "core/usage/UsageReport.h"
#include "support/FakePlatform.h"
#include "support/ManualScheduler.h"
#include "support/TempHome.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <map>

using namespace ambervale;
using namespace ambervale::app;
using ambervale::testing::TempHome;

namespace {

// Runs the usage side of AppModel against transcript files written to a temporary home, with a
// hand-driven clock and fake platform services. A test adds spending through spend(), which
// appends a transcript row and rescans, then reads costs from the model, notices from the fake
// notifier and stored budgets from the defaults. Background work and its results move only when a
// test drives them, so nothing depends on real time. The model and the tests share the same
// scheduler, notifier and defaults objects, so a change made on either side is seen by the other.
class AppModelUsageTest : public ::testing::Test {
protected:
    // The zone is fixed to UTC before the model exists, so that day, week and month boundaries
    // don't depend on the machine. setenv alone changes only the environment; tzset makes the C
    // library read it again.
    AppModelUsageTest() {
        if (const char* tz = std::getenv("TZ"))
            savedTZ = tz;
        setenv("TZ", "UTC", 1);
        tzset();
        AppModel::Services s;
        s.messaging = [](const messaging::TrellConfig&, MessagingService::SnapshotHandler) {
            return std::make_unique<ambervale::testing::IdleMessagingService>();
        };
        s.scheduler = scheduler;
        s.notifier = notifier;
        s.loginItem = std::make_shared<platform::FakeLoginItem>();
        s.defaults = defaults;
        s.applicationPath = "/usr/bin/Veltrane";
        // Both command lines report that no program was found, and the process list is empty, so
        // what is installed or running on the machine can't affect a test.
        s.pellmoorCLI = [] { return std::optional<std::string>(); };
        s.claudeCLI = [] { return std::optional<std::string>(); };
        s.processList = [] { return std::string(); };
        s.usageCache = home.path() / "usage.json";
        s.chooseCSVFile = [this](const std::string& suggested,
                                 std::function<void(std::optional<std::filesystem::path>)> chosen) {
            suggestedNames.push_back(suggested);
            chosen(chosenFile);
        };
        model = std::make_unique<AppModel>(false, Composition::withSystemDefaults(std::move(s)));
    }

    ~AppModelUsageTest() override {
        // The model goes first, while the zone is still UTC and the objects it uses are alive.
        // Only then is the old zone restored, or TZ removed if it was not set before.
        model.reset();
        if (savedTZ)
            setenv("TZ", savedTZ->c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

    const profiles::ClaudeProfile& account() const { return model->profiles().front(); }

    // Appends one reply of claude-opus-4 costing `dollars` (input tokens at $5 a million), `ago`
    // before the model's clock, and rescans.
    void spend(double dollars, Seconds ago = Seconds(3600)) {
        const auto file = home.path() / ".claude" / "projects" / "-home-u-proj" / "s.jsonl";
        std::filesystem::create_directories(file.parent_path());
        // The cast brings the age to the clock's own unit, so the subtraction yields a plain
        // TimePoint.
        const TimePoint when = scheduler->now() - std::chrono::duration_cast<TimePoint::duration>(ago);
        // Request and message ids count up, so no two rows of a test share one, though all belong
        // to one session. At 200,000 tokens a dollar, 2.5 becomes 500,000 input tokens. Rounding
        // matters because a product such as 79.99 * 200,000 may land just under the whole number,
        // and truncating it would lose a token.
        Json row = {{"type", "assistant"},
                    {"timestamp", formatISO8601(when)},
                    {"sessionId", "s"},
                    {"cwd", "/home/u/proj"},
                    {"requestId", "req_" + std::to_string(++replies)},
                    {"message",
                     {{"id", "msg_" + std::to_string(replies)},
                      {"model", "claude-opus-4"},
                      {"usage", {{"input_tokens", std::llround(dollars * 200'000)}, {"output_tokens", 0}}}}}};
        // The stream is a temporary, so the row is flushed and the file closed at the end of this
        // statement, before the rescan reads it.
        std::ofstream(file, std::ios::app) << row.dump() << "\n";
        refresh();
    }

    void refresh() {
        // The order matters: the call queues the scan, runBackground carries it out, and
        // sendPostedEvents delivers what was posted to this thread. Without the last step, a test
        // could still see the state from before the scan.
        model->refreshUsage();
        scheduler->runBackground();
        QCoreApplication::sendPostedEvents();
    }

    std::vector<std::string> titles() const {
        std::vector<std::string> out;
        for (const auto& n : notifier->posted)
            out.push_back(n.title);
        return out;
    }

    std::optional<std::string> savedTZ;
    // Members are initialised in the order they are declared, so home must stay above defaults,
    // whose path comes from it.
    TempHome home;
    std::shared_ptr<ManualScheduler> scheduler = std::make_shared<ManualScheduler>();
    std::shared_ptr<platform::FakeNotifier> notifier = std::make_shared<platform::FakeNotifier>();
    std::shared_ptr<Defaults> defaults = std::make_shared<Defaults>(home.paths().defaultsFile());
    std::optional<std::filesystem::path> chosenFile;
    std::vector<std::string> suggestedNames;
    std::unique_ptr<AppModel> model;
    int replies = 0;
};

// Every file below a folder with its size and modification time, to see that nothing was written.
std::map<std::string, std::pair<std::uintmax_t, std::filesystem::file_time_type>>
filesBelow(const std::filesystem::path& folder) {
    // Size and time together also reveal a file rewritten with the same length, provided its
    // modification time changed.
    std::map<std::string, std::pair<std::uintmax_t, std::filesystem::file_time_type>> out;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
        if (entry.is_regular_file())
            out[entry.path().string()] = {entry.file_size(), entry.last_write_time()};
    return out;
}

} // namespace

TEST_F(AppModelUsageTest, TheRefreshBringsEveryAccountsRecordsAndCosts) {
    ASSERT_TRUE(account().code);
    // Before any scan the two calls differ: cost has no value, which tells "not known" from zero,
    // while weekCost gives 0.
    EXPECT_EQ(model->cost(account(), usage::UsagePeriod::week), std::nullopt) << "no usage before the first scan";
    EXPECT_EQ(model->weekCost(account()), 0);

    refresh();
    // The account gets an entry even without transcripts, and that is what turns its cost from no
    // value into 0.
    EXPECT_TRUE(model->usage().contains("(default)"));
    EXPECT_EQ(model->cost(account(), usage::UsagePeriod::week), 0.0) << "an account without records costs 0";
    EXPECT_TRUE(model->usageUpdatedAt());
    EXPECT_FALSE(model->usageLoading());

    spend(2.5);
    spend(1.0, Seconds(10 * 86400)); // ten days ago: in the month, not the week
    EXPECT_EQ(model->usage().at("(default)").size(), 2u);
    EXPECT_DOUBLE_EQ(*model->cost(account(), usage::UsagePeriod::week), 2.5);
    EXPECT_DOUBLE_EQ(*model->cost(account(), usage::UsagePeriod::month), 3.5);
    // The reply from an hour ago counts as today only if the clock stands at least an hour past
    // midnight UTC.
    EXPECT_EQ(model->records(account(), usage::UsagePeriod::today).size(), 1u);
}

// The snapshot mode's scan: on the calling thread, nothing left for later, the budgets not checked.
TEST_F(AppModelUsageTest, TheScanNowReadsEveryAccountOnTheCallingThread) {
    spend(0.5);
    // Setting a budget checks it at once: 0.5 spent against 0.1 sends a notice here, which is why
    // the count is taken later rather than assumed to be zero.
    ASSERT_TRUE(model->setBudget(0.1, account()));
    // A second reply, and no record of the notice sent: a check of the budgets would send it again.
    spend(1.0, Seconds(60));
    ASSERT_TRUE(defaults->remove("usageBudgetAlerts").ok());
    const std::size_t notices = notifier->posted.size();
    // Moving the clock separates this scan from the refreshes inside spend(), so the times checked
    // below can only come from scanUsageNow.
    scheduler->advance(Seconds(30));
    const TimePoint now = scheduler->now();
    EXPECT_EQ(model->scanUsageNow(), 2u) << "the replies the model then holds";
    EXPECT_EQ(scheduler->pendingBackground(), 0u) << "nothing runs later";
    EXPECT_FALSE(model->usageLoading());
    EXPECT_EQ(model->lastUsageScan(), now);
    EXPECT_EQ(model->usageUpdatedAt(), std::optional(now));
    EXPECT_EQ(model->usage().at("(default)").size(), 2u);
    EXPECT_EQ(notifier->posted.size(), notices) << "the budgets are not checked";
}

TEST_F(AppModelUsageTest, ASecondRefreshWhileOneRunsDoesNothing) {
    // Counted against what is already queued, so work left from building the model doesn't matter.
    // The first call adds one task and the second adds none, because loading is set as soon as the
    // first is made.
    const std::size_t before = scheduler->pendingBackground();
    model->refreshUsage();
    EXPECT_TRUE(model->usageLoading());
    model->refreshUsage();
    EXPECT_EQ(scheduler->pendingBackground(), before + 1);
    scheduler->runBackground();
    QCoreApplication::sendPostedEvents();
    EXPECT_FALSE(model->usageLoading());
}

TEST_F(AppModelUsageTest, BudgetNoticesComeOncePerLevelAWeek) {
    ASSERT_TRUE(model->setBudget(100, account()));
    const std::string over = "Default is over its weekly budget";
    const std::string near = "Default has used 80% of its weekly budget";

    spend(79.99);
    EXPECT_TRUE(notifier->posted.empty()) << "79.99 of 100";
    // The cent brings the week to exactly 80 of 100, so the level is reached at equality, not only
    // above it.
    spend(0.01);
    ASSERT_EQ(titles(), std::vector<std::string>{near});
    EXPECT_EQ(notifier->posted[0].body, "$80.00 of $100 this week (estimated, Claude Code).");
    // Both ways to a check are tried, after a rescan and by a direct call; neither repeats the
    // notice.
    refresh();
    model->checkBudgets();
    EXPECT_EQ(notifier->posted.size(), 1u) << "80% is announced once";

    // 80 + 20 is exactly the budget, and that already counts as over.
    spend(20);
    ASSERT_EQ(titles(), (std::vector<std::string>{near, over}));
    EXPECT_EQ(notifier->posted[1].body, "$100 of $100 this week (estimated, Claude Code).");
    // 100 of 110 is about 91%, past the 80% level again, but that level was already announced this
    // week.
    ASSERT_TRUE(model->setBudget(110, account()));
    EXPECT_EQ(notifier->posted.size(), 2u) << "nothing more this week, even after the budget is raised";

    // Next week the levels count again.
    scheduler->advance(Seconds(7 * 86400));
    // The earlier 100 has left the week, so 95 of 110, about 86%, reaches only the lower level.
    // Had it still counted, 195 would have been over.
    spend(95);
    EXPECT_EQ(titles(), (std::vector<std::string>{near, over, near}));
}

TEST_F(AppModelUsageTest, ReachingTheBudgetFirstSendsOnlyTheOverNotice) {
    spend(250);
    // 250 of 200 passes both levels in a single check, and only the higher one is announced.
    ASSERT_TRUE(model->setBudget(200, account()));
    ASSERT_EQ(notifier->posted.size(), 1u);
    EXPECT_EQ(notifier->posted[0].body, "$250 of $200 this week (estimated, Claude Code).");
    const auto alerts = defaults->raw("usageBudgetAlerts");
    ASSERT_TRUE(alerts);
    const std::string week = formatISO8601(usage::UsageReport::weekStart(scheduler->now()), false);
    // The stored mark joins the week's start to the level sent. A new week gives a different
    // start, so an old mark no longer holds back a notice.
    EXPECT_EQ((*alerts)["(default)"], week + "|100");
}

TEST_F(AppModelUsageTest, BudgetsThatAreNotPositiveOrNotFinite) {
    ASSERT_TRUE(model->setBudget(50, account()));
    EXPECT_EQ(model->budgets(), (std::map<std::string, double>{{"(default)", 50}}));
    // Infinities and NaN are refused and leave the old budget in place. Minus infinity is refused
    // too, although a finite negative number clears the budget, so being finite has to be judged
    // before the sign.
    for (double bad : {HUGE_VAL, -HUGE_VAL, std::nan("")}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(model->setBudget(bad, account()));
        EXPECT_EQ(model->budgets(), (std::map<std::string, double>{{"(default)", 50}})) << "nothing changed";
    }
    for (std::optional<double> clear : {std::optional<double>(0), std::optional<double>(-5), std::optional<double>()}) {
        // A budget is set again on each pass, so every clearing value has something to remove.
        ASSERT_TRUE(model->setBudget(50, account()));
        ASSERT_TRUE(model->setBudget(clear, account()));
        EXPECT_TRUE(model->budgets().empty());
    }
    spend(500);
    EXPECT_TRUE(notifier->posted.empty()) << "no budget, no notice";

    // A stored dictionary with one value that is not a number reads as no budgets at all.
    ASSERT_TRUE(defaults->set("usageBudgets", Json{{"(default)", 10}, {"other", nullptr}}).ok());
    EXPECT_TRUE(model->budgets().empty());
}

TEST_F(AppModelUsageTest, ExportWritesTheLast30DaysWhereTheUserChose) {
    spend(1.0);
    spend(1.0, Seconds(31 * 86400)); // outside the 30 days
    // Taken after the spending, since spend() itself writes files in this home.
    const auto before = filesBelow(home.path());
    model->exportUsageCSV(); // cancelled
    ASSERT_EQ(suggestedNames.size(), 1u);
    EXPECT_EQ(suggestedNames[0], "Claude usage 2027-01.csv");
    EXPECT_EQ(filesBelow(home.path()), before) << "a cancelled panel writes nothing";
    EXPECT_FALSE(std::filesystem::exists(suggestedNames[0])) << "nor beside the program";

    chosenFile = home.path() / "report.csv";
    model->exportUsageCSV();
    const std::string csv = ambervale::testing::slurp(*chosenFile);
    // Two line ends are the header and one row; the reply from 31 days ago is left out.
    EXPECT_EQ(std::count(csv.begin(), csv.end(), '\n'), 2) << csv;
    // One dollar of input appears as 200000 tokens and a cost of 1.0000. The search starts at a
    // comma, leaving the field before it unchecked.
    EXPECT_NE(csv.find(",\"Default\",\"proj\",\"claude-opus-4\",1,200000,0,0,0,1.0000\n"), std::string::npos) << csv;
    EXPECT_FALSE(model->lastError());

    // With more spent, an export would now write another report: a cancelled panel (no file, or
    // an empty one) leaves the last report and every other file as they are.
    spend(2.0);
    const auto written = filesBelow(home.path());
    for (const std::optional<std::filesystem::path>& cancel :
         {std::optional<std::filesystem::path>(), std::optional(std::filesystem::path())}) {
        SCOPED_TRACE(cancel ? "an empty file name" : "no file");
        chosenFile = cancel;
        model->exportUsageCSV();
        EXPECT_EQ(ambervale::testing::slurp(home.path() / "report.csv"), csv);
        EXPECT_EQ(filesBelow(home.path()), written);
        EXPECT_FALSE(model->lastError());
    }
    // One cancel, one export and two more cancels make four.
    EXPECT_EQ(suggestedNames.size(), 4u) << "the panel was asked each time";

    // The parent folder doesn't exist and the export doesn't create it, so the write fails and the
    // error names the path.
    chosenFile = home.path() / "no-such-folder" / "report.csv";
    model->exportUsageCSV();
    ASSERT_TRUE(model->lastError());
    EXPECT_NE(model->lastError()->find("no-such-folder"), std::string::npos) << *model->lastError();
}
