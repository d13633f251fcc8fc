/*
 * Runs a real listener and client against each other over Unix sockets in a temporary home, and
 * tests the line framing on its own without sockets. Lines sent by `UnixSocketClient` or
 * `RawClient` are read by the listener on its own thread and handed to the `Collector`, where the
 * test waits for them. Because delivery is asynchronous, tests wait for a line count or for
 * `waitForIdle` before they check results, above all when they check that something did not
 * arrive. Limits, timeouts and error texts are checked from the client's side as well as through
 * the listener's notices.
 */
#include "core/messaging/UnixSocketClient.h"
#include "core/messaging/UnixSocketListener.h"

#include "support/TempHome.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <gtest/gtest.h>
#include <mutex>
#include <set>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace ambervale;
using namespace ambervale::messaging;
using ambervale::testing::TempHome;

namespace {

// Gathers the lines a listener hands over, from any thread.
class Collector {
public:
    // The handler keeps a pointer to this collector, so the collector must outlive the listener.
    // In the fixture it does: the collector is a member, while the tests hold their listeners in
    // locals.
    UnixSocketListener::LineHandler handler() {
        return [this](std::string line, const PeerCredentials& peer) {
            std::lock_guard guard(lock_);
            // The line and its credentials are added under one lock, so equal indexes in the two
            // vectors belong together.
            lines_.push_back(std::move(line));
            peers_.push_back(peer);
            changed_.notify_all();
        };
    }
    // Waits until `count` lines have arrived (at most 10 s) and returns all of them.
    std::vector<std::string> waitFor(size_t count) {
        std::unique_lock guard(lock_);
        // A timeout is not reported: the lines so far are returned, and the caller's comparison
        // fails instead of the test hanging. More than `count` lines can come back too.
        changed_.wait_for(guard, 10s, [&] { return lines_.size() >= count; });
        return lines_;
    }
    std::vector<std::string> lines() {
        std::lock_guard guard(lock_);
        return lines_;
    }
    std::vector<PeerCredentials> peers() {
        std::lock_guard guard(lock_);
        return peers_;
    }

private:
    std::mutex lock_;
    std::condition_variable changed_;
    std::vector<std::string> lines_;
    std::vector<PeerCredentials> peers_;
};

// The zeroed struct and the copy of at most size minus one bytes keep the path terminated. A
// longer path would be cut short silently, so callers pass paths that fit.
sockaddr_un addressOf(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    return address;
}

// A bare listening socket that never accepts: connections wait in its backlog, unread.
int bindDeaf(const std::string& path, int backlog) {
    // On Linux a connect to a listening Unix socket succeeds as soon as it is queued, without an
    // accept. The caller owns the returned descriptor; on failure it is closed here and -1 comes
    // back.
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address = addressOf(path);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, backlog) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// A plain client connection, for writing in exactly the pieces a test wants.
class RawClient {
public:
    // A failed connect does not throw; it only shows in `connected()`, so tests that depend on the
    // connection assert it or a write.
    explicit RawClient(const std::string& path) {
        fd_ = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address = addressOf(path);
        connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        // Bounds `closedByPeer`, which would otherwise block forever if the listener never hung
        // up.
        timeval tv{10, 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    }
    ~RawClient() { close(); }
    bool connected() const { return connected_; }
    bool write(std::string_view bytes) {
        while (!bytes.empty()) {
            // A send may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a write
            // to a closed connection into an error return; without it SIGPIPE would end the whole
            // test process.
            ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (n <= 0)
                return false;
            bytes.remove_prefix(static_cast<size_t>(n));
        }
        return true;
    }
    // True when the other end has closed the connection (end of stream or reset).
    bool closedByPeer() {
        char byte;
        // Blocks until a byte, the end of the stream, an error or the 10 s timeout. A timeout sets
        // EAGAIN and so counts as still open, as does a received byte. A reset is what the client
        // sees when the other end closes with bytes left unread.
        ssize_t n = ::recv(fd_, &byte, 1, 0);
        return n == 0 || (n < 0 && (errno == ECONNRESET || errno == EPIPE));
    }
    void close() {
        if (fd_ >= 0)
            ::close(fd_);
        // Resetting the descriptor lets a test close early and the destructor run later without
        // closing a number that has since been reused.
        fd_ = -1;
    }

private:
    int fd_ = -1;
    bool connected_ = false;
};

class UnixSocketTest : public ::testing::Test {
protected:
    // Members are initialised in the order they are declared, so `home` must stay above `socks`,
    // which is computed from it.
    TempHome home;
    fs::path socks = home.paths().socketsDir;
    Collector collector;

