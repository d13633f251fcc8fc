#include "core/messaging/UnixSocketListener.h"

#include "core/common/Log.h"
#include "core/messaging/SocketError.h"
#include "core/messaging/UnixSocketAddress.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <optional>
#include <poll.h>
#include <pthread.h>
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
    std::function<void(const ConnectionNotice&)> onNotice;

    struct Connection {
        PeerCredentials peer;
        std::chrono::steady_clock::time_point lastLine; // opened, or last completed a line
        bool closing = false;                           // made way for a newer connection
    };
    mutable std::mutex lock;
    mutable std::condition_variable idle;
    // Open connection sockets; a reader removes its own before closing it.
    std::map<int, Connection> connections;

    void notice(ConnectionNotice::Kind kind, const PeerCredentials& peer) const {
        if (!onNotice)
            return;
        try {
            onNotice({kind, peer});
        } catch (...) {
            log::error("The socket notice handler failed.");
        }
    }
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
    shared_->onNotice = options.onNotice;
}

UnixSocketListener::~UnixSocketListener() {
    stop();
    // Wake every reader (the handler may capture its owner, which is going away) and wait for them.
    std::unique_lock guard(shared_->lock);
    for (const auto& [connection, info] : shared_->connections)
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
        std::optional<PeerCredentials> madeWay;
        {
            std::lock_guard guard(shared_->lock);
            std::size_t fromPeer = 0;
            std::size_t open = 0;
            auto idlest = shared_->connections.end();
            for (auto it = shared_->connections.begin(); it != shared_->connections.end(); ++it) {
                if (it->second.closing)
                    continue;
                ++open;
                if (it->second.peer.pid == peer.pid)
                    ++fromPeer;
                if (idlest == shared_->connections.end() || it->second.lastLine < idlest->second.lastLine)
                    idlest = it;
            }
            if (fromPeer >= options_.maxPerPeer) {
                ::close(connection);
                connection = -1;
            } else {
                if (open >= options_.maxConnections && idlest != shared_->connections.end()) {
                    // Its reader wakes, sees the end of the stream and cleans up after itself.
                    idlest->second.closing = true;
                    ::shutdown(idlest->first, SHUT_RDWR);
                    madeWay = idlest->second.peer;
                }
                shared_->connections[connection] = {peer, std::chrono::steady_clock::now(), false};
            }
        }
        if (connection < 0) {
            shared_->notice(ConnectionNotice::Kind::refusedTooManyFromPeer, peer);
            continue;
        }
        if (madeWay)
            shared_->notice(ConnectionNotice::Kind::closedIdlestForNew, *madeWay);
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
    using Steady = std::chrono::steady_clock;
    // The whole line must arrive before this; it moves on with every completed line.
    Steady::time_point deadline = Steady::now() + shared->receiveTimeout;

    LineBuffer buffer(shared->maxLineBytes);
    bool completed = false;
    auto emit = [&](std::string line) {
        completed = true;
        try {
            shared->onLine(std::move(line), peer);
        } catch (const std::exception& e) {
            log::error(std::string("The socket line handler failed: ") + e.what());
        } catch (...) {
            log::error("The socket line handler failed.");
        }
    };
    std::vector<char> chunk(chunkBytes);
    bool unfinished = false;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Steady::now());
        if (left.count() <= 0) {
            unfinished = buffer.pending() > 0;
            break; // no complete line in time
        }
        pollfd wait{connection, POLLIN, 0};
        const int ready = ::poll(&wait, 1, static_cast<int>(std::min<std::int64_t>(left.count() + 1, INT32_MAX)));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready < 0)
            break;
        if (ready == 0)
            continue; // the deadline is checked above
        ssize_t n = ::recv(connection, chunk.data(), chunk.size(), MSG_DONTWAIT);
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (n <= 0)
            break; // end of stream or an error: the connection is done
        completed = false;
        const bool fits = buffer.append(chunk.data(), static_cast<std::size_t>(n), emit);
        if (completed) {
            // The handler may have waited for room on the owner's queue; the next line's time starts now.
            deadline = Steady::now() + shared->receiveTimeout;
            std::lock_guard guard(shared->lock);
            if (auto it = shared->connections.find(connection); it != shared->connections.end())
                it->second.lastLine = Steady::now();
        }
        if (!fits)
            break; // a sender that writes without line feeds is cut off; its pending bytes are dropped
    }
    if (unfinished)
        shared->notice(ConnectionNotice::Kind::closedUnfinishedLine, peer);
    std::lock_guard guard(shared->lock);
    shared->connections.erase(connection);
    ::close(connection);
    shared->idle.notify_all();
}

} // namespace ambervale::messaging
