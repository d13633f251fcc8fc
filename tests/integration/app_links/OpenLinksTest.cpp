// The model opens pages, files and mail links through the real opener and the real xdg-open, which
// hands a mail link to the desktop entry the user chose for "mailto"; a failure never repeats the
// link, which may carry an invite's secret.

#include "LinksTestSupport.h"

#include "app/model/AppModel.h"
#include "app/shell/Composition.h"
#include "core/common/Log.h"
#include "support/AppModelFixture.h"
#include "support/DesktopTestSupport.h"
#include "support/Wait.h"

#include <QCoreApplication>

#include <string>
#include <vector>

#include <gtest/gtest.h>

using namespace ambervale;
using namespace ambervale::app;
using namespace ambervale::testing;
namespace fs = std::filesystem;

namespace {

class OpenLinksTest : public fixtures::AppModelFixture {
protected:
    void SetUp() override {
        env = xdgEnvironment(home);
        // xdg-open asks the desktop entries only inside a graphical session; none is reached here.
        env["DISPLAY"] = ":98";
        record = home.path() / "mail-args";
        // The recording mail program: its arguments, one a line, written whole.
        const fs::path mailer = home.path() / "bin" / "mailer";
        writeScript(mailer, "printf '%s\\n' \"$@\" > \"" + record.string() + ".tmp\" && mv \"" + record.string() +
                                ".tmp\" \"" + record.string() + "\"\n");
        writeEntry(home.paths().dataHome / "applications", "mailer.desktop", mailer.string(),
                   "x-scheme-handler/mailto;");
        makeDefault(env, "mailer.desktop", "mailto");
    }

    // Opens through the real opener, or through the recording one.
    std::unique_ptr<AppModel> model(const Environment& opening, bool recording = false) {
        desktop = std::make_shared<TestPlatform>(opening);
        AppModel::Services s = services();
        s.desktop =
            std::shared_ptr<const platform::DesktopPlatform>(desktop, recording ? &desktop->recording : &desktop->real);
        return std::make_unique<AppModel>(false, Composition::withSystemDefaults(std::move(s)));
    }
    void settle() {
        for (int round = 0; round < 20; ++round) {
            QCoreApplication::sendPostedEvents();
            if (scheduler->runBackground() == 0)
                break;
        }
    }

    Environment env;
    fs::path record;
    std::shared_ptr<TestPlatform> desktop;
};

const std::string inviteMail = "mailto:ana@example.com?subject=Pair%20with%20me&body=ambervale%3A%2F%2Fjoin%2Fs3cr3t";

} // namespace

TEST_F(OpenLinksTest, AMailLinkReachesTheMailProgramAsItIs) {
    auto m = model(env);
    m->open(inviteMail);
    settle();
    ASSERT_TRUE(waitUntil([&] { return fs::exists(record); }, std::chrono::seconds(20)))
        << "xdg-open gave the link to no program";
    EXPECT_EQ(slurp(record), inviteMail + "\n");
    EXPECT_EQ(m->lastError(), std::nullopt);
}

TEST_F(OpenLinksTest, AFailureNamesNeitherTheLinkNorTheFile) {
    Environment bare = env;
    bare["PATH"] = (home.path() / "empty").string(); // no xdg-open
    auto m = model(bare);
    m->open(inviteMail);
    settle();
    ASSERT_TRUE(m->lastError());
    EXPECT_EQ(*m->lastError(), "Could not open the link: No program to open links was found (xdg-open is missing).");
    EXPECT_EQ(m->lastError()->find("s3cr3t"), std::string::npos);

    const std::string gone = (home.path() / "reports" / "usage-s3cr3t.csv").string();
    m->open(gone);
    settle();
    EXPECT_EQ(m->lastError(), "That file is not there any more.");
    EXPECT_FALSE(fs::exists(record)) << "nothing was opened";
}

TEST_F(OpenLinksTest, AnOpenThatThrowsIsReportedWithoutTheLinkOrTheFile) {
    std::vector<std::string> logged;
    log::setSink([&](log::Level, std::string_view text) { logged.emplace_back(text); });
    struct Restore {
        ~Restore() { log::setSink(nullptr); }
    } restore;
    auto m = model(env, true);
    desktop->recorder.throws = "nothing could start ";
    m->open(inviteMail);
    settle();
    ASSERT_TRUE(m->lastError()) << "the failed open still answers";
    EXPECT_EQ(*m->lastError(), "Something went wrong: nothing could start the link");

    const std::string report = (home.path() / "reports" / "usage-s3cr3t.csv").string();
    m->open(report);
    settle();
    EXPECT_EQ(m->lastError(), "Something went wrong: nothing could start the file");
    EXPECT_EQ(desktop->recorder.requests.size(), 2u);
    ASSERT_FALSE(logged.empty());
    for (const std::string& line : logged)
        EXPECT_EQ(line.find("s3cr3t"), std::string::npos) << line;
}
