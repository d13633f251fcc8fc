// A stand-in for a Claude Code session, for tests: it writes its registry entry the way Claude Code does
// on Linux, listens on its peer socket, reports every line it receives, and sends lines to other sockets
// when told to, the way Claude Code does (a connection without data first, then one connection per line).
//
//   fake-claude-peer --sessions-dir DIR --socket PATH [--name NAME] [--version V] [--status S]
//                    [--peer-protocol N] [--omit KEY]... [--no-listen] [--no-read]
//
// Commands arrive on standard input, one JSON object per line:
//   {"send": "<socket path>", "line": "<text>"}  answered {"event":"sent"} or {"event":"sendFailed","error":…}
//   {"status": "<word>"}                          rewrites the entry, answered {"event":"status"}
// Events go to standard output, one JSON object per line: {"event":"ready","pid":…} once listening, and
// {"event":"received","line":…} for each non-empty line read from any connection.
// End of standard input or SIGTERM removes the entry and the socket and ends the program; SIGKILL leaves
// both behind, as a crashed session would.

#include "core/common/FileIO.h"
#include "core/common/Json.h"
#include "core/messaging/Registry.h"
#include "platform/linux/LinuxProcessTable.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <map>
#include <poll.h>
#include <set>
#include <string>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using ambervale::Json;

namespace {

struct Options {
    fs::path sessionsDir;
    std::string socketPath;
    std::string name = "worker";
    std::string version = "2.1.354";
    std::string status = "idle";
    int peerProtocol = 1;
    // Keys erased from the finished entry, so a test can present a session whose entry lacks, say,
    // "status".
    std::set<std::string> omit;
    // When false no socket is made, yet the entry still names socketPath, as for a session that
    // cannot be reached.
    bool listen = true;
    bool read = true;
};

std::int64_t nowMilliseconds() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// The flush matters: on a pipe the output is buffered, and a test waiting for an event would
// otherwise not see it while this program sits in poll.
void emit(const Json& event) {
    std::cout << ambervale::dumpCompact(event) << '\n' << std::flush;
}

// Plays one session on a single thread. Call listen, then writeEntry, then run, which returns only
// after cleaning up. Commands, connections and signals are all handled in turn by run, so the
// members need no locking.
class Peer {
public:
    explicit Peer(Options options) : options_(std::move(options)), started_(nowMilliseconds()) {}

    bool writeEntry() {
        // One reading serves both update times, so they are equal in each version of the entry;
        // started_ stays the same across rewrites.
        const std::int64_t now = nowMilliseconds();
        const pid_t pid = ::getpid();
        // Adding the pid to a twelve-digit number keeps the last group of the session ID at twelve
        // digits: pid 4321 gives 100000004321. Peers running at once so get different IDs of the
        // same shape.
        Json entry = {
            {"pid", pid},
            {"sessionId", "00000000-0000-4000-8000-" + std::to_string(100000000000LL + pid)},
            {"cwd", fs::current_path().string()},
            {"startedAt", started_},
            {"procStart", ambervale::messaging::Registry::procStartText(pid, processes_)},
            {"version", options_.version},
            {"peerProtocol", options_.peerProtocol},
            {"peerFeatures", Json::array({"notify_idle"})},
            {"kind", "interactive"},
            {"entrypoint", "cli"},
            {"pidDomain", processes_.pidDomain()},
            {"asksForConvertedSkills", nullptr},
            {"messagingSocketPath", options_.socketPath},
            {"name", options_.name},
            {"nameSource", "user"},
            {"nameSince", started_},
            {"status", options_.status},
            {"updatedAt", now},
            {"statusUpdatedAt", now},
        };
        for (const auto& key : options_.omit)
            entry.erase(key);
        auto written = ambervale::writeFileAtomic(entryPath(), ambervale::dumpCompact(entry), {.newFileMode = 0644});
        if (!written)
            std::cerr << "fake-claude-peer: " << written.error().message << '\n';
        return written.ok();
    }

