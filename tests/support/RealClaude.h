#pragma once
// The real Claude Code as a test peer: a live interactive session under a private tmux server, in a
// temporary home, talking to our scripted Messages API (tools/fake-anthropic). Only tests that run
// these sessions use the shared sockets folder /tmp/cc-socks, where Claude Code always listens.
//
// Every wait is bounded and polls a condition; every process, tmux server, socket and entry a
// harness object starts or causes is removed by its destructor. When the test process dies without
// running destructors (ctest's time limit, a crash), its children die with it: the fake API and the
// tmux server get SIGKILL from the kernel, and Claude Code, the server's child, SIGTERM (so it still
// removes its own socket and entry). Each session's tmux server is named after the test and the
// session; a server of that name left over from an earlier run is ended before a new one starts.
//
// These objects must be created and destroyed on the thread that runs the test: the kernel ties a
// child to the thread that started it.

#include "core/common/Json.h"
#include "support/Wait.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace ambervale::testing {

using namespace std::chrono_literals;

// Whether `pid` is a live process (a zombie is not).
bool processRuns(pid_t pid);

// The scripted Messages API, started on 127.0.0.1 with port 0. The script format is described in
// tools/fake-anthropic/FakeAnthropic.cpp; it is read again for every request.
class FakeMessagesAPI {
public:
    // Keeps its script, record and port files in `folder`.
    explicit FakeMessagesAPI(const std::filesystem::path& folder, const Json& script = Json::object());
    ~FakeMessagesAPI();
    FakeMessagesAPI(const FakeMessagesAPI&) = delete;
    FakeMessagesAPI& operator=(const FakeMessagesAPI&) = delete;

    bool running() const { return port_ > 0; }
    int port() const { return port_; }
    pid_t pid() const { return pid_; }
    std::string baseURL() const;
    void setScript(const Json& script) const;
    // Every request received so far, oldest first: {"method", "path", "body"}.
    std::vector<Json> requests() const;

private:
    std::filesystem::path folder_;
    pid_t pid_ = -1;
    int port_ = 0;
};

// A rule of the fake API's script: when the user's turn contains `match`, call ToolSearch for
// SendMessage, then SendMessage(to, message), then say `doneText`.
Json sendMessageRule(const std::string& match, const std::string& to, const std::string& message,
                     const std::string& doneText = "Sent.");

struct RealClaudeOptions {
    std::filesystem::path home;       // HOME of the session
    std::filesystem::path configDir;  // CLAUDE_CONFIG_DIR; empty for the default account (~/.claude)
    std::filesystem::path workingDir; // the project folder; created when missing
    std::string name;                 // the session name (claude -n)
    std::string baseURL;              // the fake Messages API
    std::string apiKey = "sk-ant-api03-ambervale-test-key-0000000000000000";
    std::string resume; // a session id: `claude --resume <id>` goes on with that conversation
};

class RealClaude {
public:
    // Writes the account's ".claude.json" and "settings.json" (onboarding done, the key approved,
    // the project trusted, the messaging tools allowed in the default permission mode), then starts
    // `claude` in a detached tmux session of its own server.
    explicit RealClaude(RealClaudeOptions options);
    ~RealClaude();
    RealClaude(const RealClaude&) = delete;
    RealClaude& operator=(const RealClaude&) = delete;

    // The effective configuration folder (home/.claude for the default account).
    std::filesystem::path configDir() const;
    std::filesystem::path sessionsDir() const { return configDir() / "sessions"; }
    pid_t pid() const { return pid_; }
    pid_t tmuxServerPid() const { return server_; }

    // The tmux server socket of session `name` in the running test: the same for every run of that
    // test in this build tree, and different between tests and build trees.
    static std::filesystem::path tmuxSocketFor(const std::string& name);

    // Waits until the session's registry entry exists with a socket and its prompt is on screen.
    bool waitUntilReady(std::chrono::milliseconds limit = 60s);
    // The registry entry as last read (empty object when missing).
    Json entry() const;
    std::string socketPath() const;

    // Types a line into the prompt and presses Enter once the text shows on screen.
    bool type(const std::string& text, std::chrono::milliseconds limit = 15s);
    std::string screen() const;

    // The session's transcript lines (JSON), or none while it has no transcript.
    std::vector<Json> transcript() const;
    // The user turns of the transcript whose text contains `needle` (the texts, in order).
    std::vector<std::string> userTurnsContaining(const std::string& needle) const;
    // The tool results of the transcript (their text), in order.
    std::vector<std::string> toolResults() const;
    // A description for failure messages: the screen and the last transcript lines.
    std::string diagnostics() const;

private:
    std::string tmux(const std::vector<std::string>& args) const;
    std::vector<Json> userContents() const;
    bool startServer();
    void endLeftovers() const;
    void stopServer();

    RealClaudeOptions options_;
    std::filesystem::path tmuxSocket_;
    // What a later run needs to end this session if this one is killed: its pid and socket.
    std::filesystem::path leftoverRecord_;
    pid_t server_ = -1;
    pid_t pid_ = -1;
};

} // namespace ambervale::testing
