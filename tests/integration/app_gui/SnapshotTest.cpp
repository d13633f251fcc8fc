// `Veltrane --snapshot DIR` on fixture homes, without a display: the usage line, then the screens
// written in order at their sizes, one "wrote" line each, and the four tray-icon strips with their
// pixel sizes; exit status 0; nothing started (no instance socket, no service socket, no registry
// entry) and nothing written outside the folder but the messaging configuration and the usage
// cache. Also the folder's argument (the first of two, none), no accounts, a link planted at a file
// name, and a running copy beside the run.

#include "core/common/FileIO.h"
#include "core/common/Json.h"
#include "core/common/Text.h"
#include "core/profiles/ProfileRegistry.h"
#include "support/DesktopTestSupport.h"
#include "support/Fixtures.h"
#include "support/PluginLab.h"
#include "support/Spawn.h"
#include "support/TempHome.h"
#include "support/Wait.h"

#include <gtest/gtest.h>

#include <QImage>

#include <algorithm>
#include <array>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using namespace ambervale;
using ambervale::testing::TempHome;
namespace fs = std::filesystem;

namespace {

// Runs a command line and returns its standard output and exit status.
std::pair<std::string, int> run(const std::string& command) {
    std::string output;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe)
        return {"", -1};
    std::array<char, 4096> buffer{};
    while (std::size_t n = std::fread(buffer.data(), 1, buffer.size(), pipe))
        output.append(buffer.data(), n);
    const int status = ::pclose(pipe);
    return {output, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

std::string shellWord(const std::string& text) {
    std::string out = "'";
    for (char c : text)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

} // namespace

TEST(Snapshot, WritesTheMenuRendersAndTheTrayIconStrips) {
    TempHome home;
    ambervale::testing::ClaudeCodeAccount(home.path() / ".claude-alice").signedIn("alice@example.com");
    home.write(".config/pellmoor/profiles.json", R"({"profiles":[{"name":"alice","code":{"configDir":")" +
                                                     (home.path() / ".claude-alice").string() + R"("}}]})");
    std::string environment = "env -i PATH=/usr/bin:/bin";
    for (const auto& [key, value] : home.environment())
        environment += " " + key + "=" + shellWord(value);
    // The renders show which Claude desktops run, read from the process list: in a pid namespace of its
    // own the program sees none of the stubs other tests run beside this one.
    const bool ownProcesses = run("unshare --pid --fork --mount-proc true 2>/dev/null").second == 0;
    const std::string isolated = ownProcesses ? "unshare --pid --fork --mount-proc " : "";
    // A relative folder with missing parents, under the home as working folder.
    const auto [output, status] = run("cd " + shellWord(home.path().string()) + " && " + isolated + environment + " " +
                                      shellWord(AMBERVALE_VELTRANE_BIN) + " --snapshot shots/a/b 2>/dev/null");
    ASSERT_EQ(status, 0) << output;
    // One "wrote" line per file, in the render table's order.
    const fs::path folder = home.path() / "shots" / "a" / "b";
    std::string expected;
    for (const char* name : {"menu",
                             "settings-general",
                             "settings-messages",
                             "settings-advanced",
                             "settings-about",
                             "accounts",
                             "accounts-last",
                             "sessions",
                             "main",
                             "new-profile",
                             "welcome",
                             "messages",
                             "doctor",
                             "usage",
                             "move-session",
                             "plugins",
                             "plugins-table",
                             "plugins-ask",
                             "cleanup",
                             "menu-update",
                             "menu-update-ready"})
        if (fs::exists(folder / (std::string(name) + ".png")))
            expected += "wrote shots/a/b/" + std::string(name) + ".png\n";
    // Before them, the line of the usage scan the renders show: the account has no transcripts.
    const std::string scanned = "usage scan: ";
    ASSERT_TRUE(output.starts_with(scanned)) << output;
    const std::size_t lineEnd = output.find('\n');
    ASSERT_NE(lineEnd, std::string::npos);
    const std::string line = output.substr(0, lineEnd);
    EXPECT_TRUE(line.ends_with(" s, 0 replies")) << line;
    EXPECT_NE(line.find('.'), std::string::npos) << "seconds with a point and one decimal: " << line;
    EXPECT_EQ(output.substr(lineEnd + 1), expected);
    struct Fixed {
        const char* name;
        int width, height; // 0: the view's own
    } fixed[] = {{"settings-general", 620, 860},
                 {"settings-messages", 620, 620},
                 {"settings-advanced", 620, 760},
                 {"settings-about", 620, 500},
                 {"messages", 520, 560},
                 {"welcome", 520, 0},
                 {"accounts", 780, 520},
                 {"accounts-last", 780, 520},
                 {"sessions", 780, 760},
                 {"new-profile", 480, 0},
                 {"usage", 640, 900},
                 {"cleanup", 560, 700},
                 {"move-session", 540, 760},
                 {"plugins", 940, 640},
                 {"plugins-table", 760, 460}};
    for (const auto& f : fixed) {
        SCOPED_TRACE(f.name);
        QImage image(QString::fromStdString((folder / (std::string(f.name) + ".png")).string()));
        ASSERT_FALSE(image.isNull());
        EXPECT_EQ(image.width(), f.width);
        if (f.height)
            EXPECT_EQ(image.height(), f.height);
        else
            EXPECT_GT(image.height(), 300);
    }

    for (const char* name : {"menu", "menu-update", "menu-update-ready"}) {
        SCOPED_TRACE(name);
        QImage image(QString::fromStdString((folder / (std::string(name) + ".png")).string()));
        ASSERT_FALSE(image.isNull());
        EXPECT_EQ(image.width(), 340) << "the panel is 340 points wide, at one pixel per point";
        EXPECT_GT(image.height(), 150);
    }
    const QImage main(QString::fromStdString((folder / "main.png").string()));
    EXPECT_EQ(main.size(), QSize(980, 660)) << "the main window in its fixed frame";
    const QImage offered(QString::fromStdString((folder / "menu-update.png").string()));
    const QImage ready(QString::fromStdString((folder / "menu-update-ready.png").string()));
    EXPECT_EQ(offered.height(), ready.height()) << "the same accounts, once offered and once ready";

    // No Claude desktop runs here: the icon has no dots, 18 points wide, and each strip is
    // (18 + 16) x 8 by 192 pixels.
    for (const char* name : {"menubar-light", "menubar-dark", "menubar-update-light", "menubar-update-dark"}) {
        SCOPED_TRACE(name);
        QImage image(QString::fromStdString((folder / (std::string(name) + ".png")).string()));
        ASSERT_FALSE(image.isNull());
        EXPECT_EQ(image.width(), (18 + 16) * 8);
        EXPECT_EQ(image.height(), 192);
    }
    const QImage light(QString::fromStdString((folder / "menubar-light.png").string()));
    const QImage dark(QString::fromStdString((folder / "menubar-dark.png").string()));
    EXPECT_EQ(light.pixel(2, 2), qRgb(237, 237, 237)) << "white level 0.93";
    EXPECT_EQ(dark.pixel(2, 2), qRgb(41, 41, 41)) << "white level 0.16";

    // Snapshot mode starts nothing.
    EXPECT_FALSE(fs::exists(home.path() / "run" / "Veltrane" / "instance.sock"));
    EXPECT_TRUE(fs::is_empty(home.path() / ".claude-alice" / "sessions") ||
                !fs::exists(home.path() / ".claude-alice" / "sessions"));
}

