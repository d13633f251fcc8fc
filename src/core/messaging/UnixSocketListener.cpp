#include "core/messaging/UnixSocketListener.h"

#include "core/common/Log.h"
#include "core/common/UniqueFd.h"
#include "core/messaging/EventLoop.h"
#include "core/messaging/SocketError.h"
#include "core/messaging/UnixSocketAddress.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace ambervale::messaging {

namespace {

constexpr int backlog = 16;
constexpr std::size_t chunkBytes = 65'536;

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

struct UnixSocketListener::Core : std::enable_shared_from_this<Core> {
    using Steady = std::chrono::steady_clock;

    std::shared_ptr<EventLoop> loop;
    std::string path;
    std::size_t maxLineBytes;
    std::chrono::milliseconds receiveTimeout;
    std::size_t maxConnections;
    std::size_t maxPerPeer;
    std::function<void(const ConnectionNotice&)> onNotice;
    UniqueFd fd;
    // The socket file we bound, so stopping never deletes a file another listener has put there since.
    dev_t device;
    ino_t inode;
    const uid_t user = ::geteuid();

    // Everything below belongs to the loop.
    LineHandler onLine;
    bool started = false;
    bool listening = true; // until stopped
    bool closed = false;   // the listener is gone: nothing more is delivered
    std::uint64_t acceptWatch = 0;
    std::uint64_t acceptRetry = 0;
    struct Connection {
        UniqueFd fd;
        PeerCredentials peer;
        Steady::time_point lastLine; // opened, or last completed a line
        LineBuffer buffer;
        std::uint64_t watch = 0;
        bool open = true;
    };
    std::map<int, std::shared_ptr<Connection>> connections;
    // The one deadline check armed, for the connection that completed a line least recently.
    std::uint64_t deadlineCheck = 0;
    std::vector<char> chunk = std::vector<char>(chunkBytes);

    // The number of open connections, for other threads.
    mutable std::mutex countLock;
    mutable std::condition_variable idle;
    std::size_t openCount = 0;

    Core(std::shared_ptr<EventLoop> theLoop, std::string socketPath, std::size_t lineLimit,
         const ListenerOptions& options, UniqueFd socketFd, const struct stat& bound)
        : loop(std::move(theLoop)), path(std::move(socketPath)), maxLineBytes(lineLimit),
          receiveTimeout(options.receiveTimeout), maxConnections(options.maxConnections),
          maxPerPeer(options.maxPerPeer), onNotice(options.onNotice), fd(std::move(socketFd)), device(bound.st_dev),
          inode(bound.st_ino) {}

    void notice(ConnectionNotice::Kind kind, const PeerCredentials& peer) const {
        if (!onNotice || closed)
            return;
        try {
            onNotice({kind, peer});
        } catch (...) {
            log::error("The socket notice handler failed.");
        }
    }

    void counted(std::size_t open) {
        std::lock_guard guard(countLock);
        openCount = open;
        idle.notify_all();
    }

    // Handlers hold the core weakly: a listener that is gone leaves nothing behind in the loop.
    template <typename F> auto holding(F f) {
        return [weak = weak_from_this(), f](auto&&... args) {
            if (auto self = weak.lock())
                f(*self, std::forward<decltype(args)>(args)...);
        };
    }

    void start(LineHandler handler) {
        if (started || !listening)
            return;
        started = true;
        onLine = std::move(handler);
        watchAccepts();
    }

    void watchAccepts() {
        acceptWatch = loop->watch(fd.get(), EPOLLIN, holding([](Core& core, std::uint32_t) { core.acceptReady(); }));
        if (acceptWatch == 0)
            log::error("The socket " + path + " cannot be watched: " + std::strerror(errno));
    }

    void acceptReady() {
        // One at a time: the loop comes back while more wait, and in between it reads the connections
        // already open, their ends of stream included, so a sender that connects anew for every line
        // is not counted against its limit for connections it has closed.
        int connection;
        do
            connection = ::accept4(fd.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        while (connection < 0 && (errno == EINTR || errno == ECONNABORTED || errno == EPROTO));
        if (connection >= 0) {
            admit(UniqueFd(connection));
            return;
        }
        if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
            // Out of descriptors or memory: the pending connection stays readable, so pause accepting
            // briefly instead of spinning on it; open connections are still served.
            loop->unwatch(acceptWatch);
            acceptWatch = 0;
            acceptRetry = loop->at(Steady::now() + std::chrono::milliseconds(100), holding([](Core& core) {
                                       core.acceptRetry = 0;
                                       if (core.listening)
                                           core.watchAccepts();
                                   }));
        }
        // EAGAIN: none is waiting (another may have taken it first).
    }

