#include "core/messaging/UnixSocketClient.h"

#include "core/messaging/SocketError.h"
#include "core/messaging/UnixSocketAddress.h"

#include <cerrno>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace ambervale::messaging::UnixSocketClient {

namespace {

// Closes the socket when the call ends, whichever way.
struct Socket {
    int fd;
    ~Socket() {
        if (fd >= 0)
            ::close(fd);
    }
};

// Writes all bytes, repeating partial and interrupted writes. Returns 0 or the errno of the failure.
int writeAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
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

} // namespace

Result<void> send(const std::vector<std::string>& lines, const std::string& path, int timeoutSeconds) {
    Socket socket{::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)};
    if (socket.fd < 0)
        return SocketError::system("socket", errno).error();
    // The send time-out also bounds connect: a listener with a full backlog makes it wait that long.
    timeval tv{};
    tv.tv_sec = timeoutSeconds > 0 ? timeoutSeconds : 0;
    ::setsockopt(socket.fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    auto address = UnixSocketAddress::make(path);
    if (!address)
        return address.error();
    while (::connect(socket.fd, address->get(), address->size()) != 0) {
        if (errno != EINTR)
            return SocketError::system("connect", errno, path).error();
    }
    for (const std::string& line : lines) {
        std::string framed = line + '\n';
        if (int failure = writeAll(socket.fd, framed.data(), framed.size()))
            return SocketError::system("write", failure, path).error();
    }
    return success();
}

bool probe(const std::string& path, std::chrono::milliseconds limit) {
    Socket socket{::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0)};
    if (socket.fd < 0)
        return false;
    auto address = UnixSocketAddress::make(path);
    if (!address)
        return false;
    if (::connect(socket.fd, address->get(), address->size()) == 0)
        return true;
    // A Unix socket connects at once or fails at once (EAGAIN: the backlog is full); waiting for an
    // in-progress connect is kept for the general case.
    if (errno != EINPROGRESS && errno != EINTR)
        return false;
    pollfd pending{socket.fd, POLLOUT, 0};
    if (::poll(&pending, 1, static_cast<int>(limit.count())) != 1)
        return false;
    int error = 0;
    socklen_t length = sizeof error;
    return ::getsockopt(socket.fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
}

} // namespace ambervale::messaging::UnixSocketClient
