#include "core/messaging/UnixSocketListener.h"

#include "core/common/Log.h"
#include "core/messaging/SocketError.h"
#include "core/messaging/UnixSocketAddress.h"

#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <poll.h>
#include <pthread.h>
#include <set>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace ambervale::messaging {

namespace {

constexpr int backlog = 16;
constexpr std::size_t chunkBytes = 65'536;

void nameThisThread(const char* name) {
    ::pthread_setname_np(::pthread_self(), name);
}

// The socket's folder must be a real folder of ours: a link or a folder of another user could move the
// socket, or let someone else swap it for their own.
Result<void> checkFolder(const std::string& path) {
    std::filesystem::path folder = std::filesystem::path(path).parent_path();
    if (folder.empty())
        folder = ".";
    struct stat st {};
    if (::lstat(folder.c_str(), &st) != 0)
        return SocketError::system("bind", errno, path).error();
    const std::string prefix = "bind " + path + ": the folder " + folder.string();
    if (S_ISLNK(st.st_mode))
        return SocketError{prefix + " is a symbolic link"}.error();
    if (!S_ISDIR(st.st_mode))
        return SocketError{prefix + " is not a folder"}.error();
    if (st.st_uid != ::geteuid())
        return SocketError{prefix + " belongs to another user"}.error();
    return success();
}

} // namespace

struct UnixSocketListener::Shared {
    std::size_t maxLineBytes;
    std::chrono::milliseconds receiveTimeout;
    LineHandler onLine;

    mutable std::mutex lock;
    mutable std::condition_variable idle;
    std::set<int> connections; // open connection sockets; a reader removes its own before closing it
};

bool UnixSocketListener::LineBuffer::append(const char* data, std::size_t size,
                                            const std::function<void(std::string)>& emit) {
    std::size_t searchFrom = buffer_.size();
    buffer_.append(data, size);
    std::size_t start = 0;
    for (;;) {
        std::size_t feed = buffer_.find('\n', searchFrom);
        if (feed == std::string::npos)
            break;
        if (feed > start)
            emit(buffer_.substr(start, feed - start));
        start = feed + 1;
        searchFrom = start;
    }
    buffer_.erase(0, start);
    return buffer_.size() <= maxLineBytes_;
}

Result<std::unique_ptr<UnixSocketListener>>
UnixSocketListener::create(const std::string& path, std::size_t maxLineBytes, ListenerOptions options) {
    auto address = UnixSocketAddress::make(path);
    if (!address)
        return address.error();
    if (auto folder = checkFolder(path); !folder)
        return folder.error();

    ::unlink(path.c_str()); // a socket left by an earlier run is replaced
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return SocketError::system("socket", errno).error();
    if (::bind(fd, address->get(), address->size()) != 0) {
        int saved = errno;
        ::close(fd);
        return SocketError::system("bind", saved, path).error();
    }
    ::chmod(path.c_str(), 0600);
    if (::listen(fd, backlog) != 0) {
        int saved = errno;
        ::close(fd);
        ::unlink(path.c_str());
        return SocketError::system("listen", saved).error();
    }
    struct stat st {};
    ::lstat(path.c_str(), &st);
    int wake[2];
    if (::pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) {
        int saved = errno;
        ::close(fd);
        ::unlink(path.c_str());
        return SocketError::system("pipe", saved).error();
    }
    return std::unique_ptr<UnixSocketListener>(
        new UnixSocketListener(path, maxLineBytes, options, fd, wake[0], wake[1], st.st_dev, st.st_ino));
}

UnixSocketListener::UnixSocketListener(std::string path, std::size_t maxLineBytes, ListenerOptions options, int fd,
                                       int wakeRead, int wakeWrite, dev_t device, ino_t inode)
    : path_(std::move(path)), maxLineBytes_(maxLineBytes), options_(options), fd_(fd), wakeRead_(wakeRead),
      wakeWrite_(wakeWrite), device_(device), inode_(inode), shared_(std::make_shared<Shared>()) {
    shared_->maxLineBytes = maxLineBytes;
    shared_->receiveTimeout = options.receiveTimeout;
}

UnixSocketListener::~UnixSocketListener() {
    stop();
    // Wake every reader (the handler may capture its owner, which is going away) and wait for them.
    std::unique_lock guard(shared_->lock);
    for (int connection : shared_->connections)
        ::shutdown(connection, SHUT_RDWR);
    shared_->idle.wait(guard, [this] { return shared_->connections.empty(); });
}

