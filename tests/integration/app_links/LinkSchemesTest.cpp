// The sign-in schemes moving between this program and the handler they had, under the real
// xdg-mime in a temporary home: taken (the previous handler recorded in the program's settings),
// asked about, given back to that handler (or to Claude desktop's entry when none was recorded),
// and left alone once another program holds them.

#include "LinksTestSupport.h"

#include "app/services/links/LinkSchemes.h"
#include "core/common/Defaults.h"
#include "platform/linux/DesktopEntries.h"

#include <gtest/gtest.h>

using namespace ambervale;
using namespace ambervale::app;
using namespace ambervale::testing;
namespace fs = std::filesystem;

namespace {

constexpr const char* claudeScheme = "claude";
constexpr const char* msauthScheme = "msauth.com.anthropic.claudefordesktop";
// The file name DesktopEntries gives the Claude desktop fixture's entry; the tests compare it with
// what xdg-mime answers.
constexpr const char* claudeEntry = "veltrane-com.anthropic.claudefordesktop.desktop";

// The handlers under test and the direct xdg-mime calls share one environment, so the tests can
// check what LinkSchemes did from outside, by asking xdg-mime itself.
class LinkSchemesTest : public ::testing::Test {
protected:
    // The environment must be ready before the handlers are built from it. The two entries are
    // written without MIME types, so neither handles a scheme until a test names it with
    // makeDefault.
    void SetUp() override {
        env = xdgEnvironment(home);
        handlers = std::make_shared<platform::XdgSchemeHandlers>(env);
        applications = home.paths().dataHome / "applications";
        program = idleProgram(home, "Veltrane");
        writeEntry(applications, "other.desktop", idleProgram(home, "other").string());
        writeEntry(applications, "browser.desktop", idleProgram(home, "browser").string());
        claude.emplace(ClaudeAppBundle::create(home.paths().userApplications()));
    }

    LinkSchemes schemes() {
        return LinkSchemes({.handlers = handlers,
                            .defaults = defaults,
                            .executable = program.string(),
                            .claudeEntry = [this]() -> std::optional<std::string> {
                                // The entry is written when this callback runs, not in SetUp, so
                                // Claude desktop starts out without one. The callback captures the
                                // fixture, which must outlive the LinkSchemes object.
                                platform::DesktopEntries entries(applications);
                                if (!entries.registerApp(claude->path()))
                                    return std::nullopt;
                                // Only the file name is returned, because xdg-mime knows handlers
                                // by their desktop entry id and not by path.
                                return entries.entryPath(claude->path()).filename().string();
                            }});
    }
    // The stored value is an object from scheme to the entry id that held it before; empty when
    // nothing is recorded.
    std::optional<Json> record() const { return defaults->raw(LinkSchemes::previousKey); }

