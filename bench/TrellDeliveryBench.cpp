// One message from session A to session B of another account, routed through the headless trell
// (Veltrane --headless in a process of its own), side by side with A writing to B's socket directly.
// The trell rescans the live sessions for every message, so the routed figures are taken with 10 and
// 50 live sessions over four accounts. Reports p50 and p99 latency, messages per second with a few
// messages in flight, and the trell's resident memory.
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
#include <spawn.h>
#include <sys/prctl.h>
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

// Latency of one message at a time: `routed` through the trell, else straight into B's socket.
void latency(benchmark::State& state, bool routed) {
    World& world = World::shared();
    if (!world.ready()) {
        state.SkipWithError("the headless trell did not start (is Veltrane built?)");
        return;
    }
    world.setSessions(static_cast<int>(state.range(0)));
    const std::string line = routed ? PeerMessage::envelope(world.aSocket(), "a", "@b: ping", std::nullopt)
                                    : PeerMessage::envelope(world.aSocket(), "a", "ping", std::nullopt);
    const std::string& target = routed ? world.trellSocket() : world.bSocket();
    std::vector<double> micros;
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
    latency(state, false);
}
void BM_RoutedLatency(benchmark::State& state) {
    latency(state, true);
}
void BM_DirectLatencyLoaded(benchmark::State& state) {
    CpuHogs hogs;
    state.counters["hogs"] = static_cast<double>(hogs.count());
    latency(state, false);
}
void BM_RoutedLatencyLoaded(benchmark::State& state) {
    CpuHogs hogs;
    state.counters["hogs"] = static_cast<double>(hogs.count());
    latency(state, true);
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
BENCHMARK(BM_DirectLatencyLoaded)->Arg(10)->Arg(50)->Iterations(2000)->UseRealTime();
BENCHMARK(BM_RoutedLatencyLoaded)->Arg(10)->Arg(50)->Iterations(2000)->UseRealTime();
BENCHMARK(BM_DirectThroughput)->Arg(10)->Arg(50)->Iterations(3)->UseRealTime();
BENCHMARK(BM_RoutedThroughput)->Arg(10)->Arg(50)->Iterations(3)->UseRealTime();
BENCHMARK(BM_TrellResidentMemory)->Iterations(1);

} // namespace
