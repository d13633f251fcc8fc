/*
 * Spawns a child process with its standard input and output on pipes, writes JSON commands to it
 * one per line and reads JSON events back the same way. readSome is the one place that reads the
 * output: it cuts the bytes into lines and sorts them into received lines and other events, and
 * the waiting methods call it until what they look for turns up. There is no reader thread, so
 * output is taken in only during these calls and the destructor. start hands out a peer only after
 * its "ready" event.
 */
#include "fake-claude-peer/FakeClaudePeerProcess.h"

#include "core/common/Json.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace ambervale::testing {

namespace {

using Clock = std::chrono::steady_clock;

// Clamped at zero because poll takes a negative time-out as "wait without end". Less than 1 ms
// left also counts as 0.
int remainingMs(Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

} // namespace

std::unique_ptr<FakeClaudePeer> FakeClaudePeer::start(const FakeClaudePeerOptions& options, std::string* error) {
    std::vector<std::string> args = {AMBERVALE_FAKE_CLAUDE_PEER,
                                     "--sessions-dir",
                                     options.sessionsDir.string(),
                                     "--socket",
                                     options.socketPath,
                                     "--name",
                                     options.name,
                                     "--version",
                                     options.version,
                                     "--status",
                                     options.status,
                                     "--peer-protocol",
                                     std::to_string(options.peerProtocol)};
    for (const auto& key : options.omitKeys) {
        args.push_back("--omit");
        args.push_back(key);
    }
    if (!options.listen)
        args.push_back("--no-listen");
    if (!options.read)
        args.push_back("--no-read");

    int in[2], out[2];
    // O_CLOEXEC keeps these descriptors out of the child; the dup2 copies made below lose the flag
    // and stay open. Without it the child would inherit in[1], the write end of its own input, and
    // would not see end of input when the destructor closes ours.
    if (::pipe2(in, O_CLOEXEC) != 0)
        return nullptr;
    if (::pipe2(out, O_CLOEXEC) != 0) {
        ::close(in[0]);
        ::close(in[1]);
        return nullptr;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    std::vector<char*> argv;
    // argv points into the strings of args, so args must stay unchanged until posix_spawn has
    // returned.
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    // Made before the spawn so that the failure returns below clean up through the destructor,
    // which closes the pipes and reaps the child.
    std::unique_ptr<FakeClaudePeer> peer(new FakeClaudePeer());
    peer->options_ = options;
    int spawned = ::posix_spawn(&peer->pid_, argv[0], &actions, nullptr, argv.data(), environ);
    // The child's ends are closed here too: while this process held out[1], reading out[0] would
    // not report end of output after the child exits.
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    peer->input_ = in[1];
    peer->output_ = out[0];
    if (spawned != 0) {
        // Keeps the destructor from waiting for, or killing, a process that was not started.
        peer->pid_ = -1;
        if (error)
            *error = "cannot start the fake peer";
        return nullptr;
    }
    if (peer->waitForEvent("ready", std::chrono::seconds(10)).empty()) {
        if (error)
            *error = "the fake peer did not get ready";
        return nullptr;
    }
    return peer;
}

FakeClaudePeer::~FakeClaudePeer() {
    if (input_ >= 0)
        ::close(input_); // end of input: it cleans up and exits
    if (pid_ > 0) {
        // Give it a moment to clean up, then make sure it is gone.
        auto deadline = Clock::now() + std::chrono::seconds(5);
        int status = 0;
        // With WNOHANG, 0 means still running; the process id (reaped) or -1 (error) ends the
        // loop.
        while (::waitpid(pid_, &status, WNOHANG) == 0) {
            if (Clock::now() > deadline) {
                ::kill(pid_, SIGKILL);
                ::waitpid(pid_, &status, 0);
                break;
            }
            readSome(std::chrono::milliseconds(50)); // drains its output; wakes at once when it exits
        }
    }
    if (output_ >= 0)
        ::close(output_);
}

// Built from the process id, e.g. 4211.json. Ask for it before crash(), which resets pid_ to -1.
std::filesystem::path FakeClaudePeer::entryPath() const {
    return options_.sessionsDir / (std::to_string(pid_) + ".json");
}

// One poll and at most one read. False stands for time-out, error and end of output alike; true
// means bytes came, not that a whole line did.
bool FakeClaudePeer::readSome(std::chrono::milliseconds limit) {
    pollfd p{output_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(limit.count())) <= 0)
        return false;
    char chunk[65536];
    ssize_t n = ::read(output_, chunk, sizeof chunk);
    if (n <= 0)
        return false;
    pending_.append(chunk, static_cast<size_t>(n));
    size_t feed;
    // A cut-off line stays in pending_ for the next call: after "A\nB\nC", A and B are sorted and
    // C waits for its newline.
    while ((feed = pending_.find('\n')) != std::string::npos) {
        std::string text = pending_.substr(0, feed);
        pending_.erase(0, feed + 1);
        auto event = parseJson(text);
        if (event && stringMember(*event, "event") == "received")
            lines_.push_back(stringMember(*event, "line").value_or(""));
        else
            events_.push_back(text);
    }
    return true;
}

// Looks at the queued events first, so one that came before the call counts. The match is taken
// out; the others stay for later waits.
std::string FakeClaudePeer::waitForEvent(const std::string& event, std::chrono::milliseconds limit) {
    auto deadline = Clock::now() + limit;
    for (;;) {
        for (auto it = events_.begin(); it != events_.end(); ++it) {
            auto parsed = parseJson(*it);
            if (parsed && stringMember(*parsed, "event") == event) {
                std::string found = *it;
                events_.erase(it);
                return found;
            }
        }
        if (remainingMs(deadline) == 0 || !readSome(std::chrono::milliseconds(remainingMs(deadline))))
            return {};
    }
}

// lines_ is not emptied, so `count` is a total since the start: after two lines, waiting for one
// more takes 3.
std::vector<std::string> FakeClaudePeer::waitForLines(std::size_t count, std::chrono::milliseconds limit) {
    auto deadline = Clock::now() + limit;
    while (lines_.size() < count && remainingMs(deadline) > 0)
        readSome(std::chrono::milliseconds(remainingMs(deadline)));
    return lines_;
}

void FakeClaudePeer::command(const std::string& json) {
    std::string line = json + "\n";
    [[maybe_unused]] auto written = ::write(input_, line.data(), line.size());
}

std::string FakeClaudePeer::send(const std::string& socketPath, const std::string& line) {
    command(dumpCompact(Json{{"send", socketPath}, {"line", line}}));
    // Either answer ends the wait; the limit is beyond the peer's own 5 s send time-out.
    auto deadline = Clock::now() + std::chrono::seconds(15);
    for (;;) {
        for (auto it = events_.begin(); it != events_.end(); ++it) {
            auto parsed = parseJson(*it);
            auto kind = parsed ? stringMember(*parsed, "event") : std::nullopt;
            // An event that did not parse has no kind and equals neither name.
            if (kind == "sent" || kind == "sendFailed") {
                std::string result = kind == "sent" ? std::string() : stringMember(*parsed, "error").value_or("?");
                events_.erase(it);
                return result;
            }
        }
        if (!readSome(std::chrono::milliseconds(remainingMs(deadline))))
            return "no answer from the fake peer";
    }
}

void FakeClaudePeer::setStatus(const std::string& status) {
    command(dumpCompact(Json{{"status", status}}));
    waitForEvent("status", std::chrono::seconds(10));
}

void FakeClaudePeer::crash() {
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        // Already reaped, so the destructor skips its wait and just closes the pipes.
        pid_ = -1;
    }
}

} // namespace ambervale::testing