    // Returns true without a socket under --no-listen. Otherwise it first unlinks the path,
    // because bind fails on a file that a killed run left behind, and once listening it limits the
    // socket file to its owner.
    bool listen() {
        if (!options_.listen)
            return true;
        ::unlink(options_.socketPath.c_str());
        listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address = addressOf(options_.socketPath);
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listener_, 16) != 0) {
            std::cerr << "fake-claude-peer: cannot listen on " << options_.socketPath << ": " << std::strerror(errno)
                      << '\n';
            return false;
        }
        ::chmod(options_.socketPath.c_str(), 0600);
        return true;
    }

    // Serves stdin, the socket, its connections and SIGTERM until told to end.
    void run(int signals) {
        bool running = true;
        while (running) {
            // Rebuilt on each pass, since connections come and go. Those in unread_ are left out,
            // so their pending data never wakes the loop.
            std::vector<pollfd> fds = {{STDIN_FILENO, POLLIN, 0}, {signals, POLLIN, 0}};
            if (listener_ >= 0)
                fds.push_back({listener_, POLLIN, 0});
            for (auto& [fd, buffer] : connections_)
                fds.push_back({fd, POLLIN, 0});
            if (::poll(fds.data(), fds.size(), -1) < 0) {
                if (errno == EINTR)
                    continue;
                break;
            }
            // The loop walks this snapshot, not connections_, so readConnection may erase its own
            // entry on the way. A connection accepted in this pass is first polled in the next
            // one.
            for (const pollfd& p : fds) {
                // A hang-up also sets revents, even though only POLLIN was asked for; the read
                // then returns 0 and the connection is closed.
                if (p.revents == 0)
                    continue;
                // Standard input stands before the signal descriptor in fds, so when both are
                // ready the signal's false is set last and readCommands cannot turn it back to
                // true.
                if (p.fd == STDIN_FILENO)
                    running = readCommands();
                else if (p.fd == signals)
                    running = false;
                else if (p.fd == listener_)
                    acceptOne();
                else
                    readConnection(p.fd);
            }
        }
        cleanUp();
    }

private:
    fs::path entryPath() const { return options_.sessionsDir / (std::to_string(::getpid()) + ".json"); }

    static sockaddr_un addressOf(const std::string& path) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // The copy stops one byte short of the array and the structure starts zeroed, so the path
        // always ends in a null byte.
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        return address;
    }

    void acceptOne() {
        int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            return;
        // Indexing the map creates an empty buffer for the descriptor, and that is what makes run
        // poll it from now on.
        if (options_.read)
            connections_[fd];
        else
            unread_.push_back(fd); // held open, never read: the sender's writes pile up
    }

    // Reads once per poll report, so it does not block on a quiet connection. Having read "ab\ncd"
    // it reports "ab" and keeps "cd" until a later read brings the newline. A connection closed
    // without data reports nothing, and an unfinished last line is dropped at close.
    void readConnection(int fd) {
        char chunk[65536];
        ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n <= 0) {
            if (n < 0 && errno == EINTR)
                return;
            ::close(fd);
            connections_.erase(fd);
            return;
        }
        std::string& buffer = connections_[fd];
        buffer.append(chunk, static_cast<size_t>(n));
        size_t feed;
        while ((feed = buffer.find('\n')) != std::string::npos) {
            std::string line = buffer.substr(0, feed);
            buffer.erase(0, feed + 1);
            if (!line.empty())
                emit({{"event", "received"}, {"line", line}});
        }
    }

    // False at end of input.
    bool readCommands() {
        // Uses the same line buffering as readConnection, with input_ holding the unfinished tail.
        // A last command without its newline is not run when input ends.
        char chunk[65536];
        ssize_t n = ::read(STDIN_FILENO, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR)
            return true;
        if (n <= 0)
            return false;
        input_.append(chunk, static_cast<size_t>(n));
        size_t feed;
        while ((feed = input_.find('\n')) != std::string::npos) {
            std::string text = input_.substr(0, feed);
            input_.erase(0, feed + 1);
            auto command = ambervale::parseJson(text);
            // Text that is not a JSON object is skipped without any event, so a test should not
            // wait for an answer to it.
            if (!command || !command->is_object())
                continue;
            // "send" wins when a command holds both keys. Without "line" a bare newline is sent,
            // which another of these peers reads but does not report.
            if (auto target = ambervale::stringMember(*command, "send")) {
                // The send runs to its end before the loop goes on, so nothing is accepted or read
                // meanwhile.
                std::string error = send(*target, ambervale::stringMember(*command, "line").value_or(""));
                emit(error.empty() ? Json{{"event", "sent"}} : Json{{"event", "sendFailed"}, {"error", error}});
            } else if (auto status = ambervale::stringMember(*command, "status")) {
                options_.status = *status;
                writeEntry();
                emit({{"event", "status"}});
            }
        }
        return true;
    }

    // Returns a connected descriptor that the caller must close, or -1 with error filled in.
    static int connectTo(const std::string& path, std::string& error) {
        int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // Five seconds bound each blocking step, not the whole send: on Linux this timeout covers
        // a connect waiting on a full backlog as well as a write to a full buffer.
        timeval tv{5, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
        sockaddr_un address = addressOf(path);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            // Taken before the close, which may change errno.
            error = "connect: " + std::string(std::strerror(errno));
            ::close(fd);
            return -1;
        }
        return fd;
    }

    // As Claude Code sends: a liveness connection closed without data, then one connection for the line.
    static std::string send(const std::string& path, const std::string& line) {
        // Empty means success to the caller, so each failure path has to put text here. If the
        // first connection fails, the line is not tried.
        std::string error;
        int probe = connectTo(path, error);
        if (probe < 0)
            return error;
        ::close(probe);
        int fd = connectTo(path, error);
        if (fd < 0)
            return error;
        std::string framed = line + '\n';
        const char* data = framed.data();
        size_t left = framed.size();
        while (left > 0) {
            // May take only part of the data, so the loop moves on by n and repeats. With a
            // receiver started with --no-read, a line too big for the socket buffers stalls here
            // until the timeout and ends as a "write:" error. MSG_NOSIGNAL turns a closed receiver
            // into an error return.
            ssize_t n = ::send(fd, data, left, MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                error = "write: " + std::string(std::strerror(errno));
                break;
            }
            data += n;
            left -= static_cast<size_t>(n);
        }
        ::close(fd);
        return error;
    }

    // Removing an entry that is already gone is no error here. The socket path is unlinked only if
    // this peer opened a listener, so a --no-listen peer leaves alone a file that it did not
    // create.
    void cleanUp() {
        std::error_code ignored;
        fs::remove(entryPath(), ignored);
        if (listener_ >= 0) {
            ::close(listener_);
            ::unlink(options_.socketPath.c_str());
        }
    }

    Options options_;
    std::int64_t started_;
    ambervale::platform::LinuxProcessTable processes_;
    // Stays -1 under --no-listen, which run and cleanUp both test.
    int listener_ = -1;
    // Maps each connection being read to the bytes of its unfinished line.
    std::map<int, std::string> connections_;
    std::vector<int> unread_;
    std::string input_;
};

