// A real Claude Code session, started under a private tmux server with a local stand-in for the
// Messages API: its registry entry must read as a live, complete peer, and its socket must take a line.

#include "core/common/Json.h"
#include "core/common/Paths.h"
#include "core/common/Process.h"
#include "core/common/Text.h"
#include "core/messaging/Registry.h"
#include "core/messaging/UnixSocketClient.h"
#include "core/messaging/UnixSocketListener.h"

#include "support/RealProcesses.h"
#include "support/TempHome.h"

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <gtest/gtest.h>
#include <httplib.h>
#include <mutex>
#include <sys/stat.h>
#include <thread>

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace ambervale;
using namespace ambervale::messaging;
using ambervale::testing::realProcesses;
using ambervale::testing::TempHome;

namespace {

const std::string apiKey = "sk-ant-api03-ambervale-test-0123456789abcdefghijklmnopqrstuvwxyz";

// Just enough of the Messages API for a session to start and answer: every request is recorded, and a
// message request gets a one-word reply (streamed when asked for). A prompt holding "SEND-TO-TRELL"
// makes the model load the SendMessage tool and message the session named "Ambervale" once.
class TinyMessagesAPI {
public:
    TinyMessagesAPI() {
        server_.Post("/v1/messages", [this](const httplib::Request& request, httplib::Response& response) {
            {
                std::lock_guard guard(lock_);
                bodies_.push_back(request.body);
                arrived_.notify_all();
            }
            auto body = parseJson(request.body);
            bool stream = body && boolMember(*body, "stream").value_or(false);
            if (!body)
                body = Json::object();
            Json message = {{"id", "msg_test"},         {"type", "message"},
                            {"role", "assistant"},      {"model", "claude-test"},
                            {"content", Json::array()}, {"stop_reason", nullptr},
                            {"stop_sequence", nullptr}, {"usage", {{"input_tokens", 1}, {"output_tokens", 1}}}};
            if (!stream) {
                message["content"] = Json::array({{{"type", "text"}, {"text", "ok"}}});
                message["stop_reason"] = "end_turn";
                response.set_content(dumpCompact(message), "application/json");
                return;
            }
            const std::string history = dumpCompact(body->value("messages", Json::array()));
            bool hasSendTool = false;
            for (const auto& tool : body->value("tools", Json::array()))
                hasSendTool = hasSendTool || stringMember(tool, "name") == "SendMessage";
            std::optional<std::pair<std::string, Json>> toolUse;
            if (history.find("SEND-TO-TRELL") != std::string::npos && history.find("toolu_send") == std::string::npos)
                toolUse = hasSendTool ? std::pair<std::string, Json>{"SendMessage",
                                                                     {{"to", "Ambervale"}, {"message", "hello trell"}}}
                                      : std::pair<std::string, Json>{"ToolSearch", {{"query", "select:SendMessage"}}};

            std::string sse;
            auto event = [&sse](const std::string& name, const Json& data) {
                sse += "event: " + name + "\ndata: " + dumpCompact(data) + "\n\n";
            };
            event("message_start", {{"type", "message_start"}, {"message", message}});
            if (toolUse) {
                const std::string id = toolUse->first == "SendMessage" ? "toolu_send" : "toolu_search";
                event("content_block_start",
                      {{"type", "content_block_start"},
                       {"index", 0},
                       {"content_block",
                        {{"type", "tool_use"}, {"id", id}, {"name", toolUse->first}, {"input", Json::object()}}}});
                event("content_block_delta",
                      {{"type", "content_block_delta"},
                       {"index", 0},
                       {"delta", {{"type", "input_json_delta"}, {"partial_json", dumpCompact(toolUse->second)}}}});
            } else {
                event("content_block_start", {{"type", "content_block_start"},
                                              {"index", 0},
                                              {"content_block", {{"type", "text"}, {"text", ""}}}});
                event("content_block_delta", {{"type", "content_block_delta"},
                                              {"index", 0},
                                              {"delta", {{"type", "text_delta"}, {"text", "ok"}}}});
            }
            event("content_block_stop", {{"type", "content_block_stop"}, {"index", 0}});
            event("message_delta",
                  {{"type", "message_delta"},
                   {"delta", {{"stop_reason", toolUse ? "tool_use" : "end_turn"}, {"stop_sequence", nullptr}}},
                   {"usage", {{"output_tokens", 1}}}});
            event("message_stop", {{"type", "message_stop"}});
            response.set_content(sse, "text/event-stream");
        });
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
    }
    ~TinyMessagesAPI() {
        server_.stop();
        thread_.join();
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

    // Waits until a message request holding `text` has arrived.
    bool waitForRequestContaining(const std::string& text, std::chrono::seconds limit) {
        std::unique_lock guard(lock_);
        return arrived_.wait_for(guard, limit, [&] {
            for (const auto& b : bodies_)
                if (b.find(text) != std::string::npos)
                    return true;
            return false;
        });
    }

private:
    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
    std::mutex lock_;
    std::condition_variable arrived_;
    std::vector<std::string> bodies_;
};

// Claude Code under a private tmux server, so that it has a terminal and is ended with the server.
class ClaudeSession {
public:
    ClaudeSession(const TempHome& home, const fs::path& configDir, const fs::path& project, const std::string& api,
                  const std::string& name, bool withRuntimeDir, bool withTempDir,
                  const std::vector<std::string>& extraArguments = {}, const fs::path& claudeTempDir = {})
        : tmuxSocket_(home.path() / "tmux.sock"), sessions_(configDir / "sessions") {
        Environment env;
        for (const auto& [key, value] : home.environment())
            if (!startsWith(key, "CLAUDE") && !startsWith(key, "ANTHROPIC_") && key != "TMUX" && key != "TMUX_PANE")
                env[key] = value;
        if (!withRuntimeDir)
            env.erase("XDG_RUNTIME_DIR");
        if (!withTempDir)
            env.erase("TMPDIR");
        if (!claudeTempDir.empty())
            env["CLAUDE_CODE_TMPDIR"] = claudeTempDir.string();
        env["ANTHROPIC_BASE_URL"] = api;
        env["ANTHROPIC_API_KEY"] = apiKey;
        env["CLAUDE_CONFIG_DIR"] = configDir.string();
        env["DISABLE_AUTOUPDATER"] = "1";
        env["CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC"] = "1";
        env["TERM"] = "xterm-256color";
        std::vector<std::string> args = {"-S",
                                         tmuxSocket_.string(),
                                         "-f",
                                         "/dev/null",
                                         "new-session",
                                         "-d",
                                         "-s",
                                         "av",
                                         "-x",
                                         "200",
                                         "-y",
                                         "50",
                                         "-c",
                                         project.string(),
                                         AMBERVALE_CLAUDE_BIN,
                                         "--name",
                                         name};
        args.insert(args.end(), extraArguments.begin(), extraArguments.end());
        started_ = runProcess(tmux(), args, {.environment = env, .timeout = 30s}).status == 0;
        environment_ = std::move(env);
    }
    ~ClaudeSession() {
        runProcess(tmux(), {"-S", tmuxSocket_.string(), "kill-server"}, {.timeout = 10s});
        // The session removes its entry and socket on the hang-up; make sure the process is gone either way.
        if (pid_ > 0) {
            for (int i = 0; i < 100 && realProcesses().isAlive(pid_); ++i)
                std::this_thread::sleep_for(50ms);
            if (realProcesses().isAlive(pid_)) {
                ::kill(pid_, SIGKILL);
                if (socket_)
                    ::unlink(socket_->c_str());
            }
        }
    }
    bool started() const { return started_; }
    // The environment the session was started with.
    const Environment& environment() const { return environment_; }
    static std::string tmux() { return findInSearchPath("tmux", "/usr/bin:/bin:/usr/local/bin"); }

