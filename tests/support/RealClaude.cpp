#include "support/RealClaude.h"

#include "core/common/FileIO.h"
#include "core/common/Process.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <spawn.h>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace ambervale::testing {

namespace fs = std::filesystem;

namespace {

std::string readText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::vector<Json> jsonLines(const fs::path& path) {
    std::vector<Json> out;
    std::istringstream in(readText(path));
    std::string line;
    while (std::getline(in, line)) {
        Json value = Json::parse(line, nullptr, false);
        if (!value.is_discarded())
            out.push_back(std::move(value));
    }
    return out;
}

std::string searchPath() {
    const char* path = std::getenv("PATH");
    return path ? path : "/usr/local/bin:/usr/bin:/bin";
}

bool alive(pid_t pid) {
    return pid > 0 && (::kill(pid, 0) == 0 || errno == EPERM);
}

// The text of a message's content: a string, or the text of its text blocks (tool results give the
// text of their own content).
std::string textOf(const Json& content) {
    if (content.is_string())
        return content.get<std::string>();
    std::string out;
    if (!content.is_array())
        return out;
    for (const auto& block : content) {
        if (!block.is_object())
            continue;
        if (block.value("type", "") == "text" && block.contains("text") && block["text"].is_string())
            out += block["text"].get<std::string>() + "\n";
        else if (block.value("type", "") == "tool_result" && block.contains("content"))
            out += textOf(block["content"]) + "\n";
    }
    return out;
}

bool isToolResult(const Json& content) {
    if (!content.is_array())
        return false;
    for (const auto& block : content)
        if (block.is_object() && block.value("type", "") == "tool_result")
            return true;
    return false;
}

} // namespace

bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit,
               std::chrono::milliseconds step) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (true) {
        if (condition())
            return true;
        if (std::chrono::steady_clock::now() >= deadline)
            return condition();
        std::this_thread::sleep_for(step);
    }
}

// --- FakeMessagesAPI ---

FakeMessagesAPI::FakeMessagesAPI(const fs::path& folder, const Json& script) : folder_(folder) {
    fs::create_directories(folder_);
    setScript(script);
    const std::string exe = AMBERVALE_FAKE_ANTHROPIC;
    std::vector<std::string> args{exe,       "--script",    (folder_ / "script.json").string(),
                                  "--record", (folder_ / "requests.jsonl").string(),
                                  "--port-file", (folder_ / "port").string()};
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, (folder_ / "stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, (folder_ / "stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (posix_spawn(&pid_, exe.c_str(), &actions, nullptr, argv.data(), environ) != 0)
        pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    if (pid_ <= 0)
        return;
    waitUntil(
        [&] {
            const std::string text = readText(folder_ / "port");
            port_ = std::atoi(text.c_str());
            return port_ > 0;
        },
        10s, 10ms);
}

FakeMessagesAPI::~FakeMessagesAPI() {
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
}

std::string FakeMessagesAPI::baseURL() const {
    return "http://127.0.0.1:" + std::to_string(port_);
}

void FakeMessagesAPI::setScript(const Json& script) const {
    (void)writeFileAtomic(folder_ / "script.json", script.dump());
}

std::vector<Json> FakeMessagesAPI::requests() const {
    return jsonLines(folder_ / "requests.jsonl");
}

Json sendMessageRule(const std::string& match, const std::string& to, const std::string& message,
                     const std::string& doneText) {
    return Json{{"match", match},
                {"steps", Json::array({
                              Json::array({{{"tool", "ToolSearch"}, {"input", {{"query", "select:SendMessage"}}}}}),
                              Json::array({{{"tool", "SendMessage"}, {"input", {{"to", to}, {"message", message}}}}}),
                              Json::array({{{"text", doneText}}}),
                          })}};
}

// --- RealClaude ---

RealClaude::RealClaude(RealClaudeOptions options) : options_(std::move(options)) {
    fs::create_directories(options_.workingDir);
    fs::create_directories(configDir());
    const std::string key = options_.apiKey;
    // Claude Code remembers an approved key by its last 20 characters.
    Json account = {{"hasCompletedOnboarding", true},
                    {"hasSeenAutoDefaultNudge", true},
                    {"hasSeenAutoDefaultNotice", true},
                    {"lastReleaseNotesSeen", "2.1.354"},
                    {"customApiKeyResponses", {{"approved", {key.substr(key.size() - 20)}}}},
                    {"projects", {{options_.workingDir.string(), {{"hasTrustDialogAccepted", true}}}}}};
    const fs::path accountFile =
        options_.configDir.empty() ? options_.home / ".claude.json" : options_.configDir / ".claude.json";
    (void)writeFileAtomic(accountFile, account.dump());
    // The default permission mode with the messaging tools allowed: sends need no approval and no
    // classifier call (which the fake API cannot answer usefully).
    Json settings = {{"permissions",
                      {{"defaultMode", "default"}, {"allow", {"SendMessage", "ToolSearch", "ListAgents"}}}}};
    (void)writeFileAtomic(configDir() / "settings.json", settings.dump());

    tmuxSocket_ = options_.home / ("tmux-" + options_.name);
    // A clean environment: nothing of the machine's own Claude Code set-up leaks into the session.
    std::vector<std::string> command{"new-session", "-d", "-x", "200", "-y", "50", "-c", options_.workingDir.string(),
                                     "--", "/usr/bin/env", "-i"};
    const Environment env = {
        {"PATH", searchPath()},
        {"HOME", options_.home.string()},
        {"TERM", "xterm-256color"},
        {"LANG", "C.UTF-8"},
        {"ANTHROPIC_BASE_URL", options_.baseURL},
        {"ANTHROPIC_API_KEY", key},
        {"DISABLE_AUTOUPDATER", "1"},
        {"CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC", "1"},
    };
    for (const auto& [k, v] : env)
        command.push_back(k + "=" + v);
    if (!options_.configDir.empty())
        command.push_back("CLAUDE_CONFIG_DIR=" + options_.configDir.string());
    command.push_back(AMBERVALE_CLAUDE_BIN);
    command.push_back("-n");
    command.push_back(options_.name);
    tmux(command);
    // "env" execs Claude Code in place, so the pane's process is the session itself.
    const std::string pidText = tmux({"display-message", "-p", "-t", "0", "#{pane_pid}"});
    pid_ = std::atoi(pidText.c_str());
}

RealClaude::~RealClaude() {
    const std::string socket = socketPath();
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        if (!waitUntil([&] { return !alive(pid_); }, 10s))
            ::kill(pid_, SIGKILL);
        waitUntil([&] { return !alive(pid_); }, 5s);
    }
    tmux({"kill-server"});
    std::error_code ec;
    fs::remove(tmuxSocket_, ec);
    // What the session leaves behind when it cannot finish its own clean-up.
    if (!socket.empty())
        fs::remove(socket, ec);
    if (pid_ > 0)
        fs::remove(sessionsDir() / (std::to_string(pid_) + ".json"), ec);
}