// The render mode over a fixture home with the real peers around it: the default account signed in
// with transcripts, Code-tab records and a live fake Claude Code session; "work" with both parts, its
// Claude desktop (the bundle fixture) running; plugins the real Claude Code installed from a local
// marketplace; a paired computer; a fake gh (signed in) and pellmoor on PATH. Veltrane runs in a pid
// namespace of its own when the machine allows one, with the stub and the peer started inside it,
// so it sees them and none of the processes other tests run.
namespace {

using ambervale::Json;

// The renders in their order, with their fixed frames (0: the view's own).
struct Expected {
    const char* name;
    int width, height;
};
constexpr Expected table[] = {
    {"menu", 0, 0},
    {"settings-general", 620, 860},
    {"settings-messages", 620, 620},
    {"settings-advanced", 620, 760},
    {"settings-about", 620, 500},
    {"accounts", 780, 520},
    {"accounts-last", 780, 520},
    {"sessions", 780, 760},
    {"main", 980, 660},
    {"new-profile", 0, 0},
    {"welcome", 0, 0},
    {"messages", 0, 0},
    {"doctor", 560, 520},
    {"usage", 640, 900},
    {"move-session", 0, 760},
    {"plugins", 940, 640},
    {"plugins-table", 760, 460},
    {"plugins-ask", 0, 0},
    {"cleanup", 0, 700},
    {"menu-update", 0, 0},
    {"menu-update-ready", 0, 0},
};
constexpr const char* menuBarFiles[] = {"menubar-light", "menubar-dark", "menubar-update-light", "menubar-update-dark"};

std::string assistantLine(const std::string& session, const std::string& id, int output) {
    return Json{{"type", "assistant"},
                {"timestamp", "2026-12-27T10:00:00.000Z"},
                {"sessionId", session},
                {"requestId", "req_" + id},
                {"cwd", "/home/u/app"},
                {"message",
                 {{"id", "msg_" + id},
                  {"model", "claude-sonnet-4-5-20250929"},
                  {"usage", {{"input_tokens", 10}, {"output_tokens", output}}}}}}
        .dump();
}

class RenderHome {
public:
    // `accounts` false: an empty home, nothing but the programs on PATH.
    explicit RenderHome(bool accounts = true) {
        ambervale::testing::writeScript(bin / "gh", "exit 0\n"); // installed and signed in
        ambervale::testing::writeScript(bin / "pellmoor", "exit 0\n");
        fs::create_directories(outside);
        if (accounts)
            fill();
    }

