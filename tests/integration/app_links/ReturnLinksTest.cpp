// Return links inside the program against the real pieces: the model takes the sign-in schemes
// through the real xdg-mime only with two accounts that have a Claude desktop side, gives them back
// at the end of the run and at a start with the switch off, and a returning link reaches the
// running Claude desktop fixture of the account that was last in front, handed over the way the
// real program takes links (a second start on the same data folder), also when the link comes from
// another start of this program through the instance socket.

#include "LinksTestSupport.h"

#include "app/model/AppModel.h"
#include "app/services/links/LinkSchemes.h"
#include "app/services/links/ReturnLinks.h"
#include "app/shell/Application.h"
#include "app/shell/Composition.h"
#include "app/shell/SingleInstance.h"
#include "core/profiles/ProfileRegistry.h"
#include "platform/linux/LinuxProcesses.h"
#include "support/AppModelFixture.h"
#include "support/DesktopTestSupport.h"
#include "support/Wait.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <future>

using namespace ambervale;
using namespace ambervale::app;
using namespace ambervale::testing;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Ends the processes a test started, also when it fails: its own children, and every process the
// bundle's launch log names that still runs the bundle's executable (those the program started are
// not our children).
struct Started {
    const ClaudeAppBundle& bundle;
    std::vector<pid_t> pids;
    ~Started() {
        for (pid_t pid : pids)
            killAndReap(pid);
        for (const Json& launch : bundle.launches()) {
            const pid_t pid = launch.value("pid", 0);
            std::error_code ec;
            if (pid > 0 && fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec) == bundle.executable())
                ::kill(pid, SIGKILL);
        }
    }
};

class ReturnLinksDesktopTest : public fixtures::AppModelFixture {
protected:
    void SetUp() override {
        env = xdgEnvironment(home);
        program = idleProgram(home, "Veltrane");
        writeEntry(home.paths().dataHome / "applications", "other.desktop", idleProgram(home, "other").string());
        claude.emplace(ClaudeAppBundle::create(home.paths().userApplications()));
        ::setenv("AMBERVALE_STUB_SINGLE_INSTANCE", "1", 1);
        ::setenv("AMBERVALE_STUB_LIFETIME", "60", 1);
        desktop = std::make_shared<TestPlatform>(currentEnvironment());
        makeDefault(env, "other.desktop", "claude");
        makeDefault(env, "other.desktop", "msauth.com.anthropic.claudefordesktop");
    }
    void TearDown() override {
        ::unsetenv("AMBERVALE_STUB_SINGLE_INSTANCE");
        ::unsetenv("AMBERVALE_STUB_LIFETIME");
    }

    void addAccount(const std::string& name) { ASSERT_TRUE(addDesktopAccount(name, claude->path())); }
    std::string dataDir(const std::string& name) const {
        return makeAccount(name, claude->path(), false).desktop->dataDir;
    }

    std::unique_ptr<AppModel> model(bool start) {
        AppModel::Services s = services();
        s.schemes = std::make_shared<platform::XdgSchemeHandlers>(env);
        s.applicationPath = program.string();
        s.desktop = std::shared_ptr<const platform::DesktopPlatform>(desktop, &desktop->real);
        s.processTree = std::make_shared<platform::ProcProcessTree>();
        s.processList = nullptr; // the real process listing
        return std::make_unique<AppModel>(start, Composition::withSystemDefaults(std::move(s)));
    }
    // Runs the background work and what it hands back until nothing is left.
    void settle() {
        for (int round = 0; round < 20; ++round) {
            QCoreApplication::sendPostedEvents();
            if (scheduler->runBackground() == 0)
                break;
        }
    }

    Environment env;
    fs::path program;
    std::optional<ClaudeAppBundle> claude;
    std::shared_ptr<TestPlatform> desktop;
};

TEST_F(ReturnLinksDesktopTest, TwoAccountsTakeTheSchemesAndTheEndOfTheRunGivesThemBack) {
    {
        auto one = model(true);
        settle();
        ASSERT_EQ(one->returnLinks().accounts().size(), 1u) << "the default account alone";
        EXPECT_EQ(queryDefault(env, "claude"), "other.desktop") << "one account with a desktop side takes nothing";
        one->returnLinks().setOn(false);
        one->returnLinks().setOn(true);
        settle();
        EXPECT_EQ(queryDefault(env, "claude"), "other.desktop") << "the switch alone changes only the setting";
        one->endRun();
    }
    addAccount("work");
    auto two = model(true);
    settle();
    EXPECT_EQ(queryDefault(env, "claude"), LinkSchemes::entryID);
    EXPECT_EQ(queryDefault(env, "msauth.com.anthropic.claudefordesktop"), LinkSchemes::entryID);

    two->returnLinks().setOn(false);
    EXPECT_EQ(queryDefault(env, "claude"), "other.desktop");
    EXPECT_EQ(defaults->boolean("returnLinks").valueOr(true), false);
    two->returnLinks().setOn(true);
    settle();
    EXPECT_EQ(queryDefault(env, "claude"), LinkSchemes::entryID);

    two->endRun();
    EXPECT_EQ(queryDefault(env, "claude"), "other.desktop");
    EXPECT_EQ(queryDefault(env, "msauth.com.anthropic.claudefordesktop"), "other.desktop");
}

