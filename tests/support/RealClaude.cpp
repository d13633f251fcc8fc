#include "support/RealClaude.h"

#include "core/common/FileIO.h"
#include "core/common/Process.h"

#include <gtest/gtest.h>

#include <cctype>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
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

// Starts `args` with standard input from /dev/null and output and errors into `output`, as a child
// that the kernel kills with SIGKILL when the calling thread ends, however it ends. -1 on failure.
pid_t spawnTied(const std::vector<std::string>& args, const fs::path& output) {
    std::vector<char*> argv;
    for (const auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const std::string out = output.string();
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid != 0)
        return pid;
    // The child: only async-signal-safe calls from here to exec.
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != parent)
        ::_exit(127);
    const int in = ::open("/dev/null", O_RDONLY);
    const int log = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (in < 0 || log < 0 || ::dup2(in, 0) < 0 || ::dup2(log, 1) < 0 || ::dup2(log, 2) < 0)
        ::_exit(127);
    // Nothing else of the test (its sockets, its pipes) goes along.
    ::close_range(3, ~0U, 0);
    ::execve(argv[0], argv.data(), environ);
    ::_exit(127);
}

bool acceptsConnections(const fs::path& socketPath) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = socketPath.string();
    if (path.size() >= sizeof address.sun_path)
        return false;
    path.copy(address.sun_path, path.size());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    const bool connected = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return connected;
}

// Ends `pid`: SIGTERM, then SIGKILL when it is still there after `grace`.
void endProcess(pid_t pid, std::chrono::milliseconds grace) {
    if (!processRuns(pid))
        return;
    ::kill(pid, SIGTERM);
    if (!waitUntil([&] { return !processRuns(pid); }, grace)) {
        ::kill(pid, SIGKILL);
        waitUntil([&] { return !processRuns(pid); }, 5s);
    }
}