    const fs::path& path() const { return home.path(); }
    // The locale the program runs in.
    std::string locale = "C.UTF-8";

    // Veltrane with `arguments`, started from `cwd` inside the namespace (when there is one) beside
    // work's running Claude desktop and the live peer; the home listed right before and after.
    std::pair<std::string, int> snapshot(const std::string& arguments, const fs::path& cwd, bool isolated = true) {
        std::string environment = "env -i";
        for (auto [key, value] : home.environment()) {
            if (key == "PATH")
                value = bin.string() + ":/usr/bin:/bin";
            if (key.starts_with("CLAUDE") || key == "DISPLAY" || key == "WAYLAND_DISPLAY" || key.starts_with("LC_") ||
                key == "LANG")
                continue;
            environment += " " + key + "=" + shellWord(value);
        }
        environment += " LANG=" + shellWord(locale);
        std::string script = "cd " + shellWord(cwd.string()) + "\n";
        if (!stub.empty())
            script += shellWord(stub) + " " + shellWord("--user-data-dir=" + dataDir) + " >/dev/null 2>&1 &\n";
        if (!peerSessions.empty()) {
            script += "sleep 300 | " + shellWord(AMBERVALE_FAKE_CLAUDE_PEER_BIN) + " --sessions-dir " +
                      shellWord(peerSessions) + " --socket " + shellWord(peerSocket) +
                      " --name worker >/dev/null 2>&1 &\n";
            script += "for i in $(seq 100); do ls " + shellWord(peerSessions) +
                      "/*.json >/dev/null 2>&1 && break; sleep 0.1; done\n";
        }
        if (!stub.empty())
            script += "for i in $(seq 100); do [ -s " + shellWord(stubLog) + " ] && break; sleep 0.1; done\n";
        script += listing("before") + environment + " " + shellWord(AMBERVALE_VELTRANE_BIN) + " " + arguments + " 2>" +
                  shellWord((outside / "stderr").string()) + "\nstatus=$?\n" + listing("after") + "exit $status\n";
        ambervale::testing::spit(outside / "script.sh", script);
        const bool ownProcesses = isolated && run("unshare --pid --fork --mount-proc true 2>/dev/null").second == 0;
        return run((ownProcesses ? "unshare --pid --fork --mount-proc " : "") + std::string("bash ") +
                   shellWord((outside / "script.sh").string()));
    }