    void SetUp() override {
        fs::create_directories(socks);
        // Folders are created with rights that depend on the umask; replacing them makes the
        // folder owner-only on any machine.
        fs::permissions(socks, fs::perms::owner_all, fs::perm_options::replace);
    }
    std::string socketPath(const std::string& name = "1.sock") const { return (socks / name).string(); }

    std::unique_ptr<UnixSocketListener> listen(const std::string& path, size_t maxLineBytes = 256'000,
                                               ListenerOptions options = {}) {
        auto created = UnixSocketListener::create(path, maxLineBytes, options);
        // ASSERT macros work only in functions returning void, so a failure is recorded here and
        // null is returned. Callers assert the pointer before using it.
        EXPECT_TRUE(created) << (created ? "" : created.error().message);
        if (!created)
            return nullptr;
        auto listener = std::move(*created);
        listener->start(collector.handler());
        return listener;
    }
};

// A path of exactly `bytes` bytes inside the folder.
std::string pathOfLength(const fs::path& folder, size_t bytes) {
    // The 5 is the length of ".sock", and the prefix already counts the slash. With a 40-byte
    // prefix, 103 bytes need 58 letters: 40 + 58 + 5. The length asked for must be at least the
    // prefix plus 5, or the unsigned subtraction wraps.
    std::string prefix = folder.string() + "/";
    return prefix + std::string(bytes - prefix.size() - 5, 'p') + ".sock";
}

// Linux has room for 108 bytes in a socket address, so the system would still take 104. The
// refusal therefore has to come from the code's own check, and before the path is cut.
TEST_F(UnixSocketTest, PathOf103BytesWorksAnd104IsRefusedWithItsLength) {
    std::string fits = pathOfLength(socks, 103);
    ASSERT_EQ(fits.size(), 103u);
    auto listener = listen(fits);
    ASSERT_TRUE(listener);
    ASSERT_TRUE(UnixSocketClient::send({"hello"}, fits, 5));
    EXPECT_EQ(collector.waitFor(1), std::vector<std::string>{"hello"});
    EXPECT_TRUE(UnixSocketClient::probe(fits));

    // Creating and sending must report the same text, while the probe has no error to give and
    // just answers false.
    std::string tooLong = pathOfLength(socks, 104);
    const std::string expected = "socket path too long (104 bytes, max 103): " + tooLong;
    auto created = UnixSocketListener::create(tooLong, 1000);
    ASSERT_FALSE(created);
    EXPECT_EQ(created.error().message, expected);
    auto sent = UnixSocketClient::send({"x"}, tooLong, 5);
    ASSERT_FALSE(sent);
    EXPECT_EQ(sent.error().message, expected);
    EXPECT_FALSE(UnixSocketClient::probe(tooLong));
}

TEST_F(UnixSocketTest, ReplacesAnOldSocketFileAndMakesItOwnerOnly) {
    std::string path = socketPath();
    {
        auto old = listen(path);
        ASSERT_TRUE(old);
        auto replacement = listen(path); // the old one is still open: its file is replaced all the same
        ASSERT_TRUE(replacement);
        // `lstat` looks at the path itself without following a link. Masking with 0777 drops the
        // file type bits so that only the permissions are compared.
        struct stat st {};
        ASSERT_EQ(::lstat(path.c_str(), &st), 0);
        EXPECT_TRUE(S_ISSOCK(st.st_mode));
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        // By now the path belongs to the replacement. Removing it here by name alone would leave
        // the new listener running but unreachable.
        old->stop();
        EXPECT_TRUE(fs::exists(fs::symlink_status(path))) << "stopping the old listener leaves the new file";
        // Both listeners feed the same collector, but the old one is stopped, so this line can
        // only have come through the replacement.
        ASSERT_TRUE(UnixSocketClient::send({"to the new one"}, path, 5));
        EXPECT_EQ(collector.waitFor(1), std::vector<std::string>{"to the new one"});
    }
    // Leaving the scope destroyed the replacement, which removes its own file.
    EXPECT_FALSE(fs::exists(fs::symlink_status(path)));
}

TEST_F(UnixSocketTest, RefusesAFolderThatIsNotPrivatelyOurs) {
    fs::path real = home.path() / "real";
    fs::create_directories(real);
    fs::create_directory_symlink(real, home.path() / "link");
    ambervale::testing::spit(home.path() / "file", "");
    struct Case {
        const char* name;
        fs::path folder;
        std::string reason;
    };
    // Each reason starts with a space because it is joined directly to the folder's path in the
    // expected message.
    std::vector<Case> cases = {
        {"symbolic link", home.path() / "link", " is a symbolic link"},
        {"regular file", home.path() / "file", " is not a folder"},
    };
    // Only root can give a folder to another user, so this row is left out in ordinary runs.
    if (::geteuid() == 0) {
        fs::path foreign = home.path() / "foreign";
        fs::create_directories(foreign);
        ASSERT_EQ(::chown(foreign.c_str(), 65534, 65534), 0);
        cases.push_back({"another user's folder", foreign, " belongs to another user"});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = (c.folder / "1.sock").string();
        auto created = UnixSocketListener::create(path, 1000);
        ASSERT_FALSE(created);
        EXPECT_EQ(created.error().message, "bind " + path + ": the folder " + c.folder.string() + c.reason);
    }
    // A missing folder is not created on the way; the system's own error text is passed on.
    auto missing = UnixSocketListener::create((home.path() / "none" / "1.sock").string(), 1000);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message,
              "bind " + (home.path() / "none" / "1.sock").string() + ": No such file or directory");
}

TEST(LineBuffer, FramesLinesAcrossReads) {
    struct Case {
        const char* name;
        std::vector<std::string> reads;
        std::vector<std::string> lines;
        size_t pending;
    };
    // The last field is the number of bytes still waiting for a line feed: "a\nrest" delivers "a"
    // and leaves the 4 bytes of "rest".
    const std::vector<Case> cases = {
        {"two lines in one read", {"one\ntwo\n"}, {"one", "two"}, 0},
        {"a line over two reads", {"hel", "lo\n"}, {"hello"}, 0},
        {"empty lines give nothing", {"\n\na\n\n"}, {"a"}, 0},
        {"a last line without line feed waits", {"a\nrest"}, {"a"}, 4},
        {"carriage returns stay", {"a\r\n"}, {"a\r"}, 0},
        {"a line feed split from its line", {"abc", "\n", "d"}, {"abc"}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The limit is far above the bytes in each row, so `append` must return true throughout
        // and only the framing is tested.
        UnixSocketListener::LineBuffer buffer(1000);
        std::vector<std::string> lines;
        for (const auto& read : c.reads)
            EXPECT_TRUE(buffer.append(read.data(), read.size(), [&](std::string l) { lines.push_back(l); }));
        EXPECT_EQ(lines, c.lines);
        EXPECT_EQ(buffer.pending(), c.pending);
    }
}

TEST(LineBuffer, LimitCountsOnlyBytesStillWaitingAfterTheRead) {
    // With a limit of 10, the bytes waiting after each read are 8, 2, 10 and 11, and only the last
    // is refused. The second read completes a line of 14 bytes, which passes because just "xy" is
    // left waiting.
    UnixSocketListener::LineBuffer buffer(10);
    std::vector<std::string> lines;
    auto emit = [&](std::string l) { lines.push_back(l); };
    EXPECT_TRUE(buffer.append("12345678", 8, emit));
    // The line ends in the read that would have crossed the limit: it is still delivered whole.
    EXPECT_TRUE(buffer.append("abcdef\nxy", 9, emit));
    EXPECT_EQ(lines, std::vector<std::string>{"12345678abcdef"});
    EXPECT_TRUE(buffer.append("012345678", 8, emit)); // 10 waiting: at the limit, not over it
    EXPECT_FALSE(buffer.append("9", 1, emit));
}

TEST_F(UnixSocketTest, DeliversCompleteLinesOfEachConnectionWithTheSendersCredentials) {
    auto listener = listen(socketPath());
    ASSERT_TRUE(listener);
    {
        RawClient client(socketPath());
        ASSERT_TRUE(client.connected());
        ASSERT_TRUE(client.write("one\ntwo\n"));
        // This half line must stay in the buffer while the two complete ones are delivered, and
        // join "ee" from the later write to give "three".
        ASSERT_TRUE(client.write("thr"));
        EXPECT_EQ(collector.waitFor(2).size(), 2u);
        ASSERT_TRUE(client.write("ee\n\n\nunfinished"));
    }
    // A later connection's line arrives after the first connection was accepted; once no connection is
    // open, the first one has been read to its end.
    ASSERT_TRUE(UnixSocketClient::send({"last"}, socketPath(), 5));
    collector.waitFor(4);
    // Waiting for four lines would not reveal a fifth. Once idle, the first connection has ended,
    // so "unfinished" would be in the list if it were wrongly delivered.
    ASSERT_TRUE(listener->waitForIdle(10s));
    auto lines = collector.lines();
    std::sort(lines.begin(), lines.end()); // the two connections are read side by side
    EXPECT_EQ(lines, (std::vector<std::string>{"last", "one", "three", "two"}));
    for (const auto& peer : collector.peers()) {
        // Client and listener live in the same process, so the sender's credentials are the test's
        // own.
        EXPECT_EQ(peer.pid, ::getpid());
        EXPECT_EQ(peer.uid, ::geteuid());
    }
}

TEST_F(UnixSocketTest, CutsOffASenderThatNeverEndsItsLine) {
    auto listener = listen(socketPath(), 256'000);
    ASSERT_TRUE(listener);
    RawClient client(socketPath());
    ASSERT_TRUE(client.connected());
    // 300,000 bytes without a line feed exceed the limit of 256,000, so the listener hangs up
    // while bytes may still be unread. The client may then see a reset, which `closedByPeer` also
    // accepts.
    client.write(std::string(300'000, 'x')); // may fail part-way once the listener hangs up
    EXPECT_TRUE(client.closedByPeer());
    ASSERT_TRUE(listener->waitForIdle(10s));
    EXPECT_TRUE(collector.lines().empty());
}

TEST_F(UnixSocketTest, ClosesASilentConnectionAfterTheReceiveTimeout) {
    // The client sends nothing at all. Its own receive timeout is 10 s, so the 100 ms one of the
    // listener has to act first.
    auto listener = listen(socketPath(), 1000, {.receiveTimeout = 100ms});
    ASSERT_TRUE(listener);
    RawClient client(socketPath());
    ASSERT_TRUE(client.connected());
    EXPECT_TRUE(client.closedByPeer());
}

TEST_F(UnixSocketTest, AfterStopNewConnectionsAreRefusedButOpenOnesStillDeliver) {
    auto listener = listen(socketPath());
    ASSERT_TRUE(listener);
    RawClient open(socketPath());
    ASSERT_TRUE(open.write("before\n"));
    // Receiving this line proves that the connection was accepted. Without the wait, `stop` could
    // come while it was still queued.
    collector.waitFor(1);

    listener->stop();
    EXPECT_FALSE(fs::exists(fs::symlink_status(socketPath())));
    // Stopping removed the socket file, so the connect finds no path at all, which is a different
    // error from a refused connection.
    auto refused = UnixSocketClient::send({"x"}, socketPath(), 5);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "connect " + socketPath() + ": No such file or directory");
    EXPECT_FALSE(UnixSocketClient::probe(socketPath()));

    ASSERT_TRUE(open.write("after\n"));
    EXPECT_EQ(collector.waitFor(2), (std::vector<std::string>{"before", "after"}));
    listener->stop(); // a second stop does nothing
    listener.reset(); // with a connection still open: it is closed, not waited for
    EXPECT_TRUE(open.closedByPeer());
}

TEST_F(UnixSocketTest, ServesEveryConnectionOnOneThreadWithALinuxLengthName) {
    auto listener = listen(socketPath());
    ASSERT_TRUE(listener);
    std::vector<std::unique_ptr<RawClient>> open;
    for (int i = 0; i < 5; ++i) {
        open.push_back(std::make_unique<RawClient>(socketPath()));
        ASSERT_TRUE(open.back()->write("x\n"));
    }
    // Each client sent one line, so five lines mean that all five connections were accepted and
    // can be counted.
    collector.waitFor(5);
    EXPECT_EQ(listener->openConnections(), 5u);
    // Threads may share a name, and a plain set would fold them into one and hide a thread per
    // connection.
    std::multiset<std::string> names;
    for (const auto& task : fs::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        std::getline(comm, name);
        names.insert(name);
    }
    // Linux keeps at most 15 characters of a thread name. "Veltrane.accept" has exactly 15, so it
    // can be read back uncut.
    EXPECT_EQ(names.count("Veltrane.accept"), 1u) << "no thread per connection";
}

TEST_F(UnixSocketTest, BoundsConcurrentConnectionsByClosingTheIdlestForANewOne) {
    // Notices may come from the listener's thread, so the vector needs a lock. Both are declared
    // before the listener because its callback refers to them until it is destroyed.
    std::mutex noticesLock;
    std::vector<ConnectionNotice::Kind> notices;
    auto listener = listen(socketPath(), 1000, {.maxConnections = 2, .onNotice = [&](const ConnectionNotice& n) {
                                                    std::lock_guard guard(noticesLock);
                                                    notices.push_back(n.kind);
                                                }});
    ASSERT_TRUE(listener);
    RawClient a(socketPath());
    ASSERT_TRUE(a.write("a\n"));
    // Waiting after each write fixes the order of activity: `a` was active before `b`, so `a` is
    // the idlest when `c` arrives.
    collector.waitFor(1);
    RawClient b(socketPath());
    ASSERT_TRUE(b.write("b\n"));
    collector.waitFor(2);
    RawClient c(socketPath());
    ASSERT_TRUE(c.write("c\n"));
    EXPECT_EQ(collector.waitFor(3).back(), "c") << "a new connection is served";
    EXPECT_TRUE(a.closedByPeer()) << "the one idle longest made way";
    b.close();
    c.close();
    // Once both places are free again, "d" needs no eviction. That keeps the expected list at one
    // notice.
    ASSERT_TRUE(listener->waitForIdle(10s));
    ASSERT_TRUE(UnixSocketClient::send({"d"}, socketPath(), 5));
    EXPECT_EQ(collector.waitFor(4).back(), "d");
    std::lock_guard guard(noticesLock);
    EXPECT_EQ(notices, std::vector<ConnectionNotice::Kind>{ConnectionNotice::Kind::closedIdlestForNew});
}

TEST_F(UnixSocketTest, RefusesConnectionsBeyondThePerProcessLimitAndEndsATrickleAtTheLineDeadline) {
    std::mutex noticesLock;
    std::vector<ConnectionNotice::Kind> notices;
    auto listener = listen(
        socketPath(), 1000,
        {.receiveTimeout = 300ms, .maxConnections = 8, .maxPerPeer = 2, .onNotice = [&](const ConnectionNotice& n) {
             std::lock_guard guard(noticesLock);
             notices.push_back(n.kind);
         }});
    ASSERT_TRUE(listener);
    RawClient a(socketPath()), b(socketPath());
    // Neither write ends in a line feed, so both connections have a line begun but not finished.
    ASSERT_TRUE(a.write("a"));
    ASSERT_TRUE(b.write("b"));
    RawClient third(socketPath());
    EXPECT_TRUE(third.closedByPeer()) << "this process already holds two";
    // A byte every 100 ms does not keep a line alive past the deadline.
    const auto start = std::chrono::steady_clock::now();
    // The five bytes span about 500 ms, longer than the 300 ms allowed, while each gap is shorter
    // than that. Later writes may find the connection closed, so their result is ignored.
    for (int i = 0; i < 5; ++i) {
        std::this_thread::sleep_for(100ms);
        (void)a.write("x");
    }
    EXPECT_TRUE(a.closedByPeer());
    EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
    ASSERT_TRUE(listener->waitForIdle(5s));
    EXPECT_TRUE(collector.lines().empty()) << "unfinished lines are not delivered";
    std::lock_guard guard(noticesLock);
    EXPECT_EQ(std::count(notices.begin(), notices.end(), ConnectionNotice::Kind::refusedTooManyFromPeer), 1);
    // Two, because `b` was also left with an unfinished line; the third connection counts only as
    // refused.
    EXPECT_EQ(std::count(notices.begin(), notices.end(), ConnectionNotice::Kind::closedUnfinishedLine), 2);
}

TEST_F(UnixSocketTest, DropsLinesFromAnotherUsersProcess) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to run a child as another user";
    auto listener = listen(socketPath());
    ASSERT_TRUE(listener);
    ::chmod(home.path().c_str(), 0711);
    ::chmod(socks.c_str(), 0711);
    ::chmod(socketPath().c_str(), 0666); // let the stranger reach the socket at all

    // The child leaves through `_exit` on both paths, so it runs no destructors and cannot remove
    // the temporary home the parent still uses.
    pid_t child = ::fork();
    if (child == 0) {
        // The group has to change first: after giving up root the process may no longer do it.
        // Exit code 2 means this step failed, 1 that the connect failed.
        if (::setgid(65534) != 0 || ::setuid(65534) != 0)
            ::_exit(2);
        // The listener may hang up before the write: only the connect has to succeed.
        RawClient stranger(socketPath());
        stranger.write("from a stranger\n");
        ::_exit(stranger.connected() ? 0 : 1);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0) << "the stranger could connect";

    // Our own line shows that the listener still works after the stranger. Waiting until it is
    // idle then gives a wrongly accepted line time to show up.
    ASSERT_TRUE(UnixSocketClient::send({"from us"}, socketPath(), 5));
    collector.waitFor(1);
    ASSERT_TRUE(listener->waitForIdle(10s));
    EXPECT_EQ(collector.lines(), std::vector<std::string>{"from us"});
}

TEST_F(UnixSocketTest, SendFailuresNameTheStepAndThePath) {
    std::string nothing = socketPath("absent.sock");
    auto missing = UnixSocketClient::send({"x"}, nothing, 5);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message, "connect " + nothing + ": No such file or directory");
    EXPECT_FALSE(UnixSocketClient::probe(nothing));

    // A listener that accepts nothing and reads nothing: the socket buffer fills and the write times out.
    std::string deaf = socketPath("deaf.sock");
    // A backlog of 4 lets the connect succeed, so the failure falls in the write step and the
    // message names that step.
    int fd = bindDeaf(deaf, 4);
    ASSERT_GE(fd, 0);
    // `8 << 20` is 8 MiB, far more than a socket buffer usually holds, so the write cannot finish
    // while nobody reads.
    auto blocked = UnixSocketClient::send({std::string(8 << 20, 'x')}, deaf, 1);
    ASSERT_FALSE(blocked);
    EXPECT_EQ(blocked.error().message, "write " + deaf + ": Resource temporarily unavailable");
    ::close(fd);

    auto refused = UnixSocketClient::send({"x"}, deaf, 5); // the file is left, nobody listens
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "connect " + deaf + ": Connection refused");
}

TEST_F(UnixSocketTest, SendWritesEveryLineInOrderOnOneConnection) {
    auto listener = listen(socketPath());
    ASSERT_TRUE(listener);
    ASSERT_TRUE(UnixSocketClient::send({"first", "second", "third"}, socketPath(), 5));
    // The order can be compared without sorting because a single connection carries all three
    // lines; separate connections have no fixed order between them.
    EXPECT_EQ(collector.waitFor(3), (std::vector<std::string>{"first", "second", "third"}));
    ASSERT_TRUE(UnixSocketClient::send({}, socketPath(), 5)); // a connection without lines is fine too
}

TEST_F(UnixSocketTest, ProbeNeverWaitsOnAFullBacklog) {
    auto listener = listen(socketPath());
    ASSERT_TRUE(listener);
    EXPECT_TRUE(UnixSocketClient::probe(socketPath()));

    std::string busy = socketPath("busy.sock");
    int fd = bindDeaf(busy, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un address = addressOf(busy);
    // Fill the backlog with connections that are never accepted.
    std::vector<int> queued;
    for (int i = 0; i < 64; ++i) {
        // Non-blocking, so a connect to a full backlog fails at once. A blocking one would wait
        // for an accept that never comes.
        int c = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0);
        if (::connect(c, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            ::close(c);
            break;
        }
        queued.push_back(c);
    }
    // Reaching 64 would mean that no connect failed, and the probe below would then not be facing
    // a full backlog.
    ASSERT_LT(queued.size(), 64u) << "the backlog never filled";
    // The queued connections must stay open until after this call, as they are what keeps the
    // backlog full.
    EXPECT_FALSE(UnixSocketClient::probe(busy));
    for (int c : queued)
        ::close(c);
    ::close(fd);
}

} // namespace
