#include "core/messaging/UnixSocketClient.h"

#include <chrono>

#include "core/common/UniqueFd.h"
#include "core/messaging/SocketError.h"
#include "core/messaging/UnixSocketAddress.h"

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace ambervale::messaging::UnixSocketClient {

namespace {

// Makes a socket opened non-blocking wait in its calls again, for a step that must wait.
void makeBlocking(int fd) {
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0 && (flags & O_NONBLOCK))
        (void)::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
}

// Sets the time-out of the socket's sends (and of connect) to what is left before `deadline`;
// false when nothing is left.
bool limitTo(int fd, std::chrono::steady_clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::microseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0)
        return false;
    timeval tv{};
    tv.tv_sec = static_cast<time_t>(left.count() / 1'000'000);
    tv.tv_usec = static_cast<suseconds_t>(left.count() % 1'000'000);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    return true;
}

// Writes all bytes before `deadline`, repeating partial and interrupted writes; returns 0 or the errno
// of the failure. What the receiver's buffer takes at once is written without waiting; only then
// does the socket block, its send time-out narrowed to what is left before each write, so a
// receiver that reads a trickle cannot stretch the whole send past the limit.
int writeAll(int fd, const char* data, std::size_t size, std::chrono::steady_clock::time_point deadline) {
    const bool limited = deadline != std::chrono::steady_clock::time_point::max();
    while (size > 0) {
        const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
            return errno;
        if (n <= 0)
            break;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    if (size > 0)
        makeBlocking(fd);
    while (size > 0) {
        if (limited && !limitTo(fd, deadline))
            return EAGAIN;
        ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return 0;
}

// Connects `fd` to the socket at `path`, trying again when a signal interrupts.
Result<void> connectTo(int fd, const std::string& path) {
    auto address = UnixSocketAddress::make(path);
    if (!address)
        return address.error();
    while (::connect(fd, address->get(), address->size()) != 0) {
        if (errno != EINTR)
            return SocketError::system("connect", errno, path).error();
    }
    return success();
}

} // namespace

Result<void> send(const std::vector<std::string>& lines, const std::string& path, int timeoutSeconds) {
    // Opened non-blocking: a listener with room in its backlog takes the connection at once, and only a
    // full one is waited for, within the time-out (no limit, 0, waits as long as it takes).
    const UniqueFd socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!socket)
        return SocketError::system("socket", errno).error();
    const auto deadline = timeoutSeconds > 0 ? std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds)
                                             : std::chrono::steady_clock::time_point::max();
    auto address = UnixSocketAddress::make(path);
    if (!address)
        return address.error();
    bool waiting = false;
    while (::connect(socket.get(), address->get(), address->size()) != 0) {
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN || waiting)
            return SocketError::system("connect", errno, path).error();
        // The backlog is full: connect again, waiting for room until the time-out.
        waiting = true;
        makeBlocking(socket.get());
        if (timeoutSeconds > 0 && !limitTo(socket.get(), deadline))
            return SocketError::system("connect", EAGAIN, path).error();
    }
    for (const std::string& line : lines) {
        std::string framed = line + '\n';
        if (int failure = writeAll(socket.get(), framed.data(), framed.size(), deadline))
            return SocketError::system("write", failure, path).error();
    }
    return success();
}

Result<void> sendWithoutWaiting(const std::vector<std::string>& lines, const std::string& path) {
    const UniqueFd socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!socket)
        return SocketError::system("socket", errno).error();
    if (auto connected = connectTo(socket.get(), path); !connected)
        return connected;
    for (const std::string& line : lines) {
        std::string framed = line + '\n';
        std::string_view rest(framed);
        while (!rest.empty()) {
            const ssize_t n = ::send(socket.get(), rest.data(), rest.size(), MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                return SocketError::system("write", errno, path).error();
            rest.remove_prefix(static_cast<std::size_t>(n));
        }
    }
    return success();
}

bool probe(const std::string& path, std::chrono::milliseconds limit) {
    const UniqueFd socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!socket)
        return false;
    auto address = UnixSocketAddress::make(path);
    if (!address)
        return false;
    if (::connect(socket.get(), address->get(), address->size()) == 0)
        return true;
    // A Unix socket connects at once or fails at once (EAGAIN: the backlog is full); waiting for an
    // in-progress connect is kept for the general case.
    if (errno != EINPROGRESS && errno != EINTR)
        return false;
    pollfd pending{socket.get(), POLLOUT, 0};
    if (::poll(&pending, 1, static_cast<int>(limit.count())) != 1)
        return false;
    int error = 0;
    socklen_t length = sizeof error;
    return ::getsockopt(socket.get(), SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
}

} // namespace ambervale::messaging::UnixSocketClient