    // What changed in the home between the listings, but in `folder`: the files added, changed
    // or removed, and the folders added.
    std::set<std::string> changedOutside(const fs::path& folder) const {
        auto lines = [&](const char* name) {
            std::set<std::string> out;
            std::istringstream in(ambervale::testing::slurp(outside / name));
            for (std::string line; std::getline(in, line);)
                if (!within(line, folder) && !within(line, outside))
                    out.insert(line);
            return out;
        };
        const auto before = lines("listing-before"), after = lines("listing-after");
        std::set<std::string> changed;
        for (const auto& line : after)
            if (!before.contains(line))
                changed.insert(line.substr(0, line.find('\t')));
        for (const auto& line : before)
            if (!after.contains(line))
                changed.insert(line.substr(0, line.find('\t')));
        return changed;
    }

    std::string stderrText() const { return ambervale::testing::slurp(outside / "stderr"); }

    TempHome home;
    const fs::path bin = home.path() / "bin";
    // The script and its listings, left out of the listings.
    const fs::path outside = home.path() / "test-run";
    std::string dataDir, stub, stubLog, peerSessions, peerSocket;

private:
    static bool within(const std::string& line, const fs::path& folder) {
        return line.starts_with(folder.string() + "/") || line.starts_with(folder.string() + "\t") ||
               line == folder.string();
    }

    std::string listing(const char* name) const {
        // Files with their size and time, folders by name.
        return "find " + shellWord(home.path().string()) + " \\( -type f -o -type l \\) -printf '%p\\t%s %T@\\n' -o " +
               "-type d -printf '%p\\n' | sort > " + shellWord((outside / ("listing-" + std::string(name))).string()) +
               "\n";
    }