bool parseArguments(int argc, char** argv, Options& options) {
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        // Takes the next argument and moves i past it. It runs only after the flag has matched, so
        // i advances once per option. When a flag comes last with no value, it returns false, the
        // remaining tests fail as well, and the final else rejects the command line.
        auto value = [&](std::string& into) {
            if (i + 1 >= argc)
                return false;
            into = argv[++i];
            return true;
        };
        std::string text;
        if (arg == "--sessions-dir" && value(text))
            options.sessionsDir = text;
        else if (arg == "--socket" && value(text))
            options.socketPath = text;
        else if (arg == "--name" && value(text))
            options.name = text;
        else if (arg == "--version" && value(text))
            options.version = text;
        else if (arg == "--status" && value(text))
            options.status = text;
        else if (arg == "--peer-protocol" && value(text))
            options.peerProtocol = std::stoi(text);
        else if (arg == "--omit" && value(text))
            options.omit.insert(text);
        else if (arg == "--no-listen")
            options.listen = false;
        else if (arg == "--no-read")
            options.read = false;
        else
            return false;
    }
    return !options.sessionsDir.empty() && !options.socketPath.empty();
}

} // namespace

int main(int argc, char** argv) {
    Options options;
    if (!parseArguments(argc, argv, options)) {
        std::cerr << "usage: fake-claude-peer --sessions-dir DIR --socket PATH [--name NAME] [--version V] "
                     "[--status S] [--peer-protocol N] [--omit KEY]... [--no-listen] [--no-read]\n";
        return 2;
    }
    // Without this, writing an event after the test has closed our output would kill the program
    // before cleanUp could remove the entry.
    std::signal(SIGPIPE, SIG_IGN);
    sigset_t mask;
    // SIGTERM and SIGINT must be blocked for signalfd to deliver them. Left unblocked, their
    // default action would end the process at once and leave the entry and socket behind.
    sigemptyset(&mask);
    sigaddset(&mask, SIGTERM);
    sigaddset(&mask, SIGINT);
    ::sigprocmask(SIG_BLOCK, &mask, nullptr);
    int signals = ::signalfd(-1, &mask, SFD_CLOEXEC);

    Peer peer(std::move(options));
    // The socket opens before the entry appears, so whoever finds the entry can already connect.
    // "ready" follows both, and a test can wait for it before looking for either.
    if (!peer.listen() || !peer.writeEntry())
        return 1;
    emit({{"event", "ready"}, {"pid", ::getpid()}});
    peer.run(signals);
    return 0;
}
