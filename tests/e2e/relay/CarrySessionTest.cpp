// Two computers, end to end: a local relay and two processes of the relay driver, each in a home of
// its own (A keeps its secrets in gnome-keyring on a private bus, B in the file store), pair with one
// wrong code, list sessions, and B brings a session of the real Claude Code from A with its git
// project and its secrets; the real Claude Code then resumes it in B. Unpairing on B reaches A.

#include "core/common/Json.h"
#include "core/relay/SessionPackage.h"

#include "LocalRelay.h"
#include "support/FileMode.h"
#include "support/RealClaude.h"
#include "support/TempHome.h"
#include "support/Wait.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace ambervale {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::RealClaude;

extern "C" char** environ;

// One home: HOME, the XDG folders and a temporary folder of its own.
struct Home {
    fs::path root;
    explicit Home(const std::string& name) : root(testing::makeTempDir("av-" + name)) {
        for (const char* sub : {".config", ".cache", ".local/state", ".local/share", "tmp"})
            fs::create_directories(root / sub);
    }
    ~Home() {
        std::error_code ec;
        fs::remove_all(root, ec);
    }
    std::map<std::string, std::string> environment() const {
        return {{"HOME", root.string()},
                {"XDG_CONFIG_HOME", (root / ".config").string()},
                {"XDG_CACHE_HOME", (root / ".cache").string()},
                {"XDG_STATE_HOME", (root / ".local/state").string()},
                {"XDG_DATA_HOME", (root / ".local/share").string()},
                {"TMPDIR", (root / "tmp").string()}};
    }
};

// The driver as a child of the test: one JSON command a line in, one JSON answer a line out.
class Driver {
public:
    Driver(const std::vector<std::string>& argv, std::map<std::string, std::string> env) {
        int in[2];
        int out[2];
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0)
            return;
        // Everything else of this process's environment, without its session bus: B has none.
        std::map<std::string, std::string> all;
        for (char** e = environ; *e; ++e) {
            std::string kv(*e);
            auto eq = kv.find('=');
            if (eq != std::string::npos)
                all[kv.substr(0, eq)] = kv.substr(eq + 1);
        }
        all.erase("DBUS_SESSION_BUS_ADDRESS");
        all.erase("AMBERVALE_KEYRING_BUS");
        for (auto& [k, v] : env)
            all[k] = v;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            ::dup2(in[0], 0);
            ::dup2(out[1], 1);
            ::clearenv();
            for (auto& [k, v] : all)
                ::setenv(k.c_str(), v.c_str(), 1);
            std::vector<char*> args;
            for (const auto& a : argv)
                args.push_back(const_cast<char*>(a.c_str()));
            args.push_back(nullptr);
            ::execv(args[0], args.data());
            ::_exit(127);
        }
        ::close(in[0]);
        ::close(out[1]);
        input_ = in[1];
        output_ = out[0];
    }
    ~Driver() {
        if (input_ >= 0)
            ::close(input_);
        if (pid_ > 0) {
            // End of input ends it; a driver that does not end gets SIGKILL.
            for (int i = 0; i < 50 && ::waitpid(pid_, nullptr, WNOHANG) == 0; ++i)
                std::this_thread::sleep_for(100ms);
            ::kill(-pid_, SIGKILL);
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (output_ >= 0)
            ::close(output_);
    }

    // The next line as JSON, or null after `limit`.
    Json line(std::chrono::milliseconds limit = 30s) {
        const auto until = std::chrono::steady_clock::now() + limit;
        while (true) {
            if (auto end = pending_.find('\n'); end != std::string::npos) {
                std::string text = pending_.substr(0, end);
                pending_.erase(0, end + 1);
                auto j = Json::parse(text, nullptr, false);
                if (!j.is_discarded())
                    return j;
                continue;
            }
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                return nullptr;
            pollfd p{output_, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left.count())) <= 0)
                return nullptr;
            char buffer[65536];
            const ssize_t n = ::read(output_, buffer, sizeof buffer);
            if (n <= 0)
                return nullptr;
            pending_.append(buffer, static_cast<std::size_t>(n));
        }
    }
    Json ask(const Json& command) {
        const std::string text = command.dump() + "\n";
        if (::write(input_, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
            return nullptr;
        return line();
    }
    Json state() { return ask(Json{{"do", "state"}}); }
    // Polls the state until `holds` is true of it; the last state either way.
    Json waitFor(const std::function<bool(const Json&)>& holds, std::chrono::seconds limit = 90s) {
        Json s;
        const auto until = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < until) {
            s = state();
            if (s.is_object() && holds(s))
                return s;
            std::this_thread::sleep_for(250ms);
        }
        return s;
    }
    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
    int input_ = -1;
    int output_ = -1;
    std::string pending_;
};