    void fill() {
        namespace t = ambervale::testing;
        const fs::path defaultDir = home.path() / ".claude";
        t::ClaudeCodeAccount(defaultDir)
            .accountFile({{"oauthAccount",
                           {{"emailAddress", "ana@example.com"},
                            {"organizationName", "Personal"},
                            {"accountUuid", "00000000-0000-4000-8000-000000000002"}}}},
                         home.path() / ".claude.json")
            .transcript("-home-u-app", "s-fix",
                        {Json::parse(assistantLine("s-fix", "a1", 120)), Json::parse(assistantLine("s-fix", "a2", 80))})
            .transcript("-home-u-app", "s-docs", {Json::parse(assistantLine("s-docs", "a3", 40))});
        const auto app = t::ClaudeAppBundle::create(home.path() / "Applications", "2.0.0");
        profiles::ClaudeProfile work = t::makeAccount("work", app.path());
        work.desktop->color = "teal";
        fs::create_directories(work.desktop->dataDir);
        t::ClaudeCodeAccount(work.code->configDir)
            .signedIn("ana@work.example", "Work")
            .transcript("-home-u-site", "w-1", {Json::parse(assistantLine("w-1", "b1", 300))})
            .transcript("-home-u-site", "w-2", {Json::parse(assistantLine("w-2", "b2", 30))});
        EXPECT_TRUE(profiles::ProfileRegistry::add(work).ok());
        dataDir = work.desktop->dataDir;
        stub = app.executable().string();
        stubLog = app.launchLog().string();

        // The default account's Code tab: two sessions with their histories, neither running.
        const fs::path records = home.paths().applicationSupport("Claude") / "claude-code-sessions" / "acct" / "org";
        fs::create_directories(records);
        int minutes = 30;
        for (const auto& [id, title] : {std::pair{"s-fix", "Fix the login redirect"}, {"s-docs", "Write the docs"}}) {
            t::spit(records / ("local_" + std::string(id) + ".json"),
                    Json{{"recordKind", "ccd"},
                         {"sessionId", "local_" + std::string(id)},
                         {"cliSessionId", id},
                         {"title", title},
                         {"cwd", "/home/u/app"},
                         {"lastActivityAt", (std::time(nullptr) - 60 * minutes) * 1000LL}}
                        .dump());
            minutes += 90;
        }
        // And one whose history is gone: the cleanup window lists it as broken.
        t::spit(records / "local_s-lost.json", Json{{"recordKind", "ccd"},
                                                    {"sessionId", "local_s-lost"},
                                                    {"cliSessionId", "s-lost"},
                                                    {"title", "Sketch the settings page"},
                                                    {"cwd", "/home/u/app"},
                                                    {"lastActivityAt", (std::time(nullptr) - 2 * 86400) * 1000LL}}
                                                   .dump());

        // Both accounts take part in messaging; the default one has a live session.
        const fs::path sockets = home.paths().runtimeDir / "cc-socks";
        fs::create_directories(sockets);
        fs::permissions(sockets, fs::perms::owner_all, fs::perm_options::replace);
        fs::create_directories(defaultDir / "sessions");
        fs::create_directories(work.code->configDir + "/sessions");
        auto account = [](const fs::path& sessions, const char* label) {
            return Json{{"sessionsDir", sessions.string()},
                        {"label", label},
                        {"allowedSessions", Json::array({"worker"})},
                        {"enabled", true}};
        };
        home.write(".config/Veltrane/config.json",
                   Json{{"socketDir", sockets.string()},
                        {"accounts", Json::array({account(defaultDir / "sessions", "default"),
                                                  account(fs::path(work.code->configDir) / "sessions", "work")})}}
                       .dump(2));
        peerSessions = (defaultDir / "sessions").string();
        peerSocket = (sockets / "worker.sock").string();

        // A computer paired before.
        home.write(".config/Veltrane/paired-macs.json",
                   R"([{"pairID":"pair-1","peerID":"peer-1","peerName":"Studio Workstation",)"
                   R"("allowPeerToBring":false,"pairedAt":"2026-12-20T09:30:00Z"}])");

        // Plugins: a local marketplace, one plugin in each account, installed by the real Claude Code.
        if (!t::ClaudePluginCLI::available()) {
            ADD_FAILURE() << "the pinned Claude Code is not installed (tools/setup.sh)";
            return;
        }
        t::PluginLab lab(home.path() / "lab");
        t::ClaudePluginCLI cli(home.path());
        cli.must({"marketplace", "add", lab.folder().string()});
        cli.must({"install", lab.id("notes")});
        cli.must({"install", lab.id("runner")}); // runs code: copying it to work is asked first
        cli.must({"marketplace", "add", lab.folder().string()}, work.code->configDir);
        cli.must({"install", lab.id("docs")}, work.code->configDir);
    }
};

QImage png(const fs::path& file) {
    return QImage(QString::fromStdString(file.string()));
}

} // namespace

