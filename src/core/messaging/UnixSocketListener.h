#pragma once
// The listening end of the peer sockets: accepts any number of connections from sessions of this user
// and hands every complete line to the owner. Transport only; what a line means is decided elsewhere.
//
// Threads: the listener accepts and reads every connection on one event loop: the owner's (the
// messaging service's, so a line is handled where it was read) or, when none is given, one of its own
// ("Veltrane.accept"). The line handler and the notices run on that loop, one at a time; while one of
// them runs no connection is read (the senders' writes wait in their sockets), so whatever a handler
// may wait for must be bounded.

#include "core/common/Result.h"

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <sys/types.h>

namespace ambervale::messaging {

class EventLoop;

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
    // Told of each connection refused or closed for the reasons above, on the listener's loop.
    std::function<void(const ConnectionNotice&)> onNotice;
    // The loop the listener runs on; none: a loop of its own.
    std::shared_ptr<EventLoop> loop;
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

    // Stops, then closes every connection still open, so no handler runs after the listener is gone.
    // From another thread it waits for a handler under way; on the loop (in the line handler too) it
    // closes at once, and lines still waiting in that read are dropped.
    ~UnixSocketListener();
    UnixSocketListener(const UnixSocketListener&) = delete;
    UnixSocketListener& operator=(const UnixSocketListener&) = delete;

    // Starts accepting; each complete line of any connection goes to `onLine` on the loop. Connections of
    // processes of another user are closed unread. Call once.
    void start(LineHandler onLine);

    // Stops accepting, closes the listening socket and deletes the socket file if it is still ours.
    // Connections already open keep delivering their lines until they end. Safe to call more than once.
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
    struct Core;
    UnixSocketListener(std::string path, std::size_t maxLineBytes, std::shared_ptr<Core> core);

    std::string path_;
    std::size_t maxLineBytes_;
    // Everything the loop touches; held by the loop's handlers too, so the listener may go away while
    // one of them runs.
    std::shared_ptr<Core> core_;
};

} // namespace ambervale::messaging
