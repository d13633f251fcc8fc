// The usage page over the model and transcripts in a temporary home: the placeholder before the
// first scan, the header, chart and cards once the records are in, the stored period, the budget
// field (a typed budget survives model changes; Return stores what reads as a finite number), the
// move prompt, the project list's toggle, outside text shown literally, and the figures worked out
// once per change.

#include "support/AppModelFixture.h"

#include "app/viewmodels/UsageContent.h"
#include "app/widgets/shared/ColorRoles.h"
#include "app/widgets/shared/Marks.h"
#include "app/widgets/shared/ProfileColor.h"
#include "app/widgets/shared/ValueText.h"
#include "app/widgets/usage/AccountUsageCard.h"
#include "app/widgets/usage/UsageChart.h"
#include "app/widgets/usage/UsageView.h"
#include "core/common/FileIO.h"
#include "core/profiles/ProfileRegistry.h"
#include "core/usage/UsageFormat.h"
#include "unit/usage/UsageTestSupport.h"

#include <QBarSet>
#include <QCategoryAxis>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedBarSeries>
#include <QTest>
#include <QToolButton>

#include <filesystem>

using namespace ambervale;
using namespace ambervale::app;

namespace {

namespace fs = std::filesystem;

// Gives the tests two accounts in the temporary home, the default one and "work", whose usage is
// built by writing transcript rows. A row reaches the page only through a scan, so the tests call
// reply, let the model scan, then read the widgets by object name.
class UsageViewTest : public fixtures::AppModelFixture {
protected:
    // The profile's folder must be the one folder() works out for "work", or the replies would be
    // written where that account isn't read. An ASSERT that fails here ends the setup and the test
    // body doesn't run.
    void SetUp() override {
        profiles::ClaudeProfile work;
        work.name = "work";
        work.code = profiles::ClaudeProfile::Code{.configDir = (home.path() / ".claude-work").string()};
        fs::create_directories(work.code->configDir);
        ASSERT_TRUE(profiles::ProfileRegistry::add(work).ok());
        fs::create_directories(home.path() / ".claude");
    }

    // "(default)" is the default account's id and maps to the plain .claude folder; another id
    // becomes a suffix, so "work" gives .claude-work.
    fs::path folder(const std::string& account) const {
        return account == "(default)" ? home.path() / ".claude" : home.path() / (".claude-" + account);
    }

    // One reply `hoursAgo` before the model's clock, appended to the account's transcript of `project`.
    void reply(const std::string& account, const std::string& project, double hoursAgo, long long input,
               std::string model = "claude-opus-4-20250514") {
        // Output is fixed at zero so that a test's cost follows from the input alone: 1,000,000
        // input tokens of the default model come to $5.00. A failed ASSERT in this helper returns
        // from the helper only; the calling test goes on.
        ambervale::testing::Row row;
        row.timestamp = formatISO8601(scheduler->now() -
                                      std::chrono::duration_cast<std::chrono::milliseconds>(Seconds(hoursAgo * 3600)));
        row.model = std::move(model);
        // The counter is raised once and used for both ids, so no two rows of a test share a
        // message or request id, even when all else is equal.
        row.messageID = "msg_" + std::to_string(++replies_);
        row.requestID = "req_" + std::to_string(replies_);
        row.session = "s-" + account;
        // The project comes from the last part of this path, not from the transcript's folder,
        // which is "p" for every project.
        row.cwd = "/home/u/" + project;
        row.input = input;
        row.output = 0;
        const fs::path dir = folder(account) / "projects" / "p";
        fs::create_directories(dir);
        // Hashing the project gives a valid file name even for names with "<" or quotes in them.
        // The same project hashes to the same file, so a later reply is appended to the earlier
        // ones.
        const fs::path file = dir / (std::to_string(std::hash<std::string>()(project)) + ".jsonl");
        std::string text = fs::exists(file) ? *readFile(file) : std::string();
        ASSERT_TRUE(writeFileAtomic(file, text + ambervale::testing::line(row)).ok());
    }