// Runs a command in a folder; its output.
std::string run(const std::vector<std::string>& args, const fs::path& in) {
    std::string command = "cd '" + in.string() + "' &&";
    for (const auto& a : args)
        command += " '" + a + "'";
    command += " 2>&1";
    std::string out;
    if (FILE* p = ::popen(command.c_str(), "r")) {
        char buffer[4096];
        while (std::size_t n = std::fread(buffer, 1, sizeof buffer, p))
            out.append(buffer, n);
        ::pclose(p);
    }
    return out;
}

TEST(CarrySession, BringsALiveClaudeCodeSessionWithItsGitProjectAndSecretsToAnotherHome) {
    localrelay::LocalRelay relay;
    ASSERT_GT(relay.start(), 0);
    Home a("relay-a");
    Home b("relay-b");
    testing::TempHome apiHome; // the fake Messages API's files
    testing::FakeMessagesAPI api(apiHome.path() / "api");
    ASSERT_TRUE(api.running());

    // A's project: a commit, a change, an untracked file and a .env.
    const fs::path project = a.root / "code" / "shop";
    fs::create_directories(project);
    testing::spit(project / "README.md", "# Shop\n");
    run({"git", "init", "-q", "-b", "main"}, project);
    run({"git", "-c", "user.name=Ann", "-c", "user.email=ann@example.com", "add", "README.md"}, project);
    run({"git", "-c", "user.name=Ann", "-c", "user.email=ann@example.com", "commit", "-q", "-m", "first"}, project);
    testing::spit(project / "README.md", "# Shop\n\nNow with prices.\n");
    testing::spit(project / "notes.txt", "untracked notes\n");
    testing::spit(project / ".env", "API_TOKEN=not-a-real-token\n");

    // The real Claude Code keeps a session open in it after one turn.
    testing::RealClaudeOptions options;
    options.home = a.root;
    options.workingDir = project;
    options.name = "shopwork";
    options.baseURL = api.baseURL();
    auto claude = std::make_unique<RealClaude>(options);
    ASSERT_TRUE(claude->waitUntilReady()) << claude->diagnostics();
    ASSERT_TRUE(claude->type("Please add prices"));
    ASSERT_TRUE(testing::waitUntil([&] { return !claude->userTurnsContaining("Please add prices").empty(); }, 60s))
        << claude->diagnostics();
    const std::string sessionID = claude->entry().value("sessionId", "");
    ASSERT_FALSE(sessionID.empty()) << claude->entry().dump();
    const pid_t claudePid = claude->pid();

    // Its Code-tab record in A's Claude desktop data folder.
    const fs::path record = a.root / ".config" / "Claude" / "claude-code-sessions" / "acct" / "org" /
                            "local_0b9d3a6e-5f0c-4c1e-9a57-2f1d8c3e4b5a.json";
    fs::create_directories(record.parent_path());
    testing::spit(record, Json{{"recordKind", "ccd"},
                               {"sessionId", "local_0b9d3a6e-5f0c-4c1e-9a57-2f1d8c3e4b5a"},
                               {"cliSessionId", sessionID},
                               {"title", "Add prices"},
                               {"cwd", project.string()},
                               {"lastActivityAt", 1'800'000'000'000},
                               {"createdAt", 1'800'000'000'000},
                               {"isArchived", false}}
                              .dump());

    auto envFor = [&](const Home& home) {
        auto env = home.environment();
        env["VELTRANE_SUPABASE_URL"] = relay.baseURL();
        env["VELTRANE_SUPABASE_ANON_KEY"] = relay.anonKey();
        env["TERMINAL"] = "/bin/true";
        return env;
    };
    Driver driverA({"/bin/bash", AMBERVALE_WITH_KEYRING, AMBERVALE_RELAY_DRIVER, "--name", "Ann's Computer"},
                   envFor(a));
    Driver driverB({AMBERVALE_RELAY_DRIVER, "--name", "Bob's Computer"}, envFor(b));
    ASSERT_EQ(driverA.line(60s).value("event", ""), "ready");
    ASSERT_EQ(driverB.line(60s).value("event", ""), "ready");

    // Pairing, with one wrong code.
    ASSERT_EQ(driverA.ask({{"do", "invite"}}).value("event", ""), "done");
    auto s = driverA.waitFor([](const Json& j) { return j["invite"]["case"] == "waiting"; });
    ASSERT_EQ(s["invite"]["case"], "waiting") << s.dump();
    const std::string link = s["invite"]["link"];
    ASSERT_EQ(driverB.ask({{"do", "join"}, {"link", link}}).value("ok", false), true);
    s = driverB.waitFor([](const Json& j) { return j["join"]["case"] == "enterCode"; });
    ASSERT_EQ(s["join"]["case"], "enterCode") << s.dump();
    s = driverA.waitFor([](const Json& j) { return j["invite"]["case"] == "askAllow"; });
    ASSERT_EQ(s["invite"]["claimer"], "Bob's Computer") << s.dump();
    driverA.ask({{"do", "allow"}, {"answer", true}});
    s = driverA.waitFor([](const Json& j) { return j["invite"]["case"] == "showCode"; });
    const std::string code = s["invite"]["code"];
    ASSERT_EQ(code.size(), 6u) << s.dump();
    driverB.ask({{"do", "enter"}, {"code", code == "000000" ? "111111" : "000000"}});
    s = driverB.state();
    EXPECT_EQ(s["join"]["triesLeft"], 2) << s.dump();
    driverB.ask({{"do", "enter"}, {"code", code}});
    s = driverB.waitFor([](const Json& j) { return j["paired"].size() == 1; });
    ASSERT_EQ(s["paired"].size(), 1u) << s.dump();
    EXPECT_EQ(s["paired"][0]["peerName"], "Ann's Computer");
    EXPECT_EQ(s["paired"][0]["allowPeerToBring"], false);
    s = driverA.waitFor([](const Json& j) { return j["paired"].size() == 1; });
    ASSERT_EQ(s["paired"].size(), 1u) << s.dump();
    EXPECT_EQ(s["paired"][0]["allowPeerToBring"], false) << "nobody may bring sessions unasked by default";
    const std::string pairID = s["paired"][0]["pairId"];

    // A lets B bring; B lists A's sessions.
    driverA.ask({{"do", "setAllow"}, {"allowed", true}});
    Json listed;
    s = driverB.waitFor([&](const Json& j) {
        driverB.ask({{"do", "refreshRemote"}});
        if (!j["remoteSessions"].contains(pairID))
            return false;
        for (const auto& session : j["remoteSessions"][pairID])
            if (session["cliSessionId"] == sessionID)
                listed = session;
        return listed.is_object();
    });
    ASSERT_TRUE(listed.is_object()) << s.dump();
    EXPECT_NE(listed["state"], "inactive") << listed.dump();

    // B brings it, with project and secrets, into its default account.
    const fs::path dest = b.root / "code" / "shop";
    auto brought = driverB.ask({{"do", "bring"},
                                {"session", sessionID},
                                {"includeProject", true},
                                {"includeSecrets", true},
                                {"stopOriginal", true},
                                {"dest", dest.string()},
                                {"profile", "(default)"}});
    ASSERT_EQ(brought.value("event", ""), "bring") << brought.dump();
    const std::string transfer = brought["transfer"];
    s = driverB.waitFor(
        [&](const Json& j) {
            for (const auto& t : j["transfers"])
                if (t["id"] == transfer && t["finished"] == true)
                    return true;
            return false;
        },
        180s);
    Json t;
    for (const auto& each : s["transfers"])
        if (each["id"] == transfer)
            t = each;
    ASSERT_TRUE(t.is_object()) << s.dump();
    ASSERT_TRUE(t["error"].is_null()) << t.dump();

    // In B: the clone with the change, the untracked file and the .env (0600) at the destination.
    EXPECT_TRUE(fs::is_directory(dest / ".git"));
    EXPECT_EQ(testing::slurp(dest / "README.md"), "# Shop\n\nNow with prices.\n");
    EXPECT_EQ(testing::slurp(dest / "notes.txt"), "untracked notes\n");
    EXPECT_EQ(testing::slurp(dest / ".env"), "API_TOKEN=not-a-real-token\n");
    EXPECT_EQ(testing::fileMode(dest / ".env") & 0077, 0u);
    const fs::path filed = b.root / ".claude" / "projects" / relay::SessionPackage::encodeProjectFolder(dest.string()) /
                           (sessionID + ".jsonl");
    ASSERT_TRUE(fs::exists(filed)) << t.dump();
    const std::string transcript = testing::slurp(filed);
    EXPECT_EQ(transcript.find(project.string()), std::string::npos) << "A's paths rewritten";
    EXPECT_NE(transcript.find(dest.string()), std::string::npos);
    auto defaults = Json::parse(testing::slurp(b.root / ".config" / "Veltrane" / "defaults.json"));
    EXPECT_EQ(defaults["movedSessions"][sessionID], "Ann's Computer");

    // In A the session ended and its Code-tab record was queued for archiving (A's Claude desktop is
    // closed, so its next account refresh archives it); no piece stays on the relay.
    EXPECT_TRUE(testing::waitUntil([&] { return !testing::processRuns(claudePid); }, 30s));
    EXPECT_TRUE(testing::waitUntil(
        [&] {
            const fs::path queue = a.root / ".config" / "Veltrane" / "pending-archives.json";
            const bool queued =
                fs::exists(queue) && testing::slurp(queue).find(record.filename().string()) != std::string::npos;
            return queued || Json::parse(testing::slurp(record), nullptr, false).value("isArchived", false);
        },
        30s));
    EXPECT_TRUE(testing::waitUntil([&] { return relay.objects().empty(); }, 30s)) << relay.objects().size();

    // The real Claude Code resumes it in B: the conversation it sends holds A's turn.
    claude.reset();
    const auto before = api.requests().size();
    auto requestHolds = [&](const std::string& needle) {
        const auto requests = api.requests();
        for (std::size_t i = before; i < requests.size(); ++i)
            if (requests[i].value("body", Json()).dump().find(needle) != std::string::npos)
                return true;
        return false;
    };
    {
        RealClaude resumed({.home = b.root,
                            .configDir = {},
                            .workingDir = dest,
                            .name = "shopwork-b",
                            .baseURL = api.baseURL(),
                            .resume = sessionID});
        ASSERT_TRUE(resumed.waitUntilReady()) << resumed.diagnostics();
        ASSERT_TRUE(resumed.type("Carry on please")) << resumed.diagnostics();
        ASSERT_TRUE(testing::waitUntil([&] { return requestHolds("Carry on please"); }, 60s)) << resumed.diagnostics();
        EXPECT_TRUE(requestHolds("Please add prices")) << "the resumed conversation holds A's turn";
    }

    // Unpairing on B reaches A at its next pair synchronisation.
    driverB.ask({{"do", "unpair"}});
    EXPECT_TRUE(driverB.waitFor([](const Json& j) { return j["paired"].empty(); }, 10s)["paired"].empty());
    s = driverA.waitFor([](const Json& j) { return j["paired"].empty(); }, 60s);
    EXPECT_TRUE(s["paired"].empty()) << s.dump();
}

} // namespace
} // namespace ambervale
