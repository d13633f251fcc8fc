#pragma once
// The listening end of the peer sockets: accepts any number of connections from sessions of this user
// and hands every complete line to the owner. Transport only; what a line means is decided elsewhere.
//
// Threads: one accept thread ("Veltrane.accept") and one reader thread per connection ("Veltrane.conn",
// as Linux allows thread names of 15 characters). The owner's callback runs on the reader threads, maybe
// several at once, so it must hand each line to its own queue and return.

#include "core/common/Result.h"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <sys/types.h>
#include <thread>

namespace ambervale::messaging {

// Who is on the other end of a connection, as the kernel saw it at connect time.
struct PeerCredentials {
    pid_t pid = 0;
    uid_t uid = 0;
    gid_t gid = 0;
};

// Why the listener turned a connection away or ended it early.
struct ConnectionNotice {
    enum class Kind {
        // The peer process already holds maxPerPeer connections; the new one is closed at once.
        refusedTooManyFromPeer,
        // maxConnections were open; the one that completed a line least recently was closed for the new one.
        closedIdlestForNew,
        // A line was begun but not finished within the line deadline.
        closedUnfinishedLine,
    };
    Kind kind;
    PeerCredentials peer;
};

struct ListenerOptions {
    // A connection must complete a line within this long of being opened or of its previous line;
    // otherwise it is closed (a byte now and then does not keep it open).
    std::chrono::milliseconds receiveTimeout{30'000};
    // Connections served at once. When all are taken, the connection that completed a line least
    // recently makes way for the new one.
    std::size_t maxConnections = 64;
    // Connections one peer process may hold at once; more are refused. A quarter of the total: a
    // burst of quick sends from one session is not refused while its earlier connections close.
    std::size_t maxPerPeer = 16;
    // Told of each connection refused or closed for the reasons above, on the listener's threads.
    std::function<void(const ConnectionNotice&)> onNotice;
};

class UnixSocketListener {
public:
    // One complete line without its line feed (never empty), and the credentials of the process that
    // wrote it, so the owner can check that a message claiming a session comes from that session.
    using LineHandler = std::function<void(std::string line, const PeerCredentials& peer)>;

    // Creates, binds (mode 0600) and listens on `path`, replacing a socket file an earlier run left
    // there. The folder must be a real folder (not a symbolic link) owned by this user. A connection may
    // hold at most `maxLineBytes` bytes while it waits for a line feed. Fails with a SocketError sentence.
    static Result<std::unique_ptr<UnixSocketListener>> create(const std::string& path, std::size_t maxLineBytes,
                                                              ListenerOptions options = {});

    // Stops, then closes every connection still open and waits for its thread, so no handler runs after the
    // listener is gone. Not to be destroyed from inside the line handler.
    ~UnixSocketListener();
    UnixSocketListener(const UnixSocketListener&) = delete;
    UnixSocketListener& operator=(const UnixSocketListener&) = delete;

    // Starts the accept thread; each complete line of any connection goes to `onLine` on that connection's
    // thread. Lines from processes of another user are dropped. Call once.
    void start(LineHandler onLine);

    // Stops accepting (the accept thread is woken and joined), closes the listening socket and deletes the
    // socket file if it is still ours. Connections already open keep delivering their lines until they
    // end. Safe to call more than once.
    void stop();

    const std::string& path() const { return path_; }
    std::size_t maxLineBytes() const { return maxLineBytes_; }

    // Connections being read right now.
    std::size_t openConnections() const;
    // Waits until no connection is being read, or `limit` passed; true when none is. Tests use it to know
    // a connection has been dealt with in full.
    bool waitForIdle(std::chrono::milliseconds limit) const;

    // The line framing of one connection, apart from the socket: feed it what each read returned.
    class LineBuffer {
    public:
        explicit LineBuffer(std::size_t maxLineBytes) : maxLineBytes_(maxLineBytes) {}
        // Passes every complete non-empty line to `emit`; false once more than maxLineBytes wait for a
        // line feed, after which the connection is to be dropped with what is pending.
        bool append(const char* data, std::size_t size, const std::function<void(std::string)>& emit);
        std::size_t pending() const { return buffer_.size(); }

    private:
        std::size_t maxLineBytes_;
        std::string buffer_;
    };

private:
    struct Shared;
    UnixSocketListener(std::string path, std::size_t maxLineBytes, ListenerOptions options, int fd, int wakeRead,
                       int wakeWrite, dev_t device, ino_t inode);
    void acceptLoop();
    static void readConnection(std::shared_ptr<Shared> shared, int connection, PeerCredentials peer);

    std::string path_;
    std::size_t maxLineBytes_;
    ListenerOptions options_;
    int fd_;
    int wakeRead_;
    int wakeWrite_;
    // The socket file we bound, so stop() never deletes a file another listener has put there since.
    dev_t device_;
    ino_t inode_;

    std::mutex lock_; // guards running_ and accept_
    bool running_ = true;
    bool stopped_ = false;
    std::thread accept_;
    std::shared_ptr<Shared> shared_;
};

} // namespace ambervale::messaging