void UnixSocketListener::start(LineHandler onLine) {
    std::lock_guard guard(lock_);
    if (accept_.joinable() || !running_)
        return;
    shared_->onLine = std::move(onLine);
    accept_ = std::thread([this] { acceptLoop(); });
}

void UnixSocketListener::stop() {
    std::thread acceptThread;
    {
        std::lock_guard guard(lock_);
        if (stopped_)
            return;
        stopped_ = true;
        running_ = false;
        acceptThread = std::move(accept_);
    }
    // The accept thread waits in poll on the socket and the wake-up pipe; closing the socket under it
    // would be a race, so it is woken, joined, and only then is the socket closed.
    char byte = 1;
    [[maybe_unused]] auto written = ::write(wakeWrite_, &byte, 1);
    if (acceptThread.joinable())
        acceptThread.join();
    ::close(fd_);
    ::close(wakeRead_);
    ::close(wakeWrite_);
    struct stat st {};
    if (::lstat(path_.c_str(), &st) == 0 && st.st_dev == device_ && st.st_ino == inode_)
        ::unlink(path_.c_str());
}

std::size_t UnixSocketListener::openConnections() const {
    std::lock_guard guard(shared_->lock);
    return shared_->connections.size();
}

bool UnixSocketListener::waitForIdle(std::chrono::milliseconds limit) const {
    std::unique_lock guard(shared_->lock);
    return shared_->idle.wait_for(guard, limit, [this] { return shared_->connections.empty(); });
}

void UnixSocketListener::acceptLoop() {
    nameThisThread("Veltrane.accept");
    for (;;) {
        pollfd fds[2] = {{fd_, POLLIN, 0}, {wakeRead_, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        if (fds[1].revents != 0)
            return;
        {
            std::lock_guard guard(lock_);
            if (!running_)
                return;
        }
        if (fds[0].revents & (POLLERR | POLLNVAL))
            return;
        if (!(fds[0].revents & POLLIN))
            continue;

        int connection = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0) {
            // Out of descriptors or memory: the pending connection stays readable, so back off briefly
            // (still listening to the wake-up pipe) instead of spinning. Other failures concern only
            // that one connection.
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
                pollfd wake{wakeRead_, POLLIN, 0};
                ::poll(&wake, 1, 100);
            }
            continue;
        }

        ucred cred{};
        socklen_t length = sizeof cred;
        if (::getsockopt(connection, SOL_SOCKET, SO_PEERCRED, &cred, &length) != 0 || cred.uid != ::geteuid()) {
            ::close(connection); // another user's process: nothing it writes is taken
            continue;
        }
        PeerCredentials peer{cred.pid, cred.uid, cred.gid};
        {
            std::lock_guard guard(shared_->lock);
            if (shared_->connections.size() >= options_.maxConnections) {
                ::close(connection);
                continue;
            }
            shared_->connections.insert(connection);
        }
        try {
            std::thread(readConnection, shared_, connection, peer).detach();
        } catch (const std::system_error&) {
            std::lock_guard guard(shared_->lock);
            shared_->connections.erase(connection);
            ::close(connection);
            shared_->idle.notify_all();
        }
    }
}

void UnixSocketListener::readConnection(std::shared_ptr<Shared> shared, int connection, PeerCredentials peer) {
    nameThisThread("Veltrane.conn");
    auto timeout = shared->receiveTimeout;
    timeval tv{};
    tv.tv_sec = static_cast<time_t>(timeout.count() / 1000);
    tv.tv_usec = static_cast<suseconds_t>((timeout.count() % 1000) * 1000);
    ::setsockopt(connection, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);

    LineBuffer buffer(shared->maxLineBytes);
    auto emit = [&](std::string line) {
        try {
            shared->onLine(std::move(line), peer);
        } catch (const std::exception& e) {
            log::error(std::string("The socket line handler failed: ") + e.what());
        } catch (...) {
            log::error("The socket line handler failed.");
        }
    };
    std::vector<char> chunk(chunkBytes);
    for (;;) {
        ssize_t n = ::recv(connection, chunk.data(), chunk.size(), 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break; // end of stream, the receive time-out, or an error: the connection is done
        if (!buffer.append(chunk.data(), static_cast<std::size_t>(n), emit))
            break; // a sender that writes without line feeds is cut off; its pending bytes are dropped
    }
    std::lock_guard guard(shared->lock);
    shared->connections.erase(connection);
    ::close(connection);
    shared->idle.notify_all();
}

} // namespace ambervale::messaging
