/*
 * Keeps one running copy per instance folder and lets a later start pass its request on.
 * claimSingleInstance() first tries a record lock; when another process holds it, it connects to
 * the socket beside the lock and compares the two executables. The same executable is handed the
 * links and the window to show, while a different one is told to quit, killed if it stays, and
 * succeeded once the lock is free. The lock, not the socket, decides who is primary.
 * InstanceRequest is the one-line JSON message the two sides exchange.
 */
#include "app/shell/SingleInstance.h"

#include "core/common/FileIO.h"
#include "core/common/Json.h"
#include "core/common/Paths.h"
#include "platform/linux/ProcessHandle.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <utility>

namespace ambervale::app {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

namespace {

// The kernel's lock on this file is what counts. The pid written into it is not read back here, so
// a file left over from an earlier run does no harm.
constexpr const char* lockName = "instance.lock";

// Never negative, because poll() takes a negative timeout as "wait without end". A deadline 30 ms
// in the past gives 0, which makes poll() look once and return.
milliseconds left(Clock::time_point deadline) {
    return std::max(milliseconds(0), std::chrono::duration_cast<milliseconds>(deadline - Clock::now()));
}

// One client connection to the instance socket.
class Connection {
public:
    // Move only, since the object owns its descriptor.
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    Connection(Connection&& other) noexcept = default;

    static Result<Connection> open(const fs::path& socketPath) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const std::string path = socketPath.string();
        // The terminating zero must fit too: with the 108 bytes of sun_path on Linux, a path of
        // 107 bytes passes and one of 108 is refused.
        if (path.size() >= sizeof address.sun_path)
            return Error("The instance socket path " + path + " is too long.");
        std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
        // Owned from here on, so each early return below closes the socket.
        UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        if (!fd)
            return systemError("Could not create a socket for", socketPath, errno);
        if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
            return systemError("Could not connect to", socketPath, errno);
        // The kernel's record of who listens on the socket. Links must not go to another user's
        // process, and a failed query is treated like one. The pid kept from here later decides
        // which executable is compared and which process is signalled.
        ucred peer{};
        socklen_t length = sizeof peer;
        if (::getsockopt(fd.get(), SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 || peer.uid != ::geteuid())
            return Error("The instance socket " + path + " belongs to another user.");
        return Connection(std::move(fd), peer.pid);
    }

    pid_t peer() const { return peer_; }