fs::path RealClaude::configDir() const {
    return options_.configDir.empty() ? options_.home / ".claude" : options_.configDir;
}

std::string RealClaude::tmux(const std::vector<std::string>& args) const {
    static const std::string exe = findInSearchPath("tmux", searchPath());
    std::vector<std::string> full{"-S", tmuxSocket_.string(), "-f", "/dev/null"};
    full.insert(full.end(), args.begin(), args.end());
    return runProcess(exe, full, {.timeout = std::chrono::milliseconds(10000)}).output;
}

bool RealClaude::waitUntilReady(std::chrono::milliseconds limit) {
    return waitUntil(
        [&] {
            // The input box is drawn with this prompt sign once the session takes keys.
            return !socketPath().empty() && screen().find("\xE2\x9D\xAF") != std::string::npos;
        },
        limit, 100ms);
}

Json RealClaude::entry() const {
    if (pid_ <= 0)
        return Json::object();
    Json value = Json::parse(readText(sessionsDir() / (std::to_string(pid_) + ".json")), nullptr, false);
    return value.is_object() ? value : Json::object();
}

std::string RealClaude::socketPath() const {
    return entry().value("messagingSocketPath", std::string());
}

bool RealClaude::type(const std::string& text, std::chrono::milliseconds limit) {
    tmux({"send-keys", "-t", "0", "-l", text});
    if (!waitUntil([&] { return screen().find(text) != std::string::npos; }, limit, 50ms))
        return false;
    tmux({"send-keys", "-t", "0", "Enter"});
    return true;
}

std::string RealClaude::screen() const {
    return tmux({"capture-pane", "-p", "-t", "0"});
}

std::vector<Json> RealClaude::transcript() const {
    const std::string sessionId = entry().value("sessionId", std::string());
    if (sessionId.empty())
        return {};
    std::error_code ec;
    for (const auto& project : fs::directory_iterator(configDir() / "projects", ec)) {
        const fs::path file = project.path() / (sessionId + ".jsonl");
        if (fs::exists(file, ec))
            return jsonLines(file);
    }
    return {};
}

// The contents of the transcript's user messages, in order: typed prompts, peer messages and tool results.
std::vector<Json> RealClaude::userContents() const {
    std::vector<Json> out;
    for (const auto& line : transcript())
        if (line.value("type", "") == "user" && line.contains("message") && line["message"].is_object())
            out.push_back(line["message"].value("content", Json()));
    return out;
}

std::vector<std::string> RealClaude::userTurnsContaining(const std::string& needle) const {
    std::vector<std::string> out;
    for (const auto& content : userContents()) {
        const std::string text = textOf(content);
        if (!isToolResult(content) && text.find(needle) != std::string::npos)
            out.push_back(text);
    }
    return out;
}

std::vector<std::string> RealClaude::toolResults() const {
    std::vector<std::string> out;
    for (const auto& content : userContents())
        if (isToolResult(content))
            out.push_back(textOf(content));
    return out;
}

std::string RealClaude::diagnostics() const {
    std::string out = "session " + options_.name + " (pid " + std::to_string(pid_) + ")\n--- screen:\n" + screen();
    const auto lines = transcript();
    out += "--- transcript (last lines):\n";
    for (std::size_t i = lines.size() > 8 ? lines.size() - 8 : 0; i < lines.size(); ++i)
        out += lines[i].dump().substr(0, 600) + "\n";
    return out;
}

} // namespace ambervale::testing
