// The setup-check window over a real run of the checks in a temporary home: the Claude desktop
// bundle fixture installed, a fake gh on PATH that is signed out, and the "work" account's Claude
// desktop running on another account's Claude Code folder. The window waits for its first list,
// then shows each area as a section and each finding as a row; Copy Report puts the report on the
// clipboard; a restart refused while a session works shows in the error row; "Clean Up…" opens the
// cleanup window on the account.

#include "app/widgets/doctor/DoctorView.h"
#include "app/shell/Composition.h"
#include "app/widgets/shared/ColorRoles.h"
#include "app/widgets/shared/Marks.h"
#include "app/widgets/shared/Section.h"
#include "support/AppModelFixture.h"
#include "support/DesktopTestSupport.h"
#include "support/Fixtures.h"
#include "support/ScopedVariable.h"

#include "core/doctor/Doctor.h"
#include "core/doctor/DoctorTexts.h"
#include "core/profiles/ProfileRegistry.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>

#include <filesystem>

using namespace ambervale;
using namespace ambervale::app;
using ambervale::doctor::Doctor::Check;
using ambervale::doctor::Doctor::Fix;
using ambervale::messaging::SessionRecord;
namespace fs = std::filesystem;

namespace {

constexpr std::int32_t desktopPID = 5200;

class DoctorViewTest : public fixtures::AppModelFixture {
protected:
    void SetUp() override {
        ambervale::testing::writeScript(bin / "gh", "exit 1\n"); // installed, signed out
        work = ambervale::testing::makeAccount("work", app.path());
        fs::create_directories(work.desktop->dataDir);
        fs::create_directories(work.code->configDir);
        ASSERT_TRUE(profiles::ProfileRegistry::add(work).ok());

        // Work's Claude desktop runs, started on another account's Claude Code folder.
        desktopRuns(desktopPID, app.executable().string(), work.desktop->dataDir);
        processes->add(desktopPID, {.environment = {{"CLAUDE_CONFIG_DIR", "/elsewhere"}}});
    }

    std::unique_ptr<AppModel> model() {
        auto s = services();
        s.gatherFacts = [](doctor::Doctor::Facts& facts) { doctor::Doctor::gatherLocalFacts(facts); };
        auto m = std::make_unique<AppModel>(false, Composition::withSystemDefaults(std::move(s)));
        scheduler->runBackground(); // what the construction left to do
        return m;
    }

    const fs::path bin = home.path() / "bin";
    ambervale::testing::ScopedVariable path{"PATH", bin.string() + ":/usr/bin:/bin"};
    ambervale::testing::ClaudeAppBundle app =
        ambervale::testing::ClaudeAppBundle::create(home.path() / "Applications", "2.0.0");
    profiles::ClaudeProfile work;
};

TEST_F(DoctorViewTest, ARealRunShowsItsAreasAndTheReportIsCopied) {
    auto m = model();
    ASSERT_EQ(m->instances().size(), 1u);
    DoctorView view(*m);
    EXPECT_EQ(view.size(), QSize(560, 520));
    view.show();

    // The first opening, before the run has ended.
    EXPECT_TRUE(m->doctorRunning()) << "a run starts when the window comes on screen";
    EXPECT_EQ(view.summaryLabel()->text(), "Checking your setup…");
    EXPECT_EQ(view.checkedLabel()->text(), "Checking…");
    EXPECT_FALSE(view.checkAgainButton()->isEnabled());
    EXPECT_TRUE(view.findChild<QProgressBar*>("doctor.progress")->isVisible());
    EXPECT_EQ(view.findChild<QProgressBar*>("doctor.progress")->palette().color(QPalette::Highlight),
              roleColor(ColorRole::teal))
        << "the window's accent";
    EXPECT_FALSE(view.errorRow()->isVisible());

    scheduler->runBackground();
    ASSERT_FALSE(m->doctorChecks().empty());
    EXPECT_FALSE(view.findChild<QProgressBar*>("doctor.progress")->isVisible());
    EXPECT_TRUE(view.checkAgainButton()->isEnabled());
    EXPECT_TRUE(view.checkedLabel()->text().startsWith("Checked "));

    // Every area of the list is a section, headed by the area as it is, holding its findings.
    for (const char* area : {"Claude", "Account · WORK", "Trell", "Updates"}) {
        SCOPED_TRACE(area);
        Section* section = view.section(area);
        ASSERT_NE(section, nullptr);
        EXPECT_TRUE(section->isVisible());
        EXPECT_EQ(section->headerLabel()->text(), QString::fromUtf8(area));
    }
    CheckRow* installed = view.row("claude-app");
    ASSERT_NE(installed, nullptr);
    EXPECT_EQ(installed->titleLabel()->text(), "Claude for Mac is installed");
    EXPECT_EQ(installed->detailLabel()->text(), "~/Applications/Claude.app");
    EXPECT_FALSE(installed->fixButton()->isVisible());
    CheckRow* gh = view.row("gh");
    ASSERT_NE(gh, nullptr);
    EXPECT_EQ(gh->titleLabel()->text(), "gh isn't signed in") << "the fake gh answered the real look-up";
    CheckRow* env = view.row("work-env");
    ASSERT_NE(env, nullptr);
    EXPECT_TRUE(env->detailLabel()->text().startsWith("It was started with /elsewhere instead of ~/.claude-work"));
    EXPECT_TRUE(env->fixButton()->isVisible());
    EXPECT_EQ(env->fixButton()->text(), "Restart");
    EXPECT_EQ(view.summaryLabel()->text(), "Something needs fixing");

    // Copy Report: the plain-text report of the list, with the help text on the button.
    EXPECT_EQ(view.copyButton()->toolTip().contains("plain-text summary"), true);
    QGuiApplication::clipboard()->clear();
    QTest::mouseClick(view.copyButton(), Qt::LeftButton);
    EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(),
              doctor::Doctor::report(m->doctorChecks(), m->updater().currentVersion()));
    const QString copied = QGuiApplication::clipboard()->text();
    EXPECT_TRUE(copied.startsWith("Ambervale ")) << copied.toStdString();
    EXPECT_TRUE(
        copied.contains("\nAccount · WORK\n") &&
        copied.contains("\n  ✗ Its Claude runs Code sessions in the wrong account — It was started with /elsewhere"))
        << copied.toStdString();
    EXPECT_EQ(view.copyButton()->text(), "Copied");