    // Writes the request and reads the answer line.
    Result<void> exchange(const InstanceRequest& request, milliseconds limit) {
        // One deadline for all the waits on the answer together, so a reply that comes in small
        // pieces does not stretch it.
        const auto deadline = Clock::now() + limit;
        const std::string line = request.encode();
        std::size_t sent = 0;
        // send() may take only part of the line, so the loop goes on from `sent`. MSG_NOSIGNAL
        // makes a closed connection an error return instead of a SIGPIPE that would end this
        // process.
        while (sent < line.size()) {
            const ssize_t n = ::send(fd_.get(), line.data() + sent, line.size() - sent, MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return Error(std::string("The running Veltrane did not take the request: ") + std::strerror(errno));
            sent += std::size_t(n);
        }
        std::string answer;
        char buffer[256];
        // Ends at a newline or at 4096 bytes. The last read can overshoot a little: 4095 bytes
        // plus a full buffer of 256 makes 4351.
        while (answer.find('\n') == std::string::npos && answer.size() < 4096) {
            pollfd entry{.fd = fd_.get(), .events = POLLIN, .revents = 0};
            const int ready = ::poll(&entry, 1, int(left(deadline).count()));
            if (ready < 0 && errno == EINTR)
                continue;
            // Zero means the deadline passed, a negative value that poll() failed; both count as
            // no answer.
            if (ready <= 0)
                return Error("The running Veltrane did not answer.");
            const ssize_t n = ::recv(fd_.get(), buffer, sizeof buffer, 0);
            if (n < 0 && errno == EINTR)
                continue;
            // The end of the stream is not yet a failure: what has arrived is parsed below, and an
            // incomplete answer fails there.
            if (n <= 0)
                break;
            answer.append(buffer, std::size_t(n));
        }
        // With no newline, find() gives npos and substr() takes the whole text.
        auto parsed = parseJson(answer.substr(0, answer.find('\n')));
        // Looked at before "ok", so the server's own reason reaches the caller. The refusedCode
        // lets a caller tell a refusal from silence.
        if (parsed.ok())
            if (auto refusal = stringMember(*parsed, "error"))
                return Error("The running Veltrane refused the request: " + *refusal, refusedCode);
        // "ok" has to be present and true; a missing or false one is no answer.
        if (!parsed.ok() || boolMember(*parsed, "ok") != true)
            return Error("The running Veltrane did not answer.");
        return success();
    }

private:
    // Private, so a Connection exists only after open() has checked the peer.
    Connection(UniqueFd fd, pid_t peer) : fd_(std::move(fd)), peer_(peer) {}
    UniqueFd fd_;
    pid_t peer_ = 0;
};

// Connects, retrying while the running copy is still starting up (it takes the lock before it
// listens); gives up early when the lock has become free.
Result<Connection> connectToRunningCopy(const fs::path& folder, Clock::time_point deadline) {
    const fs::path socketPath = folder / "instance.sock";
    while (true) {
        auto connection = Connection::open(socketPath);
        // At least one attempt is made, even with the deadline already past. When nobody holds the
        // lock any more, the failed connection is returned early, and claimSingleInstance() goes
        // back to trying the lock.
        if (connection.ok() || Clock::now() >= deadline || !InstanceLock::holder(folder))
            return connection;
        std::this_thread::sleep_for(milliseconds(50));
    }
}

// Takes the lock that a quitting or killed copy is about to give up.
std::unique_ptr<InstanceLock> takeWhenFree(const fs::path& folder, Clock::time_point deadline) {
    while (true) {
        // Tried before the clock is read, so a lock that comes free right at the deadline is still
        // taken.
        if (auto lock = InstanceLock::tryTake(folder))
            return lock;
        if (Clock::now() >= deadline)
            return nullptr;
        std::this_thread::sleep_for(milliseconds(20));
    }
}

} // namespace

std::string InstanceRequest::encode() const {
    // Writes exactly one member, as parse() demands: {"quit":true}, {"show":"settings"} or
    // {"open":[...]}.
    Json object = Json::object();
    if (kind == Kind::quit)
        object["quit"] = true;
    else if (kind == Kind::show)
        object["show"] = show;
    else
        object["open"] = urls;
    // The server waits for this newline before it parses anything.
    return dumpCompact(object) + "\n";
}

Result<InstanceRequest> InstanceRequest::parse(std::string_view line) {
    if (line.size() > maxLine)
        return Error("The request is longer than " + std::to_string(maxLine) + " bytes.");
    auto parsed = parseJson(line);
    if (!parsed.ok())
        return parsed.error();
    const Json& object = *parsed;
    // One member means one wish per request: {"quit":true,"show":"main"} is refused, not half
    // obeyed.
    if (!object.is_object() || object.size() != 1)
        return Error("The request is not an object with one member.");
    // Only a true value quits. {"quit":false} falls through and is refused further down, because
    // it has no "open" list.
    if (boolMember(object, "quit") == true)
        return InstanceRequest{.kind = Kind::quit, .urls = {}};
    if (auto show = stringMember(object, "show")) {
        if (!validShowID(*show))
            return Error("The request's \"show\" is no section or window id.");
        return InstanceRequest{.kind = Kind::show, .urls = {}, .show = std::move(*show)};
    }
    auto urls = stringListMember(object, "open");
    if (!urls)
        return Error("The request is neither \"open\" with a list of links, \"quit\" nor \"show\".");
    // Exactly maxURLs links still pass, and an empty list is valid: it is what a start without
    // links sends.
    if (urls->size() > maxURLs)
        return Error("The request holds more than " + std::to_string(maxURLs) + " links.");
    return InstanceRequest{.kind = Kind::open, .urls = std::move(*urls)};
}

bool InstanceRequest::validShowID(std::string_view id) {
    // Checks the form alone, not whether such a window exists: "move-session" passes, while
    // "Main", "a b" and an empty id do not.
    return !id.empty() && id.size() <= maxShowID && std::all_of(id.begin(), id.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
    });
}

Result<fs::path> instanceFolder() {
    const Paths& table = paths();
    // All starts of a user must arrive at the same folder, or two copies would each hold a lock of
    // their own. So a failure in the runtime folder is returned as an error and does not lead on
    // to the fallbacks below.
    if (!table.runtimeDir.empty()) {
        const fs::path folder = table.runtimeDir / "Veltrane";
        if (auto ok = makePrivateFolder(folder); !ok)
            return ok.error();
        return folder;
    }
    // Without a runtime folder the shared temporary folder is tried, where anyone may have made the
    // name first (a folder or a link of another user in the sticky /tmp): then a folder of our own in
    // the state folder instead, which every start of this user finds the same way.
    const fs::path shared = table.tempDir / ("Veltrane-" + std::to_string(::geteuid()));
    // The user id in the name keeps the users of one machine apart.
    if (makePrivateFolder(shared))
        return shared;
    const fs::path own = table.stateHome / "Veltrane" / "runtime";
    if (auto ok = makePrivateFolder(own); !ok)
        return ok.error();
    return own;
}

std::unique_ptr<InstanceLock> InstanceLock::tryTake(const fs::path& folder) {
    // O_NOFOLLOW makes the open fail when the name is a symbolic link. Null therefore means either
    // that the lock is held or that the file could not be opened; holder() helps to tell which.
    UniqueFd fd(::open((folder / lockName).c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!fd)
        return nullptr;
    // A record lock: held by this process only (children do not inherit it), dropped by the kernel
    // when the process ends, and F_GETLK names its holder.
    struct flock request {};
    // Start and length stay zero, which covers the file from its first byte to its end, however
    // long it grows.
    request.l_type = F_WRLCK;
    request.l_whence = SEEK_SET;
    // F_SETLK returns at once when another process has the lock; waiting is left to
    // takeWhenFree().
    if (::fcntl(fd.get(), F_SETLK, &request) != 0)
        return nullptr;
    const std::string pid = std::to_string(::getpid()) + "\n";
    // Written only once the lock is held, so a start that loses does not wipe the holder's pid.
    // Emptying the file first matters for shorter pids: "123" written over "45678" would leave
    // "123", a line break and a stray "8". A failed write is ignored because the lock holds
    // without it.
    if (::ftruncate(fd.get(), 0) == 0)
        (void)!::pwrite(fd.get(), pid.data(), pid.size(), 0);
    // The descriptor has to stay open for as long as the lock is wanted, since closing it gives
    // the lock up.
    return std::unique_ptr<InstanceLock>(new InstanceLock(folder, std::move(fd)));
}

// For processes that do not have the lock: the kernel drops a process's record locks on a file
// when that process closes any descriptor of it, and this function opens and closes one.
std::optional<pid_t> InstanceLock::holder(const fs::path& folder) {
    UniqueFd fd(::open((folder / lockName).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (!fd)
        return std::nullopt;
    struct flock probe {};
    probe.l_type = F_WRLCK;
    probe.l_whence = SEEK_SET;
    // F_GETLK asks whether a write lock could be set. The kernel then puts F_UNLCK into `probe`
    // when nothing is in the way, or else describes the lock that is, with its owner's pid.
    const bool asked = ::fcntl(fd.get(), F_GETLK, &probe) == 0;
    if (!asked || probe.l_type == F_UNLCK || probe.l_pid == ::getpid())
        return std::nullopt;
    return probe.l_pid;
}

// A single attempt, without the retries of connectToRunningCopy(). The pid returned is that of the
// process that took the request.
Result<pid_t> sendInstanceRequest(const fs::path& socketPath, const InstanceRequest& request, milliseconds limit) {
    auto connection = Connection::open(socketPath);
    if (!connection.ok())
        return connection.error();
    if (auto done = connection->exchange(request, limit); !done.ok())
        return done.error();
    return connection->peer();
}

Claim claimSingleInstance(const std::vector<std::string>& urls, const ClaimOptions& options,
                          const std::optional<std::string>& show) {
    Claim claim;
    auto folder = instanceFolder();
    if (!folder.ok()) {
        claim.message = folder.error().message;
        return claim;
    }
    // May be empty; then no peer counts as the same executable, and a running copy is replaced
    // instead of being handed the request.
    const auto self = platform::ExecutableFile::self();

    // A few rounds: the running copy may end between our lock attempt and our connection.
    for (int round = 0; round < 3; ++round) {
        // The lock is kept in the claim, so it lasts as long as the caller keeps that.
        if ((claim.lock = InstanceLock::tryTake(*folder))) {
            claim.outcome = Claim::Outcome::primary;
            return claim;
        }
        auto connection = connectToRunningCopy(*folder, Clock::now() + options.answerWait);
        if (!connection.ok()) {
            // Nobody holds the lock now, so the other copy has ended and the next round can take
            // its place. If it is still held, the copy is alive but silent, and the start gives up
            // without killing it.
            if (!InstanceLock::holder(*folder))
                continue;
            claim.message = "Veltrane is already running but does not answer: " + connection.error().message;
            return claim;
        }
        const pid_t peer = connection->peer();
        const auto peerFile = platform::ExecutableFile::of(peer);
        if (self && peerFile && self->sameFile(*peerFile)) {
            // The links first, on this connection; the window asked for on a second one (each
            // connection carries one request).
            if (!urls.empty() || !show) {
                // Links alone send "open", a window alone sends only "show", and both send "open"
                // and then "show". With neither, an "open" with an empty list goes out.
                auto done =
                    connection->exchange({.kind = InstanceRequest::Kind::open, .urls = urls}, options.answerWait);
                if (!done.ok()) {
                    claim.message = done.error().message;
                    return claim;
                }
            }
            if (show) {
                // Without links the first connection is still unused and is taken over. With links
                // it has carried its one request, so a new one is made. If this second request
                // fails, the claim reports the error although the links have already been
                // delivered.
                auto second = urls.empty() ? std::move(connection)
                                           : connectToRunningCopy(*folder, Clock::now() + options.answerWait);
                auto done = second.ok()
                                ? second->exchange({.kind = InstanceRequest::Kind::show, .urls = {}, .show = *show},
                                                   options.answerWait)
                                : Result<void>(second.error());
                if (!done.ok()) {
                    claim.message = done.error().message;
                    return claim;
                }
            }
            claim.outcome = Claim::Outcome::handedOver;
            return claim;
        }

        // Another executable: identified before it is asked, so that only this process is ever signalled.
        auto handle = platform::ProcessHandle::open(peer);
        (void)connection->exchange({.kind = InstanceRequest::Kind::quit, .urls = {}}, options.answerWait);
        // The answer to the quit request is ignored, because whether the process really exits is
        // what counts. The pid is noted even when no handle could be opened for it.
        claim.replaced = peer;
        // Without a handle there is nothing to wait for or to signal, and only the lock below is
        // awaited. SIGKILL cannot be caught, so it comes only after quitWait has passed.
        if (handle && !handle->waitForExit(options.quitWait)) {
            claim.killed = handle->signal(SIGKILL);
            (void)handle->waitForExit(options.killWait);
        }
        // Allows up to a second for the lock to come free. A third start may take it in that time;
        // this then gives null, and the next round deals with the new holder.
        if ((claim.lock = takeWhenFree(*folder, Clock::now() + milliseconds(1000)))) {
            claim.outcome = Claim::Outcome::primary;
            return claim;
        }
    }
    // Reached when three rounds brought neither the lock nor a handover. The claim then carries
    // this message and no lock.
    claim.message = "Another Veltrane holds the instance lock in " + folder->string() + " and did not end.";
    return claim;
}

} // namespace ambervale::app
