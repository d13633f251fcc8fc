// The usage page over what the real Claude Code (tools/claude-code) wrote in two accounts of a
// temporary home, talking to the scripted Messages API: the header, the chart and each account's
// card show exactly the replies the API reported, and "Export Last 30 Days as CSV…" writes the report
// to the file the chooser names.

#include "support/AppModelFixture.h"

#include "app/widgets/shared/ValueText.h"
#include "app/widgets/usage/AccountUsageCard.h"
#include "app/widgets/usage/UsageChart.h"
#include "app/widgets/usage/UsageView.h"
#include "core/common/FileIO.h"
#include "core/profiles/ProfileRegistry.h"
#include "core/usage/UsageFormat.h"
#include "core/usage/UsageTotals.h"
#include "support/RealClaude.h"

#include <QAction>
#include <QBarSet>
#include <QLabel>
#include <QStackedBarSeries>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <thread>

using namespace ambervale;
using namespace ambervale::app;
using namespace std::chrono_literals;

namespace {

namespace fs = std::filesystem;

const Json scriptedUsage = {
    {"input_tokens", 1234},
    {"output_tokens", 567},
    {"cache_creation_input_tokens", 890},
    {"cache_read_input_tokens", 4321},
    {"cache_creation", {{"ephemeral_5m_input_tokens", 590}, {"ephemeral_1h_input_tokens", 300}}}};

class UsagePageClaudeTest : public fixtures::AppModelFixture {
protected:
    // One reply in a session of its own in the account, in the project folder `project`.
    void talk(const fs::path& configDir, const std::string& project, const std::string& baseURL) {
        ambervale::testing::RealClaude session({.home = home.path(),
                                                .configDir = configDir,
                                                .workingDir = home.path() / project,
                                                .name = project,
                                                .baseURL = baseURL});
        ASSERT_TRUE(session.waitUntilReady()) << session.diagnostics();
        ASSERT_TRUE(session.type("usage-one please")) << session.diagnostics();
        ASSERT_TRUE(ambervale::testing::waitUntil(
            [&] {
                for (const auto& line : session.transcript())
                    if (line.value("type", "") == "assistant" && line.dump().find("first reply") != std::string::npos)
                        return true;
                return false;
            },
            60s))
            << session.diagnostics();
        // The rows of a reply are written as its blocks finish; give the last one time to land.
        std::this_thread::sleep_for(2s);
    }
};

TEST_F(UsagePageClaudeTest, ThePageShowsEachAccountsRepliesAndExportsThem) {
    if (!fs::exists(AMBERVALE_CLAUDE_BIN)) {
        if (std::getenv("CI"))
            FAIL() << "Claude Code is not installed in tools/claude-code (tools/setup.sh installs it)";
        GTEST_SKIP() << "Claude Code is not installed in tools/claude-code";
    }
    profiles::ClaudeProfile work;
    work.name = "work";
    work.code = profiles::ClaudeProfile::Code{.configDir = (home.path() / ".claude-work").string()};
    fs::create_directories(work.code->configDir);
    ASSERT_TRUE(profiles::ProfileRegistry::add(work).ok());

    const Json script = {
        {"usage", scriptedUsage},
        {"rules", Json::array({Json{{"match", "usage-one"},
                                    {"steps", Json::array({Json::array({{{"text", "first reply"}}})})}}})}};
    ambervale::testing::FakeMessagesAPI api(home.path() / "api", script);
    ASSERT_TRUE(api.running());
    talk({}, "site", api.baseURL());
    talk(work.code->configDir, "billing", api.baseURL());

    // The replies are stamped with the real clock, so the model's clock starts there too.
    auto clock = std::make_shared<ManualScheduler>(std::chrono::system_clock::now());
    auto s = services(clock);
    std::string suggested;
    // A save dialog names a file in a folder that exists.
    const fs::path report = home.path() / "reports" / "usage.csv";
    fs::create_directories(report.parent_path());
    s.chooseCSVFile = [&](const std::string& name, std::function<void(std::optional<fs::path>)> chosen) {
        suggested = name;
        chosen(report);
    };
    AppModel model(false, Composition::withSystemDefaults(std::move(s)));
    UsageView page(model);
    page.show();
    ASSERT_TRUE(model.usageLoading()) << "shown, the page scans";
    clock->runBackground();
    ASSERT_FALSE(model.usageLoading());

    // What the scanner read for each account: one record per reply, the counts the API reported.
    const auto accounts = model.usageProfiles();
    ASSERT_EQ(accounts.size(), 2u);
    std::vector<usage::UsageRecord> every;
    for (const auto& profile : accounts) {
        SCOPED_TRACE(profile.id());
        const auto records = model.records(profile, usage::UsagePeriod::today).flattened();
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0].input, 1234);
        EXPECT_EQ(records[0].cacheWrite1h, 300);
        every.push_back(records[0]);
    }
    EXPECT_EQ(every[0].project, "site");
    EXPECT_EQ(every[1].project, "billing");
    const usage::UsageTotals all = usage::UsageTotals::of(every);

    auto label = [&](QWidget& in, const char* name) {
        auto* found = in.findChild<QLabel*>(QString::fromUtf8(name));
        return found ? found->text().toStdString() : std::string("(none)");
    };
    EXPECT_EQ(label(page, "usage.total"), usage::UsageFormat::dollars(all.cost));
    EXPECT_EQ(label(page, "usage.counts"), "14K tokens, 2 replies");

    const auto sets = page.chart()->series()->barSets();
    ASSERT_EQ(sets.size(), 2);
    for (int a = 0; a < 2; ++a) {
        SCOPED_TRACE(a);
        ASSERT_EQ(sets[a]->count(), 7);
        EXPECT_DOUBLE_EQ(sets[a]->at(6), every[std::size_t(a)].cost().value_or(0)) << "today's bar";
        EXPECT_EQ(sets[a]->label().toStdString(), accounts[std::size_t(a)].displayName());
    }

    for (std::size_t a = 0; a < 2; ++a) {
        SCOPED_TRACE(accounts[a].id());
        AccountUsageCard* card = page.card(accounts[a].id());
        ASSERT_NE(card, nullptr);
        EXPECT_EQ(label(*card, "cost"), usage::UsageFormat::dollars(every[a].cost().value_or(0)));
        EXPECT_EQ(label(*card, "stat.Input"), "1K");
        EXPECT_EQ(label(*card, "stat.Cache read"), "4K");
        QWidget* project = card->findChild<QWidget*>(QString::fromStdString(every[a].project.str()));
        ASSERT_NE(project, nullptr);
        QWidget* modelRow = card->findChild<QWidget*>(QString::fromStdString(every[a].model.str()));
        ASSERT_NE(modelRow, nullptr);
        EXPECT_EQ(modelRow->findChild<ValueText*>("label")->fullText().toStdString(),
                  usage::UsageFormat::modelName(every[a].model));
    }

    // The export, through the chooser's seam.
    auto* exportAction = page.findChild<QAction*>("usage.export");
    ASSERT_NE(exportAction, nullptr);
    exportAction->trigger();
    EXPECT_TRUE(suggested.starts_with("Claude usage ")) << suggested;
    EXPECT_TRUE(suggested.ends_with(".csv")) << suggested;
    EXPECT_FALSE(model.lastError()) << *model.lastError();
    const auto written = readFile(report);
    ASSERT_TRUE(written.ok()) << "the file the chooser named";
    const std::string& csv = written.value();
    EXPECT_TRUE(
        csv.starts_with("date,account,project,model,requests,input,output,cache_write,cache_read,estimated_usd\n"))
        << csv;
    EXPECT_NE(csv.find(",\"Default\",\"site\",\"" + every[0].model.str() + "\",1,1234,567,890,4321,"),
              std::string::npos)
        << csv;
    EXPECT_NE(csv.find(",\"" + accounts[1].displayName() + "\",\"billing\","), std::string::npos) << csv;
    EXPECT_EQ(std::count(csv.begin(), csv.end(), '\n'), 3) << csv;
}

} // namespace
