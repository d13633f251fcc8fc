// One message from session A to session B of another account, routed through the headless trell
// (Veltrane --headless in a process of its own), side by side with A writing to B's socket directly.
// The trell rescans the live sessions for every message, so the routed figures are taken with 10 and
// 50 live sessions over four accounts. Reports p50 and p99 latency, messages per second with a few
// messages in flight, the trell's resident memory and its CPU time per routed message (trell_cpu_us).
//
// BM_RelayFloorLatency is the floor any router has on this machine: the same message through a relay
// that does nothing but pass it on (a process of its own that accepts, reads the line, connects to B
// and writes it), so it costs the same wake-ups and socket hops as the trell without any of its work.
//
// The loaded mode (the *Loaded benchmarks) takes both latencies again while CPU hogs of its own keep
// every core busy: twice as many spinning processes as there are cores, as a build beside the program
// would, started for each of those benchmarks and ended with it (each also ends itself after a minute,
// and with this program).
//
// Veltrane is looked for beside this program's build tree (../src/app/Veltrane) or at
// $AMBERVALE_VELTRANE.

#include "core/common/FileIO.h"
#include "core/common/Json.h"
#include "core/messaging/PeerMessage.h"
#include "core/messaging/Registry.h"
#include "core/messaging/UnixSocketClient.h"
#include "core/messaging/UnixSocketListener.h"
#include "platform/linux/LinuxProcessTable.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace ambervale;
using namespace ambervale::messaging;
using Steady = std::chrono::steady_clock;

constexpr int accounts = 4;
constexpr int maxSessions = 50;
constexpr const char* version = "2.1.354";

const platform::LinuxProcessTable& realProcesses() {
    static const platform::LinuxProcessTable table;
    return table;
}