    // Check Again: the button reads Copy Report again, the old list stays while the new run is out.
    const std::vector<Check> before = m->doctorChecks();
    QTest::mouseClick(view.checkAgainButton(), Qt::LeftButton);
    EXPECT_EQ(view.copyButton()->text(), "Copy Report");
    EXPECT_FALSE(view.checkAgainButton()->isEnabled());
    EXPECT_EQ(view.row("work-env"), env) << "the rows stay in place";
    scheduler->runBackground();
    EXPECT_EQ(m->doctorChecks(), before);
    EXPECT_EQ(view.row("work-env"), env) << "a run with the same findings keeps every row";
}

TEST_F(DoctorViewTest, ARefusedRestartShowsInTheErrorRowAndCleanUpOpensTheCleanupWindow) {
    auto m = model();
    messaging::TrellSnapshot snapshot;
    snapshot.sessions = {
        SessionRecord{.accountID = *work.sessionsDir(), .pid = 2, .name = "builder", .status = "busy"}};
    publish(snapshot);
    std::vector<std::string> opened;
    m->openWindow = [&](const std::string& id) { opened.push_back(id); };
    int activated = 0;
    m->activateApplication = [&] { ++activated; };

    DoctorView view(*m);
    view.show();
    scheduler->runBackground();
    CheckRow* env = view.row("work-env");
    ASSERT_NE(env, nullptr);
    QTest::mouseClick(env->fixButton(), Qt::LeftButton);
    scheduler->runBackground(); // the account's sessions as they are now
    ASSERT_TRUE(m->lastError().has_value());
    EXPECT_TRUE(view.errorRow()->isVisible());
    EXPECT_EQ(view.errorRow()->text().toStdString(), *m->lastError());
    EXPECT_NE(m->lastError()->find("is working in \"builder\". Try again when it's idle."), std::string::npos);
    EXPECT_TRUE(applications->terminated.empty()) << "nothing was quit";
    EXPECT_FALSE(m->doctorRunning()) << "a refused restart checks nothing again";

    m->setLastError(std::nullopt);
    EXPECT_FALSE(view.errorRow()->isVisible());

    // A full sidebar's finding opens the cleanup window on the account, and checks nothing again.
    doctor::Doctor::Facts facts;
    facts.profiles = m->profiles();
    facts.sidebarCounts["work"] = {.listed = 60, .removable = 12};
    m->runDoctorNow(facts);
    CheckRow* shown = view.row("work-tidy");
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(shown->fixButton()->text(), "Clean Up…");
    QTest::mouseClick(shown->fixButton(), Qt::LeftButton);
    EXPECT_EQ(m->cleanupProfile(), "work");
    EXPECT_EQ(opened, std::vector<std::string>{"cleanup"});
    EXPECT_EQ(activated, 1);
    EXPECT_FALSE(m->doctorRunning());
}

} // namespace