    // Reads to their end the connections whose senders have hung up, so they no longer count against
    // a limit. For when a limit is reached: the loop may not have come to those ends yet.
    void finishHungUp() {
        std::vector<pollfd> fds;
        std::vector<std::shared_ptr<Connection>> open;
        for (const auto& [number, connection] : connections) {
            fds.push_back({number, POLLRDHUP, 0});
            open.push_back(connection);
        }
        if (::poll(fds.data(), fds.size(), 0) <= 0)
            return;
        for (std::size_t i = 0; i < fds.size(); ++i) {
            if (!(fds[i].revents & (POLLRDHUP | POLLHUP | POLLERR)))
                continue;
            // What it wrote before hanging up is still delivered; the stream's end then closes it.
            while (open[i]->open && readOnce(open[i]) != Read::nothing) {
            }
        }
    }

    void admit(UniqueFd connection) {
        ucred cred{};
        socklen_t length = sizeof cred;
        if (::getsockopt(connection.get(), SOL_SOCKET, SO_PEERCRED, &cred, &length) != 0 || cred.uid != user)
            return; // another user's process: closed unread, nothing it writes is taken
        const PeerCredentials peer{cred.pid, cred.uid, cred.gid};
        const auto count = [&](std::size_t& fromPeer, std::shared_ptr<Connection>& idlest) {
            fromPeer = 0;
            idlest.reset();
            for (const auto& [number, open] : connections) {
                if (open->peer.pid == peer.pid)
                    ++fromPeer;
                if (!idlest || open->lastLine < idlest->lastLine)
                    idlest = open;
            }
        };
        std::size_t fromPeer = 0;
        std::shared_ptr<Connection> idlest;
        count(fromPeer, idlest);
        if (fromPeer >= maxPerPeer || connections.size() >= maxConnections) {
            finishHungUp();
            count(fromPeer, idlest);
        }
        if (closed || !listening)
            return; // a line handled just now stopped the listener: the connection is closed
        if (fromPeer >= maxPerPeer) {
            connection.reset();
            notice(ConnectionNotice::Kind::refusedTooManyFromPeer, peer);
            return;
        }
        if (connections.size() >= maxConnections && idlest) {
            close(*idlest);
            notice(ConnectionNotice::Kind::closedIdlestForNew, idlest->peer);
        }
        const int number = connection.get();
        auto opened = std::make_shared<Connection>(
            Connection{std::move(connection), peer, Steady::now(), LineBuffer(maxLineBytes)});
        connections[number] = opened;
        counted(connections.size());
        // A sender usually connects, writes its line and hangs up at once: the line and the end of the
        // stream are often there already, and such a connection is done before it is ever watched.
        for (int reads = 0; reads < 4 && opened->open; ++reads)
            if (readOnce(opened) == Read::nothing)
                break;
        if (!opened->open)
            return;
        opened->watch = loop->watch(number, EPOLLIN | EPOLLRDHUP,
                                    holding([opened](Core& core, std::uint32_t) { core.readReady(opened); }));
        if (opened->watch == 0) {
            close(*opened);
            return;
        }
        armDeadlineCheck();
    }

    enum class Read { line, partial, nothing, ended };

    // One read of what the connection holds, its complete lines handed on. Ends the connection at the
    // end of its stream, on an error, and when more than maxLineBytes wait for a line feed.
    Read readOnce(const std::shared_ptr<Connection>& connection) {
        ssize_t n;
        do
            n = ::recv(connection->fd.get(), chunk.data(), chunk.size(), MSG_DONTWAIT);
        while (n < 0 && errno == EINTR);
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return Read::nothing;
        if (n <= 0) {
            close(*connection); // end of stream or an error: the connection is done
            return Read::ended;
        }
        bool completed = false;
        const bool fits = connection->buffer.append(chunk.data(), static_cast<std::size_t>(n), [&](std::string line) {
            // The handler may have closed this connection or the whole listener; what is left of
            // this read is dropped then.
            if (!connection->open || closed)
                return;
            completed = true;
            try {
                onLine(std::move(line), connection->peer);
            } catch (const std::exception& e) {
                log::error(std::string("The socket line handler failed: ") + e.what());
            } catch (...) {
                log::error("The socket line handler failed.");
            }
        });
        if (completed) // the handler may have taken a while; the next line's time starts now
            connection->lastLine = Steady::now();
        if (!fits && connection->open) {
            close(*connection); // a sender that writes without line feeds is cut off, its bytes dropped
            return Read::ended;
        }
        return completed ? Read::line : Read::partial;
    }

    void readReady(const std::shared_ptr<Connection>& connection) {
        if (connection->open)
            (void)readOnce(connection);
    }