TEST(Snapshot, RendersEveryScreenOfAFixtureHomeAtItsSizes) {
    RenderHome home;
    const fs::path folder = home.path() / "renders";
    const auto [output, status] = home.snapshot("--snapshot " + shellWord(folder.string()), home.path());
    EXPECT_EQ(status, 0) << home.stderrText();

    // The usage line first, then one "wrote" line per render in the table's order, the path as joined.
    std::istringstream lines(output);
    std::vector<std::string> wrote;
    for (std::string line; std::getline(lines, line);)
        wrote.push_back(line);
    ASSERT_FALSE(wrote.empty());
    const std::string usage = wrote.front();
    EXPECT_TRUE(std::regex_match(usage, std::regex(R"(usage scan: [0-9]+\.[0-9] s, 5 replies)"))) << output;
    wrote.erase(wrote.begin());
    std::vector<std::string> expected;
    for (const Expected& e : table)
        expected.push_back("wrote " + (folder / (std::string(e.name) + ".png")).string());
    EXPECT_EQ(wrote, expected) << output;

    // 25 files, nothing else (no temporary file left behind).
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 25);
    for (const Expected& e : table) {
        SCOPED_TRACE(e.name);
        const QImage image = png(folder / (std::string(e.name) + ".png"));
        ASSERT_FALSE(image.isNull());
        if (e.width)
            EXPECT_EQ(image.width(), e.width);
        else
            EXPECT_GT(image.width(), 0);
        if (e.height)
            EXPECT_EQ(image.height(), e.height);
        else
            EXPECT_GT(image.height(), 0);
    }
    // Work's Claude desktop runs: one dot, so the icon is 27 points wide and each strip
    // (27 + 16) x 8 by 192 pixels, with the grey of its appearance in the corners.
    for (const char* name : menuBarFiles) {
        SCOPED_TRACE(name);
        const QImage image = png(folder / (std::string(name) + ".png"));
        ASSERT_EQ(image.size(), QSize(344, 192));
        const QRgb grey = std::string(name).ends_with("light") ? qRgb(237, 237, 237) : qRgb(41, 41, 41);
        for (const QPoint corner : {QPoint(0, 0), QPoint(343, 0), QPoint(0, 191), QPoint(343, 191)})
            EXPECT_EQ(image.pixel(corner), grey);
    }
    EXPECT_NE(png(folder / "menubar-light.png"), png(folder / "menubar-update-light.png")) << "the update badge";

    // Nothing written outside the folder but the messaging configuration and the usage cache (and
    // the private scratch folder of session transfers every start makes in the temporary folder).
    std::set<std::string> allowed{(home.home.paths().configHome / "Veltrane" / "config.json").string(),
                                  (home.home.paths().tempDir / "Veltrane-transfers").string(),
                                  (home.home.paths().cacheHome / "Veltrane").string(),
                                  (home.home.paths().cacheHome / "Veltrane" / "usage.json").string()};
    std::set<std::string> unexpected;
    for (const auto& changed : home.changedOutside(folder))
        if (!allowed.contains(changed))
            unexpected.insert(changed);
    EXPECT_TRUE(unexpected.empty()) << ::testing::PrintToString(unexpected);
}

namespace {

// A normal start of Veltrane in the home, with a display (offscreen) and `arguments`; its standard
// error goes to `errors`.
pid_t startVeltrane(const TempHome& home, const std::vector<std::string>& arguments, const fs::path& errors) {
    Environment env = home.environment();
    env["PATH"] = (home.path() / "bin").string() + ":/usr/bin:/bin";
    env.erase("DISPLAY");
    env["WAYLAND_DISPLAY"] = "test-display";
    env["QT_QPA_PLATFORM"] = "offscreen";
    return ambervale::testing::spawnProgram(AMBERVALE_VELTRANE_BIN, arguments, env, errors);
}

fs::path instanceSocket(const TempHome& home) {
    return home.paths().runtimeDir / "Veltrane" / "instance.sock";
}

// Stops a normal start with SIGTERM; its exit status, or -1 when it had to be killed.
int stop(pid_t pid) {
    ::kill(pid, SIGTERM);
    int status = 0;
    if (!ambervale::testing::waitUntil([&] { return ::waitpid(pid, &status, WNOHANG) == pid; },
                                       std::chrono::seconds(30))) {
        ambervale::testing::killAndReap(pid);
        return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::vector<std::string> wroteNames(const std::string& output) {
    std::vector<std::string> names;
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);)
        if (line.starts_with("wrote "))
            names.push_back(fs::path(line.substr(6)).stem().string());
    return names;
}

} // namespace

TEST(Snapshot, TheFirstSnapshotArgumentNamesTheFolderEvenAnOptionAndAFolderOfNoneIsANormalStart) {
    RenderHome home(false);
    // Two: the first decides, and what follows it is the folder even when it looks like an option.
    auto [output, status] = home.snapshot("--snapshot -x --snapshot other", home.path());
    EXPECT_EQ(status, 0) << home.stderrText();
    EXPECT_NE(output.find("wrote -x/menu.png\n"), std::string::npos) << output;
    EXPECT_TRUE(fs::exists(home.path() / "-x" / "doctor.png"));
    EXPECT_FALSE(fs::exists(home.path() / "other"));

    // Last: no folder, so the program starts as always, with its instance socket, until stopped.
    const fs::path errors = home.path() / "normal-start.err";
    const pid_t pid = startVeltrane(home.home, {"--snapshot"}, errors);
    ASSERT_GT(pid, 0);
    const bool listening =
        ambervale::testing::waitUntil([&] { return fs::exists(instanceSocket(home.home)); }, std::chrono::seconds(30));
    EXPECT_TRUE(listening) << ambervale::testing::slurp(errors);
    EXPECT_EQ(stop(pid), 0);
}