    // Declared first because the initializer of defaults below already asks it for a path, and
    // members are initialized in declaration order.
    TempHome home;
    Environment env;
    std::shared_ptr<platform::XdgSchemeHandlers> handlers;
    std::shared_ptr<Defaults> defaults = std::make_shared<Defaults>(home.paths().defaultsFile());
    fs::path applications;
    fs::path program;
    std::optional<ClaudeAppBundle> claude;
};

// The two schemes start differently, one with a handler and one with none, so a single take and
// give back goes through both outcomes.
TEST_F(LinkSchemesTest, TakenThenGivenBackToThePreviousHandlerOrClaude) {
    makeDefault(env, "other.desktop", claudeScheme);
    ASSERT_EQ(queryDefault(env, claudeScheme), "other.desktop");
    ASSERT_EQ(queryDefault(env, msauthScheme), "") << "no handler for the second scheme yet";

    LinkSchemes links = schemes();
    links.take(links.ticket());
    EXPECT_EQ(queryDefault(env, claudeScheme), LinkSchemes::entryID);
    EXPECT_EQ(queryDefault(env, msauthScheme), LinkSchemes::entryID);
    EXPECT_EQ(handlers->executable(LinkSchemes::entryID), fs::canonical(program).string())
        << "the entry written for this program starts it";
    // Only the scheme that had a handler gets a key. The missing key for the second scheme is what
    // later sends it to Claude desktop's entry.
    EXPECT_EQ(record(), (Json{{claudeScheme, "other.desktop"}}));

    // Taking again changes nothing, and keeps what was recorded.
    links.take(links.ticket());
    // By now the current handler is this program's own entry. Recording that one would lose
    // other.desktop and make giving back return the scheme to this program.
    EXPECT_EQ(record(), (Json{{claudeScheme, "other.desktop"}}));

    links.giveBack();
    EXPECT_EQ(queryDefault(env, claudeScheme), "other.desktop") << "the user's own handler comes back";
    EXPECT_EQ(queryDefault(env, msauthScheme), claudeEntry) << "without a recorded one, Claude desktop's entry";
    EXPECT_EQ(handlers->executable(claudeEntry), fs::canonical(claude->executable()).string());
    EXPECT_FALSE(record());

    // Given back twice: nothing is this program's, nothing moves.
    links.giveBack();
    EXPECT_EQ(queryDefault(env, claudeScheme), "other.desktop");
}

TEST_F(LinkSchemesTest, ASchemeAnotherProgramTookIsLeftAlone) {
    makeDefault(env, "other.desktop", claudeScheme);
    makeDefault(env, "other.desktop", msauthScheme);
    LinkSchemes links = schemes();
    links.take(links.ticket());
    ASSERT_EQ(queryDefault(env, msauthScheme), LinkSchemes::entryID);

    // The change comes between taking and giving back. giveBack has to look at the current handler
    // of each scheme: the first is still this program's and returns to other.desktop, while the
    // second now belongs to browser.desktop and stays there, although other.desktop was recorded
    // for it too.
    makeDefault(env, "browser.desktop", msauthScheme);
    links.giveBack();
    EXPECT_EQ(queryDefault(env, claudeScheme), "other.desktop");
    EXPECT_EQ(queryDefault(env, msauthScheme), "browser.desktop");
    EXPECT_FALSE(record()) << "what was recorded for the scheme taken since no longer applies";
}

TEST_F(LinkSchemesTest, ARecordedHandlerUninstalledSinceFallsBackToClaude) {
    makeDefault(env, "other.desktop", claudeScheme);
    LinkSchemes links = schemes();
    links.take(links.ticket());
    // The record still names other.desktop, but its entry is gone. Restoring it unchecked would
    // leave the scheme with a handler that cannot start, so giveBack falls back as if nothing had
    // been recorded.
    fs::remove(applications / "other.desktop");
    links.giveBack();
    EXPECT_EQ(queryDefault(env, claudeScheme), claudeEntry);
}

TEST_F(LinkSchemesTest, AnInstalledEntryOfThisProgramIsUsedAndAStaleTakeDoesNothing) {
    // The program's own menu entry, installed system-wide, starts this very executable.
    writeEntry(home.path() / "system" / "share" / "applications", "Veltrane.desktop", program.string());
    makeDefault(env, "other.desktop", claudeScheme);
    LinkSchemes links = schemes();

    const auto ticket = links.ticket();
    links.giveBack(); // a quit between asking for a take and running it
    // The ticket was issued before giveBack, which made it stale, so this take does nothing.
    // Without that rule a take still waiting during a quit would claim the schemes again after
    // they were given back.
    links.take(ticket);
    EXPECT_EQ(queryDefault(env, claudeScheme), "other.desktop");

    // A ticket issued after giveBack is valid again, so this take goes through.
    links.take(links.ticket());
    EXPECT_EQ(queryDefault(env, claudeScheme), "Veltrane.desktop");
    EXPECT_FALSE(fs::exists(applications / LinkSchemes::entryID)) << "no entry of its own is written";
    // The installed entry counts as this program's because it starts the same executable, while
    // other.desktop starts a different one.
    EXPECT_TRUE(links.isOurs("Veltrane.desktop"));
    EXPECT_FALSE(links.isOurs("other.desktop"));
}

TEST_F(LinkSchemesTest, EntriesAreFoundByTheProgramTheyStart) {
    // Lies in a subfolder of a system data folder, so the lookup has to search below the
    // applications folder as well as outside the user's own: vendor/web.desktop gets the id
    // vendor-web.desktop.
    writeEntry(home.path() / "system" / "share" / "applications" / "vendor", "web.desktop",
               idleProgram(home, "web").string());
    // A link to the program counts as the program.
    fs::create_symlink(home.path() / "bin" / "web", home.path() / "bin" / "web-link");
    writeEntry(applications, "linked.desktop", (home.path() / "bin" / "web-link").string());
    // The reverse lookup, from a program's path to the id of the entry that starts it.
    EXPECT_EQ(handlers->entryStarting((home.path() / "bin" / "browser").string()), "browser.desktop");
    EXPECT_EQ(handlers->executable("vendor-web.desktop"), fs::canonical(home.path() / "bin" / "web").string())
        << "an id names its subfolder with a dash";
    // The entry names bin/web-link, yet the answer is bin/web, because links are resolved before
    // the path is returned.
    EXPECT_EQ(handlers->executable("linked.desktop"), fs::canonical(home.path() / "bin" / "web").string());
    EXPECT_FALSE(handlers->executable("missing.desktop"));
    EXPECT_FALSE(handlers->executable("../other.desktop")) << "only plain ids";
    // A scheme cannot contain a space, so this yields no handler.
    EXPECT_FALSE(handlers->defaultHandler("no scheme"));
    // An id with leading dashes could be read by xdg-mime as an option instead of an entry, so it
    // has to come back as an error.
    EXPECT_FALSE(handlers->setDefaultHandler(claudeScheme, "--help.desktop").ok());
}

} // namespace