    // The session's live record once its entry carries everything messaging needs (up to `limit`).
    std::optional<SessionRecord> waitForEntry(std::chrono::seconds limit) {
        auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            for (const auto& record : Registry::scan(sessions_, ::getpid(), realProcesses()))
                if (record.hasRequiredFields && record.socketPath &&
                    fs::exists(fs::symlink_status(*record.socketPath))) {
                    pid_ = record.pid;
                    socket_ = record.socketPath;
                    return record;
                }
            std::this_thread::sleep_for(100ms); // an outside program: its files are polled
        }
        return std::nullopt;
    }

    // Types a prompt into the session's terminal.
    void type(const std::string& text) const {
        runProcess(tmux(), {"-S", tmuxSocket_.string(), "send-keys", "-t", "av", "-l", text}, {.timeout = 10s});
        runProcess(tmux(), {"-S", tmuxSocket_.string(), "send-keys", "-t", "av", "Enter"}, {.timeout = 10s});
    }

    std::string screen() const {
        return runProcess(tmux(), {"-S", tmuxSocket_.string(), "capture-pane", "-p", "-t", "av"}, {.timeout = 10s})
            .output;
    }

private:
    fs::path tmuxSocket_;
    fs::path sessions_;
    bool started_ = false;
    Environment environment_;
    pid_t pid_ = 0;
    std::optional<std::string> socket_;
};

// A configuration folder that starts straight into a session: onboarding done, the key approved, the
// project trusted.
void prepareAccount(const fs::path& config, const fs::path& project) {
    fs::create_directories(config / "sessions");
    fs::create_directories(project);
    Json account = {
        {"hasCompletedOnboarding", true},
        {"customApiKeyResponses", {{"approved", {apiKey.substr(apiKey.size() - 20)}}, {"rejected", Json::array()}}},
        {"projects", {{project.string(), {{"hasTrustDialogAccepted", true}}}}}};
    ambervale::testing::spit(config / ".claude.json", dumpPretty(account));
}

std::string claudeVersion() {
    auto result = runProcess(AMBERVALE_CLAUDE_BIN, {"--version"}, {.timeout = 60s});
    std::string text = trimWhitespace(result.output);
    return text.substr(0, text.find(' '));
}

// Claude Code keeps its sockets in "cc-socks" below $XDG_RUNTIME_DIR when that is set, else below
// $CLAUDE_CODE_TMPDIR, else below $TMPDIR, else below /tmp.
struct SocketFolderCase {
    const char* name;
    bool withRuntimeDir;
    bool withTempDir;
    bool withClaudeTempDir = false;
};

class RealClaudeSession : public ::testing::TestWithParam<SocketFolderCase> {};

TEST_P(RealClaudeSession, RegistryEntryReadsAsACompletePeerAndItsSocketTakesALine) {
    if (!isExecutableFile(AMBERVALE_CLAUDE_BIN) || ClaudeSession::tmux().empty())
        GTEST_SKIP() << "needs Claude Code and tmux";
    TempHome home;
    const SocketFolderCase& where = GetParam();
    const fs::path claudeTempDir = where.withClaudeTempDir ? home.path() / "claude-tmp" : fs::path();
    if (!claudeTempDir.empty())
        fs::create_directories(claudeTempDir);
    const fs::path socketFolder = where.withRuntimeDir      ? home.paths().runtimeDir / "cc-socks"
                                  : where.withClaudeTempDir ? claudeTempDir / "cc-socks"
                                  : where.withTempDir       ? home.paths().tempDir / "cc-socks"
                                                            : fs::path("/tmp/cc-socks");
    const fs::path config = home.path() / ".claude-work";
    const fs::path project = home.path() / "project";
    prepareAccount(config, project);
    const std::string version = claudeVersion();

    TinyMessagesAPI api;
    ClaudeSession session(home, config, project, api.url(), "Beacon", where.withRuntimeDir, where.withTempDir, {},
                          claudeTempDir);
    ASSERT_TRUE(session.started());
    // The Paths table names the folder the session chose from the same environment.
    EXPECT_EQ(Paths::fromEnvironment(session.environment()).socketsDir, socketFolder);
    auto record = session.waitForEntry(60s);
    ASSERT_TRUE(record) << session.screen();

    const fs::path entryFile = Registry::entryPath(config / "sessions", record->pid);
    auto entry = parseJson(ambervale::testing::slurp(entryFile));
    ASSERT_TRUE(entry);
    for (auto key : Registry::requiredKeys)
        EXPECT_TRUE(entry->contains(key)) << key;

    EXPECT_EQ(record->accountID, (config / "sessions").string());
    EXPECT_EQ(record->name, "Beacon");
    EXPECT_EQ(record->socketPath, (socketFolder / (std::to_string(record->pid) + ".sock")).string());
    EXPECT_EQ(record->version, version);
    EXPECT_EQ(record->peerProtocol, 1);
    EXPECT_EQ(record->kind, "interactive");
    EXPECT_EQ(record->entrypoint, "cli");
    EXPECT_EQ(record->cwd, project.string());
    EXPECT_TRUE(record->sessionId && !record->sessionId->empty());
    EXPECT_FALSE(Registry::isTrellProcess(record->pid, realProcesses()));
    // Our own entries use the Linux forms a real session writes.
    EXPECT_EQ(stringMember(*entry, "procStart"), Registry::procStartText(record->pid, realProcesses()));
    EXPECT_EQ(stringMember(*entry, "pidDomain"), realProcesses().pidDomain());

    struct stat folder {};
    ASSERT_EQ(::lstat(socketFolder.c_str(), &folder), 0);
    EXPECT_TRUE(S_ISDIR(folder.st_mode));
    EXPECT_EQ(folder.st_mode & 0777, 0700u);
    EXPECT_EQ(folder.st_uid, ::geteuid());
    EXPECT_TRUE(UnixSocketClient::probe(*record->socketPath));

    // A peer line written to its socket becomes the session's next prompt.
    const std::string text = "ping from the registry test";
    std::string content = "<cross-session-message from=\"uds:/tmp/cc-socks/none.sock\" from-name=\"Tester\" "
                          "from-mode=\"prompting\">\n" +
                          text + "\n</cross-session-message>";
    Json line = {{"msgV", 1},
                 {"msg_id", "00000000-0000-4000-8000-000000000001"},
                 {"type", "user"},
                 {"priority", "next"},
                 {"from", "uds:/tmp/cc-socks/none.sock"},
                 {"message", {{"role", "user"}, {"content", content}}}};
    ASSERT_TRUE(UnixSocketClient::send({dumpCompact(line)}, *record->socketPath, 5));
    EXPECT_TRUE(api.waitForRequestContaining(text, 60s)) << session.screen();
}

// The session sees the entry we write as one more peer and sends to our listener: one JSON line from
// its own socket address, written by its own process.
TEST(RealClaudeSessionPeer, SendsToAnEntryWeWroteAndOurListenerHearsIt) {
    if (!isExecutableFile(AMBERVALE_CLAUDE_BIN) || ClaudeSession::tmux().empty())
        GTEST_SKIP() << "needs Claude Code and tmux";
    TempHome home;
    const fs::path config = home.path() / ".claude-work";
    const fs::path project = home.path() / "project";
    prepareAccount(config, project);
    const fs::path sessions = config / "sessions";
    fs::create_directories(home.paths().socketsDir);
    fs::permissions(home.paths().socketsDir, fs::perms::owner_all, fs::perm_options::replace);

    std::mutex lock;
    std::condition_variable arrived;
    std::vector<std::pair<std::string, PeerCredentials>> received;
    auto created = UnixSocketListener::create((home.paths().socketsDir / "trell.sock").string(), 256'000);
    ASSERT_TRUE(created) << created.error().message;
    auto listener = std::move(*created);
    listener->start([&](std::string line, const PeerCredentials& peer) {
        std::lock_guard guard(lock);
        received.emplace_back(std::move(line), peer);
        arrived.notify_all();
    });
    const pid_t self = ::getpid();
    ASSERT_TRUE(Registry::writeEntry(sessions, "Ambervale", self, "6f1c2a4e-0000-4000-8000-000000000001",
                                     Registry::procStartText(self, realProcesses()), std::chrono::system_clock::now(),
                                     listener->path(), claudeVersion(), home.paths().supportDir().string(),
                                     realProcesses().pidDomain()));

    TinyMessagesAPI api;
    ClaudeSession session(home, config, project, api.url(), "Beacon", true, true,
                          {"--permission-mode", "default", "--allowedTools", "SendMessage"});
    ASSERT_TRUE(session.started());
    auto record = session.waitForEntry(60s);
    ASSERT_TRUE(record) << session.screen();
    session.type("SEND-TO-TRELL: say hello");

    std::unique_lock guard(lock);
    ASSERT_TRUE(arrived.wait_for(guard, 60s, [&] { return !received.empty(); })) << session.screen();
    auto line = parseJson(received[0].first);
    ASSERT_TRUE(line) << received[0].first;
    EXPECT_EQ(stringMember(*line, "type"), "user");
    EXPECT_EQ(stringMember(*line, "from"), "uds:" + *record->socketPath);
    auto content = stringMember(line->value("message", Json::object()), "content").value_or("");
    EXPECT_NE(content.find("from-name=\"Beacon\""), std::string::npos) << content;
    EXPECT_NE(content.find("hello trell"), std::string::npos) << content;
    EXPECT_EQ(received[0].second.pid, record->pid) << "the kernel names the session's own process";
    Registry::removeEntry(sessions, self);
    listener->stop();
}

INSTANTIATE_TEST_SUITE_P(SocketFolders, RealClaudeSession,
                         ::testing::Values(SocketFolderCase{"RuntimeDir", true, true},
                                           SocketFolderCase{"TempDir", false, true},
                                           SocketFolderCase{"ClaudeTempDir", false, true, true},
                                           SocketFolderCase{"Tmp", false, false}),
                         [](const auto& param) { return std::string(param.param.name); });

} // namespace