TEST(Snapshot, WithNoAccountsTheUsageLineCountsNothing) {
    RenderHome home(false);
    home.locale = "de_DE.UTF-8"; // a decimal comma, which the usage line does not take
    const fs::path folder = home.path() / "empty";
    const auto [output, status] = home.snapshot("--snapshot empty", home.path());
    EXPECT_EQ(status, 0) << home.stderrText();
    const std::string line = output.substr(0, output.find('\n'));
    EXPECT_TRUE(std::regex_match(line, std::regex(R"(usage scan: [0-9]+\.[0-9] s, 0 replies)"))) << output;
    const auto names = wroteNames(output);
    EXPECT_EQ(std::count(names.begin(), names.end(), "accounts-last"), 1) << "built like accounts";
    EXPECT_EQ(png(folder / "accounts-last.png").size(), png(folder / "accounts.png").size());
    // No question to ask: the plugins question is an empty view, with nothing to draw, so the
    // render is skipped without a file and without a line; every other screen is written.
    EXPECT_EQ(std::count(names.begin(), names.end(), "plugins-ask"), 0);
    EXPECT_FALSE(fs::exists(folder / "plugins-ask.png"));
    EXPECT_EQ(names.size(), 20u) << output;
}

TEST(Snapshot, ALinkPlantedAtAFileNameIsReplacedAndItsTargetKept) {
    RenderHome home(false);
    const fs::path folder = home.path() / "shots";
    fs::create_directories(folder);
    const fs::path target = home.path() / "precious.txt";
    ambervale::testing::spit(target, "keep me");
    fs::create_symlink(target, folder / "menu.png");
    fs::create_symlink(target, folder / "menubar-light.png");
    const auto [output, status] = home.snapshot("--snapshot shots", home.path());
    EXPECT_EQ(status, 0) << home.stderrText();
    EXPECT_EQ(ambervale::testing::slurp(target), "keep me");
    for (const char* name : {"menu.png", "menubar-light.png"}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(fs::is_symlink(folder / name));
        EXPECT_FALSE(png(folder / name).isNull());
    }
    EXPECT_NE(output.find("wrote shots/menu.png\n"), std::string::npos) << output;
}

TEST(Snapshot, ARunningVeltraneBesideItIsNeitherAskedNorStopped) {
    RenderHome home(false);
    const fs::path errors = home.path() / "running.err";
    const pid_t running = startVeltrane(home.home, {}, errors);
    ASSERT_GT(running, 0);
    ASSERT_TRUE(
        ambervale::testing::waitUntil([&] { return fs::exists(instanceSocket(home.home)); }, std::chrono::seconds(30)))
        << ambervale::testing::slurp(errors);

    // Without a namespace of its own, so that it could see (and stop) the running copy.
    const fs::path folder = home.path() / "beside";
    const auto [output, status] = home.snapshot("--snapshot beside", home.path(), false);
    EXPECT_EQ(status, 0) << home.stderrText();
    EXPECT_EQ(wroteNames(output).size(),
              std::size_t(std::distance(fs::directory_iterator(folder), fs::directory_iterator())) - 4)
        << "every screen besides the four tray-icon strips";
    int waited = 0;
    EXPECT_EQ(::waitpid(running, &waited, WNOHANG), 0) << "the running copy still runs";
    EXPECT_TRUE(fs::exists(instanceSocket(home.home)));
    const std::string heard = ambervale::testing::slurp(errors);
    EXPECT_EQ(heard.find("another"), std::string::npos) << heard;
    EXPECT_EQ(stop(running), 0);
}