    void close(Connection& connection) {
        if (!connection.open)
            return;
        connection.open = false;
        loop->unwatch(connection.watch);
        const int number = connection.fd.get();
        connection.fd.reset();
        connections.erase(number);
        counted(connections.size());
    }

    // Keeps one check armed for the earliest line deadline. Deadlines only move later (a completed line,
    // a newer connection), so a check that fires early finds nothing due and arms the next one.
    void armDeadlineCheck() {
        if (deadlineCheck != 0 || connections.empty() || closed)
            return;
        Steady::time_point earliest = Steady::time_point::max();
        for (const auto& [number, open] : connections)
            earliest = std::min(earliest, open->lastLine);
        deadlineCheck = loop->at(earliest + receiveTimeout, holding([](Core& core) {
                                     core.deadlineCheck = 0;
                                     core.checkDeadlines();
                                 }));
    }

    void checkDeadlines() {
        const auto now = Steady::now();
        std::vector<std::shared_ptr<Connection>> due;
        for (const auto& [number, open] : connections)
            if (now - open->lastLine >= receiveTimeout)
                due.push_back(open);
        for (const auto& connection : due) {
            // What arrived while the loop was busy elsewhere counts: it is read before the verdict.
            Read read = Read::partial;
            while (connection->open && (read == Read::partial))
                read = readOnce(connection);
            if (!connection->open || read == Read::line)
                continue;
            const bool unfinished = connection->buffer.pending() > 0;
            close(*connection);
            if (unfinished)
                notice(ConnectionNotice::Kind::closedUnfinishedLine, connection->peer);
        }
        armDeadlineCheck();
    }

    void stopListening() {
        if (!listening)
            return;
        listening = false;
        loop->unwatch(acceptWatch);
        loop->cancel(acceptRetry);
        acceptWatch = acceptRetry = 0;
        fd.reset();
        struct stat st {};
        if (::lstat(path.c_str(), &st) == 0 && st.st_dev == device && st.st_ino == inode)
            ::unlink(path.c_str());
    }

    void closeAll() {
        stopListening();
        closed = true;
        loop->cancel(deadlineCheck);
        deadlineCheck = 0;
        std::vector<std::shared_ptr<Connection>> open;
        for (const auto& [number, connection] : connections)
            open.push_back(connection);
        for (const auto& connection : open)
            close(*connection);
        onLine = nullptr;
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

    std::shared_ptr<EventLoop> loop = options.loop;
    if (!loop) {
        try {
            loop = std::make_shared<EventLoop>("Veltrane.accept");
        } catch (const std::system_error& e) {
            return SocketError::system("listen", e.code().value()).error();
        }
    }

    ::unlink(path.c_str()); // a socket left by an earlier run is replaced
    // Non-blocking, so an accept never waits on the loop for a connection that went away meanwhile.
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd)
        return SocketError::system("socket", errno).error();
    if (::bind(fd.get(), address->get(), address->size()) != 0) {
        int saved = errno;
        fd.reset();
        return SocketError::system("bind", saved, path).error();
    }
    ::chmod(path.c_str(), 0600);
    if (::listen(fd.get(), backlog) != 0) {
        int saved = errno;
        fd.reset();
        ::unlink(path.c_str());
        return SocketError::system("listen", saved).error();
    }
    struct stat st {};
    ::lstat(path.c_str(), &st);
    auto core = std::make_shared<Core>(std::move(loop), path, maxLineBytes, options, std::move(fd), st);
    return std::unique_ptr<UnixSocketListener>(new UnixSocketListener(path, maxLineBytes, std::move(core)));
}

UnixSocketListener::UnixSocketListener(std::string path, std::size_t maxLineBytes, std::shared_ptr<Core> core)
    : path_(std::move(path)), maxLineBytes_(maxLineBytes), core_(std::move(core)) {}

UnixSocketListener::~UnixSocketListener() {
    // The handlers may capture the listener's owner, which is going away: none runs after this.
    core_->loop->sync([core = core_.get()] { core->closeAll(); });
}

void UnixSocketListener::start(LineHandler onLine) {
    core_->loop->sync([core = core_.get(), &onLine] { core->start(std::move(onLine)); });
}

void UnixSocketListener::stop() {
    core_->loop->sync([core = core_.get()] { core->stopListening(); });
}

std::size_t UnixSocketListener::openConnections() const {
    std::lock_guard guard(core_->countLock);
    return core_->openCount;
}

bool UnixSocketListener::waitForIdle(std::chrono::milliseconds limit) const {
    std::unique_lock guard(core_->countLock);
    return core_->idle.wait_for(guard, limit, [this] { return core_->openCount == 0; });
}

} // namespace ambervale::messaging