pid_t spawn(const std::vector<std::string>& args, const std::vector<std::string>& env,
            const std::string& errors = "/dev/null") {
    std::vector<char*> argv;
    for (const auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (const auto& e : env)
        envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, errors.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    pid_t pid = -1;
    if (posix_spawn(&pid, args[0].c_str(), &actions, nullptr, argv.data(), envp.data()) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

std::string veltranePath() {
    if (const char* given = std::getenv("AMBERVALE_VELTRANE"))
        return given;
    std::error_code ec;
    const fs::path self = fs::read_symlink("/proc/self/exe", ec);
    return (self.parent_path().parent_path() / "src" / "app" / "Veltrane").string();
}

// B's end: counts the lines that arrive and lets the sender wait for the n-th.
class Receiver {
public:
    explicit Receiver(const std::string& path) {
        auto created = UnixSocketListener::create(path, 256'000);
        if (!created)
            return;
        listener_ = std::move(created.value());
        listener_->start([this](std::string, const PeerCredentials&) {
            std::lock_guard guard(lock_);
            ++count_;
            arrived_.notify_all();
        });
    }
    bool ok() const { return listener_ != nullptr; }
    std::uint64_t count() {
        std::lock_guard guard(lock_);
        return count_;
    }
    bool waitFor(std::uint64_t n) {
        std::unique_lock guard(lock_);
        return arrived_.wait_for(guard, std::chrono::seconds(10), [&] { return count_ >= n; });
    }

private:
    std::unique_ptr<UnixSocketListener> listener_;
    std::mutex lock_;
    std::condition_variable arrived_;
    std::uint64_t count_ = 0;
};

// The temporary home, the accounts, the filler sessions, B's socket and the headless trell.
class World {
public:
    World() {
        char folder[] = "/tmp/avbench-XXXXXX";
        root_ = ::mkdtemp(folder);
        socks_ = root_ / "socks";
        fs::create_directories(socks_);
        fs::permissions(socks_, fs::perms::owner_all, fs::perm_options::replace);
        Json config = {{"enabled", true},
                       {"trellName", "Ambervale"},
                       {"socketDir", socks_.string()},
                       {"supportedPeerProtocols", Json::array({1})},
                       {"trustedVersions", Json::array({version})},
                       {"pauseOnUnknownVersion", true},
                       {"autoTrustCompatibleVersions", true},
                       {"maxMessagesPerMinute", 1'000'000'000},
                       {"maxMessageBytes", 64000},
                       {"replyMemoryHours", 24.0},
                       {"logMessageText", false},
                       {"accounts", Json::array()}};
        for (int a = 0; a < accounts; ++a) {
            fs::create_directories(sessionsDir(a));
            Json allowed = Json::array({"a", "b"});
            for (int i = 0; i < maxSessions; ++i)
                allowed.push_back("filler-" + std::to_string(i));
            config["accounts"].push_back({{"sessionsDir", sessionsDir(a).string()},
                                          {"label", "Acc" + std::to_string(a)},
                                          {"allowedSessions", allowed},
                                          {"enabled", true}});
        }
        fs::create_directories(root_ / ".config" / "Veltrane");
        (void)writeFileAtomic(root_ / ".config" / "Veltrane" / "config.json", dumpPretty(config));

        // Live processes to stand behind the session entries (only their pids matter).
        for (int i = 0; i < maxSessions; ++i)
            sleepers_.push_back(spawn({"/bin/sleep", "100000"}, {}));
        receiver_ = std::make_unique<Receiver>(bSocket());
        // A is this process; B's entry names a sleeper, its socket is served here.
        writeSession(0, "a", ::getpid(), aSocket());
        writeSession(1, "b", sleepers_[0], bSocket());
        setSessions(10);

        const std::vector<std::string> env = {"HOME=" + root_.string(),
                                              "XDG_CONFIG_HOME=" + (root_ / ".config").string(),
                                              "XDG_STATE_HOME=" + (root_ / ".state").string(),
                                              "XDG_CACHE_HOME=" + (root_ / ".cache").string(), "PATH=/usr/bin:/bin"};
        trell_ = spawn({veltranePath(), "--headless"}, env, (root_ / "trell.err").string());
        trellSocket_ = (socks_ / (std::to_string(trell_) + ".sock")).string();
        for (int i = 0; i < 200 && !UnixSocketClient::probe(trellSocket_); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        ready_ = receiver_->ok() && UnixSocketClient::probe(trellSocket_);
        if (!ready_) {
            std::ifstream log(root_ / "trell.err");
            std::fprintf(stderr, "the headless trell did not start:\n%s\n",
                         std::string(std::istreambuf_iterator<char>(log), {}).c_str());
        }
    }

    ~World() {
        if (trell_ > 0) {
            ::kill(trell_, SIGTERM);
            ::waitpid(trell_, nullptr, 0);
        }
        for (pid_t pid : sleepers_) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
        receiver_.reset();
        std::error_code ec;
        fs::remove_all(root_, ec);
    }

    static World& shared() {
        static World world;
        return world;
    }

    bool ready() const { return ready_; }
    // The end of the trell's log, for a failure message.
    std::string logTail() const {
        std::ifstream log(root_ / ".state" / "Veltrane" / "trell.log");
        const std::string text(std::istreambuf_iterator<char>(log), {});
        return text.substr(text.size() > 1500 ? text.size() - 1500 : 0);
    }
    pid_t trell() const { return trell_; }
    Receiver& receiver() { return *receiver_; }
    const std::string& trellSocket() const { return trellSocket_; }
    std::string aSocket() const { return (socks_ / "a.sock").string(); }
    std::string bSocket() const { return (socks_ / "b.sock").string(); }
    std::string relaySocket() const { return (socks_ / "relay.sock").string(); }

    // Exactly `total` live sessions: A, B and fillers spread over the four accounts.
    void setSessions(int total) {
        for (int i = 0; i < maxSessions - 2; ++i) {
            const int account = i % accounts;
            const pid_t pid = sleepers_[static_cast<std::size_t>(i + 1)];
            if (i < total - 2)
                writeSession(account, "filler-" + std::to_string(i), pid,
                             (socks_ / ("f" + std::to_string(i) + ".sock")).string());
            else
                Registry::removeEntry(sessionsDir(account), pid);
        }
    }

private:
    fs::path sessionsDir(int account) const { return root_ / ("claude-" + std::to_string(account)) / "sessions"; }

    void writeSession(int account, const std::string& name, pid_t pid, const std::string& socket) {
        (void)Registry::writeEntry(sessionsDir(account), name, pid,
                                   "00000000-0000-4000-8000-" + std::to_string(100000000000LL + pid),
                                   Registry::procStartText(pid, realProcesses()), std::chrono::system_clock::now(),
                                   socket, version, "/tmp", realProcesses().pidDomain());
    }

    fs::path root_;
    fs::path socks_;
    std::vector<pid_t> sleepers_;
    std::unique_ptr<Receiver> receiver_;
    pid_t trell_ = -1;
    std::string trellSocket_;
    bool ready_ = false;
};

// The plain relay: a child process that passes each line it is sent on to B's socket, one connection
// at a time, with nothing but the system calls a relay cannot do without. Only async-signal-safe calls
// after the fork (the benchmark has threads).
class PlainRelay {
public:
    PlainRelay(const std::string& path, const std::string& to) : path_(path) {
        const auto address = [](const std::string& p) {
            sockaddr_un a{};
            a.sun_family = AF_UNIX;
            p.copy(a.sun_path, sizeof a.sun_path - 1);
            return a;
        };
        const sockaddr_un here = address(path);
        const sockaddr_un there = address(to);
        const int listening = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (listening < 0 || ::bind(listening, reinterpret_cast<const sockaddr*>(&here), sizeof here) != 0 ||
            ::listen(listening, 16) != 0) {
            if (listening >= 0)
                ::close(listening);
            return;
        }
        pid_ = ::fork();
        if (pid_ == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            static char buffer[65536];
            for (;;) {
                const int in = ::accept4(listening, nullptr, nullptr, SOCK_CLOEXEC);
                if (in < 0 && errno == EINTR)
                    continue;
                if (in < 0)
                    ::_exit(1);
                std::size_t size = 0;
                for (;;) {
                    const ssize_t n = ::read(in, buffer + size, sizeof buffer - size);
                    if (n <= 0)
                        break;
                    size += static_cast<std::size_t>(n);
                    if (buffer[size - 1] == '\n') {
                        const int out = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
                        if (out >= 0 && ::connect(out, reinterpret_cast<const sockaddr*>(&there), sizeof there) == 0)
                            (void)::send(out, buffer, size, MSG_NOSIGNAL);
                        if (out >= 0)
                            ::close(out);
                        size = 0;
                    }
                    if (size == sizeof buffer)
                        size = 0;
                }
                ::close(in);
            }
        }
        ::close(listening);
    }
    ~PlainRelay() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        ::unlink(path_.c_str());
    }
    PlainRelay(const PlainRelay&) = delete;
    PlainRelay& operator=(const PlainRelay&) = delete;
    bool ok() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }

private:
    std::string path_;
    pid_t pid_ = -1;
};

// Processes that spin on every core while they live: twice as many as there are cores.
class CpuHogs {
public:
    CpuHogs() {
        const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
        for (unsigned i = 0; i < 2 * cores; ++i) {
            const pid_t pid = ::fork();
            if (pid == 0) {
                // Bounded whatever happens to the benchmark: a minute at most, and not past its end.
                ::prctl(PR_SET_PDEATHSIG, SIGKILL);
                ::alarm(60);
                std::uint64_t spins = 0;
                for (;;)
                    benchmark::DoNotOptimize(++spins);
            }
            if (pid > 0)
                hogs_.push_back(pid);
        }
        // Every hog scheduled and spinning before anything is measured.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    ~CpuHogs() {
        for (pid_t pid : hogs_)
            ::kill(pid, SIGKILL);
        for (pid_t pid : hogs_)
            ::waitpid(pid, nullptr, 0);
    }
    CpuHogs(const CpuHogs&) = delete;
    CpuHogs& operator=(const CpuHogs&) = delete;
    std::size_t count() const { return hogs_.size(); }

private:
    std::vector<pid_t> hogs_;
};

void report(benchmark::State& state, std::vector<double>& micros) {
    if (micros.empty())
        return;
    std::sort(micros.begin(), micros.end());
    state.counters["p50_us"] = micros[micros.size() / 2];
    state.counters["p99_us"] = micros[std::min(micros.size() - 1, micros.size() * 99 / 100)];
}

// Nanoseconds the process has run on a CPU so far, over all its threads (the scheduler's own count:
// the time it waited for a CPU is not in it).
double cpuNanos(pid_t pid) {
    double total = 0;
    std::error_code ec;
    for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
        std::ifstream stat(task.path() / "schedstat");
        double ran = 0;
        if (stat >> ran)
            total += ran;
    }
    return total;
}

enum class Path { direct, routed, relayed };

// Latency of one message at a time: through the trell, through the plain relay, or straight into B's
// socket.
void latency(benchmark::State& state, Path path) {
    World& world = World::shared();
    if (!world.ready()) {
        state.SkipWithError("the headless trell did not start (is Veltrane built?)");
        return;
    }
    world.setSessions(static_cast<int>(state.range(0)));
    std::optional<PlainRelay> relay;
    if (path == Path::relayed) {
        relay.emplace(world.relaySocket(), world.bSocket());
        if (!relay->ok()) {
            state.SkipWithError("the plain relay did not start");
            return;
        }
    }
    const bool routed = path != Path::direct;
    const std::string line = routed ? PeerMessage::envelope(world.aSocket(), "a", "@b: ping", std::nullopt)
                                    : PeerMessage::envelope(world.aSocket(), "a", "ping", std::nullopt);
    const std::string target = path == Path::routed    ? world.trellSocket()
                               : path == Path::relayed ? world.relaySocket()
                                                       : world.bSocket();
    std::vector<double> micros;
    // The trell's or the relay's own CPU time per message, which the machine's load changes far less.
    const pid_t router = path == Path::routed ? world.trell() : path == Path::relayed ? relay->pid() : 0;
    const double cpuBefore = router > 0 ? cpuNanos(router) : 0;
    for (auto _ : state) {
        const std::uint64_t next = world.receiver().count() + 1;
        const auto start = Steady::now();
        if (!UnixSocketClient::send({line}, target, 5) || !world.receiver().waitFor(next)) {
            std::fprintf(stderr, "the trell's log ends:\n%s\n", world.logTail().c_str());
            state.SkipWithError("a message was not delivered");
            return;
        }
        micros.push_back(std::chrono::duration<double, std::micro>(Steady::now() - start).count());
    }
    if (router > 0 && !micros.empty())
        state.counters[path == Path::routed ? "trell_cpu_us" : "relay_cpu_us"] =
            (cpuNanos(router) - cpuBefore) / 1000.0 / static_cast<double>(micros.size());
    report(state, micros);
}

// Messages per second with up to `window` messages sent and not yet delivered.
void throughput(benchmark::State& state, bool routed) {
    World& world = World::shared();
    if (!world.ready()) {
        state.SkipWithError("the headless trell did not start (is Veltrane built?)");
        return;
    }
    world.setSessions(static_cast<int>(state.range(0)));
    constexpr std::uint64_t window = 8;
    constexpr std::uint64_t batch = 1000;
    const std::string line = routed ? PeerMessage::envelope(world.aSocket(), "a", "@b: ping", std::nullopt)
                                    : PeerMessage::envelope(world.aSocket(), "a", "ping", std::nullopt);
    const std::string& target = routed ? world.trellSocket() : world.bSocket();
    std::uint64_t total = 0;
    for (auto _ : state) {
        const std::uint64_t base = world.receiver().count();
        for (std::uint64_t sent = 0; sent < batch; ++sent) {
            if (sent >= window && !world.receiver().waitFor(base + sent - window + 1)) {
                state.SkipWithError("messages were lost");
                return;
            }
            if (!UnixSocketClient::send({line}, target, 5)) {
                state.SkipWithError("a send failed");
                return;
            }
        }
        if (!world.receiver().waitFor(base + batch)) {
            state.SkipWithError("messages were lost");
            return;
        }
        total += batch;
    }
    state.counters["msgs_per_s"] = benchmark::Counter(static_cast<double>(total), benchmark::Counter::kIsRate);
}

void BM_DirectLatency(benchmark::State& state) {
    latency(state, Path::direct);
}
void BM_RoutedLatency(benchmark::State& state) {
    latency(state, Path::routed);
}
void BM_RelayFloorLatency(benchmark::State& state) {
    latency(state, Path::relayed);
}
void BM_DirectLatencyLoaded(benchmark::State& state) {
    CpuHogs hogs;
    state.counters["hogs"] = static_cast<double>(hogs.count());
    latency(state, Path::direct);
}
void BM_RoutedLatencyLoaded(benchmark::State& state) {
    CpuHogs hogs;
    state.counters["hogs"] = static_cast<double>(hogs.count());
    latency(state, Path::routed);
}
void BM_DirectThroughput(benchmark::State& state) {
    throughput(state, false);
}
void BM_RoutedThroughput(benchmark::State& state) {
    throughput(state, true);
}

// The headless trell's resident memory once it has carried the messages above: all of it, and the
// part that is its own (anonymous memory, not pages of the shared libraries it maps).
void BM_TrellResidentMemory(benchmark::State& state) {
    World& world = World::shared();
    double rss = 0;
    double anonymous = 0;
    for (auto _ : state) {
        std::ifstream status("/proc/" + std::to_string(world.trell()) + "/status");
        std::string key;
        while (status >> key) {
            if (key == "VmRSS:")
                status >> rss;
            else if (key == "RssAnon:")
                status >> anonymous;
        }
    }
    state.counters["rss_KiB"] = rss;
    state.counters["rss_anon_KiB"] = anonymous;
}

BENCHMARK(BM_DirectLatency)->Arg(10)->Arg(50)->Iterations(2000)->UseRealTime();
BENCHMARK(BM_RoutedLatency)->Arg(10)->Arg(50)->Iterations(2000)->UseRealTime();
BENCHMARK(BM_RelayFloorLatency)->Arg(50)->Iterations(2000)->UseRealTime();
BENCHMARK(BM_DirectLatencyLoaded)->Arg(10)->Arg(50)->Iterations(2000)->UseRealTime();
BENCHMARK(BM_RoutedLatencyLoaded)->Arg(10)->Arg(50)->Iterations(2000)->UseRealTime();
BENCHMARK(BM_DirectThroughput)->Arg(10)->Arg(50)->Iterations(3)->UseRealTime();
BENCHMARK(BM_RoutedThroughput)->Arg(10)->Arg(50)->Iterations(3)->UseRealTime();
BENCHMARK(BM_TrellResidentMemory)->Iterations(1);

} // namespace