    // Searches at any depth, and names such as "cost" and "label" occur in a card and again in its
    // rows. Look up the card or row first and search inside it, or another widget may be found.
    template <typename W = QWidget> static W* child(QWidget& page, const std::string& name) {
        return page.findChild<W*>(QString::fromStdString(name));
    }
    // Asks isHidden rather than isVisible, so a child counts as shown even before its page is. A
    // missing widget counts as not shown, so EXPECT_FALSE(shown(...)) also passes when no widget
    // has that name.
    static bool shown(QWidget* w) { return w && !w->isHidden(); }
    // A missing label gives "(none)", so a comparison fails with a readable message instead of a
    // crash.
    static std::string text(QLabel* label) { return label ? label->text().toStdString() : "(none)"; }

    int replies_ = 0;
};

TEST_F(UsageViewTest, BeforeTheFirstScanOnlyTheHeaderAndThePlaceholderShow) {
    auto model = makeModel();
    reply("work", "site", 1, 1'000'000);
    UsageView page(*model);
    EXPECT_TRUE(shown(child(page, "usage.placeholder")));
    EXPECT_FALSE(shown(child(page, "usage.scroll")));
    EXPECT_EQ(text(child<QLabel>(page, "usage.total")), "$0.00");
    EXPECT_EQ(text(child<QLabel>(page, "usage.counts")), "0 tokens, 0 replies");

    // Shown: the last scan is long past, so the page starts one; it delivers off the GUI thread.
    page.show();
    // The scan is only queued at this point. Nothing is read until runBackground, which lets the
    // test see the loading state first and the finished page after.
    EXPECT_TRUE(model->usageLoading());
    scheduler->runBackground();
    EXPECT_FALSE(model->usageLoading());
    EXPECT_FALSE(shown(child(page, "usage.placeholder")));
    EXPECT_TRUE(shown(child(page, "usage.scroll")));
    EXPECT_EQ(text(child<QLabel>(page, "usage.total")), "$5.00");
    EXPECT_EQ(text(child<QLabel>(page, "usage.counts")), "1.0M tokens, 1 replies");

    // Shown again 30 s after that scan started: none; 61 s after: one.
    page.hide();
    scheduler->advance(Seconds(30));
    page.show();
    EXPECT_FALSE(model->usageLoading());
    page.hide();
    scheduler->advance(Seconds(31));
    page.show();
    EXPECT_TRUE(model->usageLoading());
    scheduler->runBackground();
}

TEST_F(UsageViewTest, HeaderChartAndCardsShowEveryAccountsRecords) {
    // The four rows add up to $10 + $5 + $1.50 = $16.50. The unpriced reply adds no cost but still
    // counts in the tokens (3,500,100, written 3.5M) and in the replies.
    reply("(default)", "api", 2, 2'000'000);                        // $10
    reply("work", "site", 3, 1'000'000);                            // $5
    reply("work", "site", 30, 500'000, "claude-sonnet-4-20250514"); // $1.50, yesterday
    reply("work", "docs", 4, 100, "claude-instant-1.2");            // no price
    auto model = makeModel();
    EXPECT_EQ(model->scanUsageNow(), 4u);
    UsageView page(*model);
    page.show();

    EXPECT_EQ(text(child<QLabel>(page, "usage.total")), "$16.50");
    EXPECT_EQ(text(child<QLabel>(page, "usage.counts")), "3.5M tokens, 4 replies");

    UsageChart* chart = page.chart();
    const auto sets = chart->series()->barSets();
    ASSERT_EQ(sets.size(), 2);
    // Sets follow the order of usageProfiles(): index 0 is the default account and index 1 is
    // "work". Colours are compared with the same profiles, so bars and accounts can't be swapped
    // unnoticed.
    EXPECT_EQ(sets[0]->label(), "Default");
    EXPECT_EQ(sets[1]->label(), QString::fromStdString(model->usageProfiles()[1].displayName()));
    EXPECT_EQ(sets[0]->color(), ProfileColor::color(model->usageProfiles()[0]));
    EXPECT_EQ(sets[1]->color(), ProfileColor::color(model->usageProfiles()[1]));
    ASSERT_EQ(sets[0]->count(), 7);
    double charted = 0;
    for (const QBarSet* set : sets)
        for (int day = 0; day < set->count(); ++day)
            charted += set->at(day);
    // Every bar of both accounts together must equal the header's total, so yesterday's $1.50 has
    // to be charted too.
    EXPECT_DOUBLE_EQ(charted, 16.5);
    EXPECT_EQ(chart->days()->count(), 7) << "a label under every day";
    EXPECT_EQ(chart->dollars()->categoriesLabels().front(), "$0.00");

    AccountUsageCard* work = page.card("work");
    ASSERT_NE(work, nullptr);
    EXPECT_EQ(text(child<QLabel>(*work, "cost")), "$6.50");
    // 1,000,000 + 500,000 + 100 input tokens round to 1.5M.
    EXPECT_EQ(text(child<QLabel>(*work, "stat.Input")), "1.5M");
    auto* site = child(*work, "site");
    ASSERT_NE(site, nullptr);
    // Both models used in "site" are summed in its row, $5 + $1.50. The card's other project,
    // "docs", has only the unpriced reply, which is why card and row show the same cost.
    EXPECT_EQ(text(child<QLabel>(*site, "cost")), "$6.50");
    auto* opus = child(*work, "claude-opus-4-20250514");
    ASSERT_NE(opus, nullptr);
    auto* opusLabel = child<ValueText>(*opus, "label");
    EXPECT_EQ(opusLabel->fullText(), "Opus 4");
    EXPECT_NE(opusLabel->toolTip().indexOf("claude-opus-4-20250514"), -1) << "the full id as hover help";
    auto* unpriced = child<MarkedText>(*work, "unpriced");
    EXPECT_TRUE(shown(unpriced));
    EXPECT_EQ(unpriced->text(), "1 replies used a model without a known price and aren't in the cost.");
    // The note belongs to the account that used the unpriced model, so the default account's card
    // must not show it.
    EXPECT_FALSE(shown(child<MarkedText>(*page.card("(default)"), "unpriced")));
    EXPECT_NE(child<QLabel>(page, "usage.footnote")->text().indexOf("Updated "), -1);
}

TEST_F(UsageViewTest, ThePeriodIsStoredAndAnyOtherValueIsTheWeek) {
    // Twenty days lies outside the week but inside the month, so the total tells which period is
    // in force: $0.00 or $5.00.
    reply("work", "site", 24 * 20, 1'000'000); // 20 days ago
    auto model = makeModel();
    model->scanUsageNow();
    // Must be stored before the page is built, since the page's period is checked straight after
    // construction.
    ASSERT_TRUE(defaults->set(usagepage::periodKey, "year").ok());
    UsageView page(*model);
    EXPECT_EQ(page.period(), usage::UsagePeriod::week);
    EXPECT_TRUE(child<QToolButton>(page, "usage.period.week")->isChecked());
    EXPECT_EQ(text(child<QLabel>(page, "usage.total")), "$0.00");
    EXPECT_TRUE(shown(child(*page.card("work"), "empty"))) << "no use in the week";

    QTest::mouseClick(child<QToolButton>(page, "usage.period.month"), Qt::LeftButton);
    EXPECT_EQ(defaults->string(usagepage::periodKey).value, "month");
    EXPECT_EQ(text(child<QLabel>(page, "usage.total")), "$5.00");
    // The month charts 30 days, and a label on every fifth gives 30 / 5 = 6.
    EXPECT_EQ(page.chart()->series()->barSets().front()->count(), 30);
    EXPECT_EQ(page.chart()->days()->count(), 6) << "a label every fifth day";
    EXPECT_FALSE(shown(child(*page.card("work"), "empty")));

    QTest::mouseClick(child<QToolButton>(page, "usage.period.today"), Qt::LeftButton);
    EXPECT_EQ(defaults->string(usagepage::periodKey).value, "today");
    EXPECT_EQ(page.chart()->days()->count(), 7) << "the today period charts a week";
}

TEST_F(UsageViewTest, ATypedBudgetSurvivesModelChangesAndReturnStoresOnlyAFiniteNumber) {
    reply("work", "site", 1, 1'000'000);
    auto model = makeModel();
    model->scanUsageNow();
    UsageView page(*model);
    page.show();
    // The card and its field are held as plain pointers for the whole test. That works only
    // because a model change updates the card in place, which the test checks after the second
    // scan.
    AccountUsageCard* card = page.card("work");
    QLineEdit* field = card->budgetField();
    EXPECT_EQ(field->text(), "");
    EXPECT_EQ(field->placeholderText(), "no limit");
    EXPECT_EQ(field->accessibleName().toStdString(),
              "Weekly budget for " + model->usageProfiles()[1].displayName() + ", in dollars");

    field->setText("12");
    // A second reply of $5 changes the card's figures to $10.00, so the card does refresh while
    // the typed text has to stay.
    reply("work", "site", 0.5, 1'000'000);
    model->scanUsageNow();
    EXPECT_EQ(page.card("work"), card) << "the card is updated in place";
    EXPECT_EQ(field->text(), "12") << "text typed but not submitted stays";
    EXPECT_EQ(text(child<QLabel>(*card, "cost")), "$10.00");

    QTest::keyClick(field, Qt::Key_Return);
    EXPECT_EQ(model->budgets().at("work"), 12.0);
    EXPECT_EQ(text(child<QLabel>(*card, "budget.week")), "This week $10.00 of $12.00");
    EXPECT_TRUE(shown(child(*card, "budget.bar")));

    // A leading dollar sign is accepted, and the fraction is kept as typed: 50.4 is stored.
    field->setText("$50.4");
    QTest::keyClick(field, Qt::Key_Return);
    EXPECT_EQ(model->budgets().at("work"), 50.4);
    // Hiding and showing the page is what drops unsubmitted text; a model change doesn't.
    page.hide();
    field->setText("typed, not submitted");
    page.show();
    EXPECT_EQ(field->text(), "50.4") << "refilled with text that reads back as the stored amount";
    QTest::keyClick(field, Qt::Key_Return);
    EXPECT_EQ(model->budgets().at("work"), 50.4) << "Return on the untouched field keeps the budget";

    // "inf" is not finite, "1e999" is too large for a double, "abc" is no number and "0" is no
    // budget. Each one removes the stored budget instead of keeping the old amount.
    for (const char* removes : {"inf", "1e999", "abc", "0"}) {
        SCOPED_TRACE(removes);
        // Set again on every pass, because the pass before removed it and there would be nothing
        // left to remove.
        ASSERT_TRUE(model->setBudget(20, model->usageProfiles()[1]));
        field->setText(removes);
        QTest::keyClick(field, Qt::Key_Return);
        EXPECT_FALSE(model->budgets().contains("work"));
        EXPECT_FALSE(shown(child(*card, "budget.bar")));
    }
}

TEST_F(UsageViewTest, NearOrOverTheBudgetTheCardOffersToMoveASession) {
    // 1,600,000 tokens cost $8, which is 80% of the $10 budget set below and already counts as
    // near.
    reply("work", "site", 1, 1'600'000); // $8 this week
    auto model = makeModel();
    model->scanUsageNow();
    std::vector<std::string> opened;
    // Both callbacks are replaced by recorders, so the click opens no window and the test can
    // check what was asked for.
    model->openWindow = [&](const std::string& id) { opened.push_back(id); };
    int activated = 0;
    model->activateApplication = [&] { ++activated; };
    ASSERT_TRUE(model->setBudget(10, model->usageProfiles()[1]));
    UsageView page(*model);
    page.show();
    AccountUsageCard* card = page.card("work");
    // The strip and the row are alternatives: near the budget the card shows the strip with its
    // question, otherwise the row with the small button.
    EXPECT_TRUE(shown(child(*card, "move.strip")));
    EXPECT_FALSE(shown(child(*card, "move.row")));
    EXPECT_EQ(text(child<QLabel>(*card, "move.text")),
              "Near this week's budget. Move a busy session to another account?");
    EXPECT_EQ(child<QProgressBar>(*card, "budget.bar")->property("tint").value<QColor>(), roleColor(ColorRole::orange));
    EXPECT_TRUE(shown(child(*page.card("(default)"), "move.row"))) << "no budget: the small button alone";

    // Searched inside the strip, so that the button clicked is the one shown with the question.
    auto* button = child<QPushButton>(*child(*card, "move.strip"), "move");
    EXPECT_EQ(button->text(), "Over Budget? Move a Session…");
    QTest::mouseClick(button, Qt::LeftButton);
    // The request names only the account to move from; the session is left empty, to be chosen
    // later.
    EXPECT_EQ(model->moveRequest(), (MoveRequest{.from = "work", .session = std::nullopt}));
    EXPECT_EQ(opened, std::vector<std::string>{"move-session"});
    EXPECT_EQ(activated, 1);
}

TEST_F(UsageViewTest, TheExpandedProjectListSurvivesModelChanges) {
    // Project i gets 1,000 × (i + 1) tokens, so the costs all differ and project-0, with 1,000, is
    // surely the one cut from the short list.
    for (int i = 0; i < 6; ++i)
        reply("work", "project-" + std::to_string(i), 1, 1'000 * (i + 1));
    auto model = makeModel();
    model->scanUsageNow();
    UsageView page(*model);
    page.show();
    AccountUsageCard* card = page.card("work");
    auto* toggle = child<QPushButton>(*card, "toggle");
    ASSERT_TRUE(shown(toggle));
    EXPECT_EQ(toggle->text(), "Show all 6");
    // A cut project has no row widget at all, so its absence is tested by a null lookup and not by
    // a hidden state.
    EXPECT_FALSE(child(*card, "project-0")) << "the cheapest of six is cut";
    toggle->click();
    EXPECT_EQ(toggle->text(), "Show fewer");
    EXPECT_TRUE(child(*card, "project-0"));

    // Goes to a project that already exists: the figures change, but the list still has six
    // entries.
    reply("work", "project-5", 0.5, 1'000);
    model->scanUsageNow();
    EXPECT_TRUE(card->showAllProjects());
    EXPECT_TRUE(child(*card, "project-0")) << "still expanded";
}

TEST_F(UsageViewTest, ProjectAndModelNamesFromTranscriptsShowLiterally) {
    // A project is a folder's last name, so it holds no "/"; a model id may.
    const std::string markup = "<b>x</b>";
    const std::string image = "<img src=\"file:///etc/passwd\">";
    // U+202E is the right-to-left override, which would make the text after it display in reverse
    // order.
    const std::string flipped = "ab\u202Ecd";
    reply("work", "<b>x", 1, 1'000);
    reply("work", flipped, 1, 2'000);
    reply("work", "site", 1, 3'000, "claude-" + image);
    reply("work", "site", 1, 4'000, "claude-" + markup);
    auto model = makeModel();
    model->scanUsageNow();
    UsageView page(*model);
    page.show();
    AccountUsageCard* card = page.card("work");
    // The rows keep the raw text as object name, override included, so they can be looked up by
    // it; only the label's text is altered.
    for (const std::string& key : {std::string("<b>x"), flipped, "claude-" + image, "claude-" + markup}) {
        SCOPED_TRACE(key);
        QWidget* row = child(*card, key);
        ASSERT_NE(row, nullptr);
        auto* label = child<ValueText>(*row, "label");
        EXPECT_EQ(label->textFormat(), Qt::PlainText);
        EXPECT_EQ(label->fullText().indexOf(QChar(0x202E)), -1) << "no bidirectional override on one line";
    }
    auto* modelLabel = child<ValueText>(*child(*card, "claude-" + image), "label");
    // The display name of an unknown model is its id without the leading "claude-", here the whole
    // image tag.
    EXPECT_EQ(modelLabel->fullText().toStdString(), image) << "the display name, as text";
    // Tooltips can be drawn as rich text, unlike the plain-text label, so the markup has to be
    // escaped there.
    EXPECT_NE(modelLabel->toolTip().indexOf("&lt;img"), -1) << "the tooltip escapes the markup";
    EXPECT_EQ(child<ValueText>(*child(*card, "<b>x"), "label")->fullText().toStdString(), "<b>x");
    EXPECT_EQ(child<ValueText>(*child(*card, "claude-" + markup), "label")->fullText().toStdString(), markup);
}

TEST_F(UsageViewTest, FiguresAreWorkedOutOncePerChangeAndNeverWhilePainting) {
    reply("work", "site", 1, 1'000);
    auto model = makeModel();
    model->scanUsageNow();
    UsageView page(*model);
    page.resize(640, 900);
    page.show();
    // Taken after show, so that work done while building and showing the page isn't counted
    // against the repaints.
    const int before = page.recomputations();
    // repaint paints at once, whereas update would only queue it and the check below would prove
    // nothing.
    page.repaint();
    page.chart()->repaint();
    EXPECT_EQ(page.recomputations(), before);
    model->setLastError("unrelated");
    EXPECT_EQ(page.recomputations(), before) << "a field the page does not show changes nothing";
    reply("work", "site", 0.5, 1'000);
    model->scanUsageNow();
    EXPECT_LE(page.recomputations(), before + 2) << "the records and the time of the scan";
    // The lower bound makes sure that the page did notice the new records; the upper bound alone
    // would pass for a page that never refreshes.
    EXPECT_GT(page.recomputations(), before);
}

} // namespace

namespace {

// The chart's legend draws its labels as rich text; an account's name reaches it escaped, on one line.
TEST(UsageChartTest, TheLegendShowsAccountNamesLiterally) {
    UsageChart chart;
    UsageChart::Data data;
    data.accounts = {{QStringLiteral("<b>x</b> & \u202Eyo"), Qt::red, {1, 2}}};
    data.dayMarks = {{0, QStringLiteral("Dec 26")}, {1, QStringLiteral("Dec 27")}};
    // Ticks and tickLabels are matched by position, so both lists need the same length.
    data.ticks = {0, 1, 2};
    data.tickLabels = {QStringLiteral("$0.00"), QStringLiteral("$1.00"), QStringLiteral("$2.00")};
    chart.setData(data);
    const auto sets = chart.series()->barSets();
    ASSERT_EQ(sets.size(), 1);
    // The override becomes a space, which with the space already after "&" gives the two spaces
    // expected here.
    EXPECT_EQ(sets[0]->label(), QStringLiteral("&lt;b&gt;x&lt;/b&gt; &amp;  yo"));
    EXPECT_EQ(chart.days()->categoriesLabels(), (QStringList{"Dec 26", "Dec 27"}));

    // New values for the same accounts keep the sets.
    QBarSet* before = sets[0];
    // Only the values change. The old set pointer is read again below, so setData must refill that
    // set rather than replace it.
    data.accounts[0].days = {3, 4};
    chart.setData(data);
    EXPECT_EQ(chart.series()->barSets().front(), before);
    EXPECT_EQ(before->at(1), 4.0);
}

} // namespace