// The name of the running test and `session`, fit for a file name, with a hash of the build tree so
// that the same test run from two build trees at once gets two names.
std::string testLabel(const std::string& session) {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::string full =
        (info ? std::string(info->test_suite_name()) + "." + info->name() : std::string("outside-a-test")) + "." +
        session;
    std::string label;
    for (char c : full)
        label += std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' ? c : '_';
    if (label.size() > 60)
        label = label.substr(0, 60);
    char hash[17];
    std::snprintf(hash, sizeof hash, "%08zx",
                  std::hash<std::string>{}(std::string(AMBERVALE_BINARY_DIR) + "\n" + full) & 0xffffffffu);
    return label + "-" + hash;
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

bool processRuns(pid_t pid) {
    if (pid <= 0)
        return false;
    // "pid (name) S ...": the state follows the last parenthesis.
    const std::string stat = readText("/proc/" + std::to_string(pid) + "/stat");
    const std::size_t close = stat.rfind(')');
    if (close == std::string::npos || close + 2 >= stat.size())
        return false;
    const char state = stat[close + 2];
    return state != 'Z' && state != 'X';
}

// --- FakeMessagesAPI ---

FakeMessagesAPI::FakeMessagesAPI(const fs::path& folder, const Json& script) : folder_(folder) {
    fs::create_directories(folder_);
    setScript(script);
    const std::string exe = AMBERVALE_FAKE_ANTHROPIC;
    const std::vector<std::string> args{exe,
                                        "--script",
                                        (folder_ / "script.json").string(),
                                        "--record",
                                        (folder_ / "requests.jsonl").string(),
                                        "--port-file",
                                        (folder_ / "port").string()};
    pid_ = spawnTied(args, folder_ / "output");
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
    Json settings = {
        {"permissions", {{"defaultMode", "default"}, {"allow", {"SendMessage", "ToolSearch", "ListAgents"}}}}};
    (void)writeFileAtomic(configDir() / "settings.json", settings.dump());

    tmuxSocket_ = tmuxSocketFor(options_.name);
    leftoverRecord_ = fs::path(tmuxSocket_).replace_extension(".json");
    endLeftovers();
    if (!startServer())
        return;
    // A clean environment: nothing of the machine's own Claude Code set-up leaks into the session.
    // setpriv ties the session to the server: should the server die, the session gets SIGTERM.
    std::vector<std::string> command{"new-session", "-d", "-x", "200", "-y", "50", "-c", options_.workingDir.string(),
                                     "--"};
    if (const std::string setpriv = findInSearchPath("setpriv", searchPath()); !setpriv.empty())
        command.insert(command.end(), {setpriv, "--pdeathsig", "TERM"});
    command.insert(command.end(), {"/usr/bin/env", "-i"});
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
    if (!options_.resume.empty())
        command.insert(command.end(), {"--resume", options_.resume});
    tmux(command);
    // setpriv and env exec in place, so the pane's process is the session itself.
    const std::string pidText = tmux({"display-message", "-p", "-t", "0", "#{pane_pid}"});
    pid_ = std::atoi(pidText.c_str());
    (void)writeFileAtomic(leftoverRecord_, Json{{"pid", pid_}}.dump());
}

RealClaude::~RealClaude() {
    const std::string socket = socketPath();
    endProcess(pid_, 10s);
    stopServer();
    std::error_code ec;
    // What the session leaves behind when it cannot finish its own clean-up.
    if (!socket.empty())
        fs::remove(socket, ec);
    if (pid_ > 0)
        fs::remove(sessionsDir() / (std::to_string(pid_) + ".json"), ec);
    fs::remove(leftoverRecord_, ec);
}

fs::path RealClaude::tmuxSocketFor(const std::string& name) {
    const fs::path folder = fs::temp_directory_path() / ("ambervale-e2e-" + std::to_string(::getuid()));
    (void)createDirectories(folder, 0700);
    return folder / (testLabel(name) + ".tmux");
}

// A run of this test that was killed may have left its server (with the session in it) or, past a
// server that died, the session itself with its socket.
void RealClaude::endLeftovers() const {
    std::error_code ec;
    if (fs::exists(fs::symlink_status(tmuxSocket_, ec))) {
        if (acceptsConnections(tmuxSocket_))
            tmux({"kill-server"});
        fs::remove(tmuxSocket_, ec);
    }
    const Json record = Json::parse(readText(leftoverRecord_), nullptr, false);
    if (!record.is_object())
        return;
    const pid_t leftover = record.value("pid", 0);
    // Only a Claude Code process: the pid may have been given to another program since.
    if (processRuns(leftover) &&
        readText("/proc/" + std::to_string(leftover) + "/cmdline").find("claude") != std::string::npos)
        endProcess(leftover, 5s);
    const std::string socket = record.value("socket", "");
    if (!processRuns(leftover) && fs::path(socket).filename() == std::to_string(leftover) + ".sock")
        fs::remove(socket, ec);
    fs::remove(leftoverRecord_, ec);
}

// The server runs in the foreground as our own child, so that it dies with the test.
bool RealClaude::startServer() {
    const std::string exe = findInSearchPath("tmux", searchPath());
    if (exe.empty())
        return false;
    server_ = spawnTied({exe, "-D", "-S", tmuxSocket_.string(), "-f", "/dev/null"},
                        options_.home / ("tmux-" + options_.name + ".log"));
    // Until it listens, a tmux command would start a detached server of its own.
    return server_ > 0 && waitUntil([&] { return acceptsConnections(tmuxSocket_); }, 10s, 10ms);
}

void RealClaude::stopServer() {
    if (server_ <= 0)
        return;
    tmux({"kill-server"});
    int status = 0;
    if (!waitUntil([&] { return ::waitpid(server_, &status, WNOHANG) == server_; }, 5s, 10ms)) {
        ::kill(server_, SIGKILL);
        ::waitpid(server_, &status, 0);
    }
    server_ = -1;
    std::error_code ec;
    fs::remove(tmuxSocket_, ec);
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
    if (pid_ <= 0)
        return false;
    const bool ready = waitUntil(
        [&] {
            // The input box is drawn with this prompt sign once the session takes keys.
            return !socketPath().empty() && screen().find("\xE2\x9D\xAF") != std::string::npos;
        },
        limit, 100ms);
    if (ready)
        (void)writeFileAtomic(leftoverRecord_, Json{{"pid", pid_}, {"socket", socketPath()}}.dump());
    return ready;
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
    std::string out = "session " + options_.name + " (pid " + std::to_string(pid_) + ")\n";
    if (server_ <= 0)
        out += "the tmux server on " + tmuxSocket_.string() + " did not start (see " + options_.home.string() +
               "/tmux-" + options_.name + ".log)\n";
    out += "--- screen:\n" + screen();
    const auto lines = transcript();
    out += "--- transcript (last lines):\n";
    for (std::size_t i = lines.size() > 8 ? lines.size() - 8 : 0; i < lines.size(); ++i)
        out += lines[i].dump().substr(0, 600) + "\n";
    return out;
}

} // namespace ambervale::testing