TEST_F(ReturnLinksDesktopTest, AStartWithTheSwitchOffGivesBackWhatAKilledCopyHeld) {
    addAccount("work");
    {
        // A copy that held the schemes and was killed: nothing gave them back.
        LinkSchemes killed({.handlers = std::make_shared<platform::XdgSchemeHandlers>(env),
                            .defaults = defaults,
                            .executable = program.string(),
                            .claudeEntry = {}});
        killed.take(killed.ticket());
        ASSERT_EQ(queryDefault(env, "claude"), LinkSchemes::entryID);
    }
    ASSERT_TRUE(defaults->set("returnLinks", false).ok());
    auto next = model(true);
    settle();
    EXPECT_FALSE(next->returnLinks().on());
    EXPECT_EQ(queryDefault(env, "claude"), "other.desktop");
    EXPECT_EQ(queryDefault(env, "msauth.com.anthropic.claudefordesktop"), "other.desktop");
}

TEST_F(ReturnLinksDesktopTest, ALinkReachesTheRunningClaudeOfTheAccountLastInFront) {
    addAccount("work");
    addAccount("home");
    Started started{*claude};
    const pid_t work = claude->start({"--user-data-dir=" + dataDir("work")});
    started.pids.push_back(work);
    started.pids.push_back(claude->start({"--user-data-dir=" + dataDir("home")}));
    ASSERT_TRUE(waitUntil([&] { return claude->launches().size() == 2; }, 10s));

    auto m = model(false);
    // Other tests on this machine may run Claude desktop fixtures of their own: only these two count.
    ASSERT_TRUE(waitUntil(
        [&] {
            refresh(*m);
            return std::count_if(m->instances().begin(), m->instances().end(), [](const auto& instance) {
                       return instance.profileID == "work" || instance.profileID == "home";
                   }) == 2;
        },
        10s));
    m->returnLinks().applicationActivated(work);
    settle();
    ASSERT_EQ(m->returnLinks().front(), std::optional<std::string>("work"));

    const std::string link = "CLAUDE://auth/callback?code=secret-code&state=s1";
    ASSERT_TRUE(m->returnLinks().handle(QUrl(QString::fromStdString(link), QUrl::StrictMode)));
    settle();
    ASSERT_TRUE(waitUntil([&] { return claude->launches().size() == 3; }, 10s));
    const Json handed = claude->launches().back();
    EXPECT_EQ(handed.value("handedOver", false), true) << handed.dump();
    const auto args = handed.at("args").get<std::vector<std::string>>();
    EXPECT_EQ(args, (std::vector<std::string>{"--user-data-dir=" + dataDir("work"),
                                              "claude://auth/callback?code=secret-code&state=s1"}));
    EXPECT_TRUE(notifier->posted.empty());
    EXPECT_EQ(m->lastError(), std::nullopt);

    // The next link comes as another start hands it over on the instance socket.
    auto folder = instanceFolder();
    ASSERT_TRUE(folder.ok());
    auto lock = InstanceLock::tryTake(*folder);
    ASSERT_TRUE(lock);
    Application application(*m);
    ASSERT_TRUE(application.serve(*lock).ok());
    const std::string second = "msauth.com.anthropic.claudefordesktop://auth?code=another";
    auto handedOver = std::async(std::launch::async, [&] {
        return sendInstanceRequest(lock->socketPath(), {.kind = InstanceRequest::Kind::open, .urls = {second}},
                                   std::chrono::milliseconds(5000))
            .ok();
    });
    ASSERT_TRUE(waitUntil(
        [&] {
            QCoreApplication::processEvents();
            return handedOver.wait_for(0s) == std::future_status::ready;
        },
        10s));
    EXPECT_TRUE(handedOver.get());
    settle();
    ASSERT_TRUE(waitUntil([&] { return claude->launches().size() == 4; }, 10s));
    EXPECT_EQ(claude->launches().back().at("args").back(), second);
    EXPECT_EQ(claude->launches().back().at("args").front(), "--user-data-dir=" + dataDir("work"));
}

} // namespace
