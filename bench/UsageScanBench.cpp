// The usage scan on a corpus, beside ccusage's native program, in one run. The corpus is any folder
// of Claude Code folders (or one such folder), for example one made by tools/usage-corpus:
//
//   build/tools/usage-corpus/usage-corpus --out /some/folder [--shape many-small|few-huge|mixed]
//   AMBERVALE_USAGE_CORPUS=/some/folder build/bench/bench_UsageScanBench     (delete the corpus after)
//
// Every measurement runs with the page cache warm (the corpus is read once first). Scans and
// ccusage runs each happen in a fresh process of their own: a scan reports its own high-water mark,
// ccusage's comes from wait4 (run first, while this process is still small, since the kernel carries
// the starting process's peak over an exec into that figure). Totals per day and model must equal
// ccusage's, or the run fails.

#include "core/usage/UsageCache.h"
#include "core/usage/UsageScanner.h"
#include "support/UsageReference.h"

#include <benchmark/benchmark.h>

#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <spawn.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace ambervale;
using namespace ambervale::usage;
using namespace ambervale::testing;

namespace {

namespace fs = std::filesystem;

struct Corpus {
    fs::path root;
    std::vector<fs::path> accounts;
    std::uint64_t bytes = 0;
    std::uint64_t files = 0;
    Json summary;
    fs::path bigFile;
    fs::path scratch;
};

Corpus* corpus() {
    static Corpus* c = [] {
        const char* root = std::getenv("AMBERVALE_USAGE_CORPUS");
        if (!root)
            return static_cast<Corpus*>(nullptr);
        auto* made = new Corpus;
        made->root = root;
        // Any folder of Claude Code folders (each with a "projects" folder), or one such folder.
        std::error_code error;
        if (fs::is_directory(made->root / "projects", error))
            made->accounts.push_back(made->root);
        else
            for (const auto& entry : fs::directory_iterator(made->root, error))
                if (entry.is_directory(error) && fs::is_directory(entry.path() / "projects", error))
                    made->accounts.push_back(entry.path());
        std::sort(made->accounts.begin(), made->accounts.end());
        if (made->accounts.empty()) {
            std::fprintf(stderr, "usage bench: %s holds no folder with a projects folder\n", root);
            std::exit(2);
        }
        // Warm the page cache and find the biggest transcript.
        std::uint64_t biggest = 0;
        std::vector<char> buffer(8 << 20);
        for (const auto& account : made->accounts)
            for (const auto& entry : fs::recursive_directory_iterator(account)) {
                if (!entry.is_regular_file() || entry.path().extension() != ".jsonl")
                    continue;
                ++made->files;
                made->bytes += entry.file_size();
                if (entry.file_size() > biggest) {
                    biggest = entry.file_size();
                    made->bigFile = entry.path();
                }
                const int fd = ::open(entry.path().c_str(), O_RDONLY);
                while (::read(fd, buffer.data(), buffer.size()) > 0) {
                }
                ::close(fd);
            }
        if (auto text = std::ifstream(made->root / "corpus.json"); text) {
            std::string s((std::istreambuf_iterator<char>(text)), {});
            if (auto j = parseJson(s); j.ok() && j.value().is_object())
                made->summary = j.value();
        }
        // A private folder of its own, removed when the benchmarks end.
        const char* tmp = std::getenv("TMPDIR");
        std::string templ = std::string(tmp && *tmp == '/' ? tmp : "/tmp") + "/usage-bench-XXXXXX";
        if (!mkdtemp(templ.data())) {
            std::perror("usage bench: mkdtemp");
            std::exit(2);
        }
        made->scratch = templ;
        std::atexit([] {
            std::error_code ignored;
            fs::remove_all(corpus()->scratch, ignored);
        });
        // An account that holds only the big transcript.
        fs::create_directories(made->scratch / "big" / "projects" / "p");
        fs::create_symlink(made->bigFile, made->scratch / "big" / "projects" / "p" / "big.jsonl");
        return made;
    }();
    return c;
}

std::vector<std::string> folders(const std::vector<fs::path>& accounts) {
    std::vector<std::string> out;
    for (const auto& a : accounts)
        out.push_back(a.string());
    return out;
}

struct ChildRun {
    double seconds = 0;
    long peakRSSKiB = 0;
    std::uint64_t records = 0;
    bool ok = false;
};

constexpr const char* childVariable = "AMBERVALE_USAGE_BENCH_CHILD";

// The measured work of a child run: this program started afresh with the variable set to
// "<threads>|<cache file or nothing>|<folder>|<folder>...". It scans, prints "<seconds> <records>",
// and exits before any benchmark runs, so its peak memory is the scan's alone.
const bool childRun = [] {
    const char* job = std::getenv(childVariable);
    if (!job)
        return false;
    std::vector<std::string> parts;
    std::string rest = job;
    for (std::size_t bar; (bar = rest.find('|')) != std::string::npos; rest.erase(0, bar + 1))
        parts.push_back(rest.substr(0, bar));
    parts.push_back(rest);
    if (parts.size() < 3)
        _exit(2);
    const auto threads = static_cast<unsigned>(std::atoi(parts[0].c_str()));
    const std::vector<std::string> scanned(parts.begin() + 2, parts.end());
    const auto start = std::chrono::steady_clock::now();
    std::optional<fs::path> cache;
    if (!parts[1].empty())
        cache = parts[1];
    UsageScanner scanner(cache, {.threads = threads});
    std::uint64_t records = 0;
    for (const auto& [folder, list] : scanner.scan(scanned))
        records += list.size();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // Its own high-water mark: wait4's figure would also hold the starting process's, which the
    // kernel carries over an exec.
    long peak = 0;
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with("VmHWM:"))
            peak = std::atol(line.c_str() + 6);
    std::printf("%.9f %llu %ld\n", seconds, static_cast<unsigned long long>(records), peak);
    std::fflush(stdout);
    _exit(0);
}();

// Runs one scan in a fresh copy of this program; see childRun. A cache file is loaded first and
// its loading counts in the time.
ChildRun inChild(unsigned threads, const std::optional<fs::path>& cache, const std::vector<std::string>& scanned) {
    std::string job = std::to_string(threads) + "|" + (cache ? cache->string() : "");
    for (const auto& folder : scanned)
        job += "|" + folder;
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
        env.emplace_back(*e);
    env.push_back(std::string(childVariable) + "=" + job);
    std::vector<char*> envp;
    for (auto& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string self = fs::read_symlink("/proc/self/exe").string();
    char* argv[] = {self.data(), nullptr};
    int fds[2];
    if (pipe(fds) != 0)
        return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, self.c_str(), &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    if (spawned != 0) {
        ::close(fds[0]);
        return {};
    }
    std::string output;
    char buffer[256];
    for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;)
        output.append(buffer, static_cast<std::size_t>(n));
    ::close(fds[0]);
    int status = 0;
    struct rusage usage {};
    wait4(pid, &status, 0, &usage);
    ChildRun run;
    unsigned long long records = 0;
    run.ok = std::sscanf(output.c_str(), "%lf %llu %ld", &run.seconds, &records, &run.peakRSSKiB) == 3 &&
             WIFEXITED(status) && WEXITSTATUS(status) == 0;
    run.records = records;
    return run;
}

double since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

std::uint64_t countRecords(const std::map<std::string, UsageRecords>& result) {
    std::uint64_t n = 0;
    for (const auto& [folder, records] : result)
        n += records.size();
    return n;
}

void report(benchmark::State& state, const ChildRun& run, std::uint64_t bytes) {
    state.SetIterationTime(run.seconds);
    state.counters["GB/s"] = static_cast<double>(bytes) / 1e9 / run.seconds;
    state.counters["records/s"] = static_cast<double>(run.records) / run.seconds;
    state.counters["records"] = static_cast<double>(run.records);
    state.counters["peakRSS_MiB"] = static_cast<double>(run.peakRSSKiB) / 1024.0;
}

// Results of the reference, kept for the ratios of later benchmarks.
double ccusageAllCores = 0, ccusageOneThread = 0, coldAllCores = 0, coldOneThread = 0, bareWalkSeconds = 0;

DayModelTable& ourTable() {
    static DayModelTable table = [] {
        DayModelTable t;
        UsageScanner scanner(std::nullopt);
        for (const auto& [folder, records] : scanner.scan(folders(corpus()->accounts)))
            addToTable(t, records);
        return t;
    }();
    return table;
}

#define NEED_CORPUS(state)                                                                                             \
    if (!corpus()) {                                                                                                   \
        state.SkipWithError("set AMBERVALE_USAGE_CORPUS to a folder written by usage-corpus");                         \
        for (auto _ : state) {                                                                                         \
        }                                                                                                              \
        return;                                                                                                        \
    }

void BM_Ccusage(benchmark::State& state) {
    NEED_CORPUS(state);
    setenv("TZ", "UTC", 1);
    tzset();
    const bool single = state.range(0) == 1;
    std::vector<std::string> extra;
    if (single)
        extra.push_back("--single-thread");
    for (auto _ : state) {
        const ReferenceRun run = runCcusage(AMBERVALE_CCUSAGE_BIN, corpus()->accounts, corpus()->scratch, extra);
        if (run.status != 0 || !run.parsed) {
            state.SkipWithError("ccusage failed");
            return;
        }
        if (run.table != ourTable()) {
            std::fprintf(stderr, "ours:\n%s\nccusage:\n%s\n", describe(ourTable()).c_str(),
                         describe(run.table).c_str());
            std::fprintf(stderr, "usage bench: totals per day and model differ from ccusage's\n");
            std::exit(1);
        }
        // ccusage reports no record count.
        report(state, ChildRun{run.seconds, run.peakRSSKiB, 0, true}, corpus()->bytes);
        state.counters.erase("records/s");
        state.counters.erase("records");
        (single ? ccusageOneThread : ccusageAllCores) = run.seconds;
    }
}
BENCHMARK(BM_Ccusage)
    ->Arg(0)
    ->Arg(1)
    ->ArgName("singleThread")
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

void BM_ColdScan(benchmark::State& state) {
    NEED_CORPUS(state);
    const auto threads = static_cast<unsigned>(state.range(0));
    for (auto _ : state) {
        const ChildRun run = inChild(threads, std::nullopt, folders(corpus()->accounts));
        report(state, run, corpus()->bytes);
        (threads == 1 ? coldOneThread : coldAllCores) = run.seconds;
        const double reference = threads == 1 ? ccusageOneThread : ccusageAllCores;
        if (reference > 0)
            state.counters["x_faster_than_ccusage"] = reference / run.seconds;
    }
}
BENCHMARK(BM_ColdScan)
    ->Arg(1)
    ->Arg(0)
    ->ArgName("threads")
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// The floor of any scan: walk the folders and stat every entry.
void bareWalk(int dirFD, std::uint64_t& entries) {
    DIR* dir = fdopendir(dirFD);
    if (!dir)
        return;
    while (const dirent* e = readdir(dir)) {
        if (e->d_name[0] == '.' && (e->d_name[1] == 0 || (e->d_name[1] == '.' && e->d_name[2] == 0)))
            continue;
        struct stat st {};
        if (fstatat(dirfd(dir), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        ++entries;
        if (S_ISDIR(st.st_mode))
            bareWalk(openat(dirfd(dir), e->d_name, O_RDONLY | O_DIRECTORY | O_CLOEXEC), entries);
    }
    closedir(dir);
}

void BM_BareWalkAndStat(benchmark::State& state) {
    NEED_CORPUS(state);
    for (auto _ : state) {
        std::uint64_t entries = 0;
        const auto start = std::chrono::steady_clock::now();
        for (const auto& account : corpus()->accounts)
            bareWalk(::open((account / "projects").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC), entries);
        const double s = since(start);
        state.SetIterationTime(s);
        state.counters["entries"] = static_cast<double>(entries);
        bareWalkSeconds = bareWalkSeconds == 0 ? s : std::min(bareWalkSeconds, s);
    }
}
BENCHMARK(BM_BareWalkAndStat)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_WarmScan(benchmark::State& state) {
    NEED_CORPUS(state);
    UsageScanner scanner(std::nullopt);
    const auto accounts = folders(corpus()->accounts);
    scanner.scan(accounts);
    double best = 1e9;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const auto result = scanner.scan(accounts);
        const double s = since(start);
        state.SetIterationTime(s);
        best = std::min(best, s);
        state.counters["records"] = static_cast<double>(countRecords(result));
    }
    state.counters["files"] = static_cast<double>(corpus()->files);
    if (ccusageAllCores > 0)
        state.counters["x_faster_than_ccusage"] = ccusageAllCores / best;
    if (bareWalkSeconds > 0)
        state.counters["x_bare_walk"] = best / bareWalkSeconds;
}
BENCHMARK(BM_WarmScan)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_AppendTo50Files(benchmark::State& state) {
    NEED_CORPUS(state);
    // A copy of 50 transcripts' folders would change the corpus for later runs: append, measure, and
    // cut the files back to their sizes afterwards.
    std::vector<std::pair<fs::path, std::uintmax_t>> chosen;
    for (const auto& entry : fs::recursive_directory_iterator(corpus()->accounts[0])) {
        if (entry.is_regular_file() && entry.path().extension() == ".jsonl" && entry.path() != corpus()->bigFile)
            chosen.emplace_back(entry.path(), entry.file_size());
        if (chosen.size() == 50)
            break;
    }
    UsageScanner scanner(std::nullopt);
    const auto accounts = folders(corpus()->accounts);
    scanner.scan(accounts);
    int round = 0;
    for (auto _ : state) {
        for (const auto& [path, size] : chosen) {
            std::ofstream out(path, std::ios::app);
            out << "{\"type\":\"assistant\",\"timestamp\":\"2026-12-20T10:00:00.000Z\",\"sessionId\":\"x\","
                   "\"requestId\":\"bench"
                << round << "\",\"message\":{\"id\":\"bench" << round
                << "\",\"model\":\"claude-opus-4\",\"usage\":{\"input_tokens\":1,\"output_tokens\":1}}}\n";
        }
        ++round;
        const auto start = std::chrono::steady_clock::now();
        scanner.scan(accounts);
        state.SetIterationTime(since(start));
    }
    for (const auto& [path, size] : chosen)
        fs::resize_file(path, size);
}
BENCHMARK(BM_AppendTo50Files)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

// A cache of a million records over 10,000 transcripts, then a restart: loading it, and the first
// scan after it (whose transcripts are all unchanged).
void BM_RestartFromAMillionCachedRecords(benchmark::State& state) {
    NEED_CORPUS(state);
    const fs::path cache = corpus()->scratch / "million.json";
    std::uint64_t cachedRecords = 0;
    {
        // The corpus's own store, its records repeated up to a million.
        UsageScanner scanner(cache);
        scanner.scan(folders(corpus()->accounts));
        UsageScanner::Store store = scanner.store();
        std::vector<UsageRecord> pool;
        for (const auto& [path, file] : store.files)
            for (const auto& block : file.blocks)
                pool.insert(pool.end(), block->begin(), block->end());
        const std::size_t perFile = std::max<std::size_t>(1, 1'000'000 / std::max<std::size_t>(1, store.files.size()));
        std::size_t next = 0;
        for (auto& [path, file] : store.files) {
            std::vector<UsageRecord> records;
            for (std::size_t i = 0; i < perFile && !pool.empty(); ++i)
                records.push_back(pool[next++ % pool.size()]);
            cachedRecords += records.size();
            file.replies.assign(records.size(), 0);
            file.blocks = {std::make_shared<const std::vector<UsageRecord>>(std::move(records))};
        }
        std::ofstream(cache, std::ios::binary) << UsageCache::encode(store);
    }
    for (auto _ : state) {
        const ChildRun run = inChild(0, cache, folders(corpus()->accounts));
        state.SetIterationTime(run.seconds);
        state.counters["records"] = static_cast<double>(run.records);
        state.counters["peakRSS_MiB"] = static_cast<double>(run.peakRSSKiB) / 1024.0;
        state.counters["cache_MB"] = static_cast<double>(fs::file_size(cache)) / 1e6;
    }
    fs::remove(cache);
}
BENCHMARK(BM_RestartFromAMillionCachedRecords)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_BigTranscript(benchmark::State& state) {
    NEED_CORPUS(state);
    const std::uint64_t size = fs::file_size(corpus()->bigFile);
    for (auto _ : state) {
        const ChildRun run = inChild(1, std::nullopt, {(corpus()->scratch / "big").string()});
        report(state, run, size);
        state.counters["file_MB"] = static_cast<double>(size) / 1e6;
        state.counters["records_MiB_est"] = static_cast<double>(run.records * sizeof(UsageRecord)) / (1 << 20);
    }
}
BENCHMARK(BM_BigTranscript)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// How much of the corpus the byte test lets through to the JSON parser, and how much of that is a
// reply.
void BM_FilterHitRate(benchmark::State& state) {
    NEED_CORPUS(state);
    for (auto _ : state) {
        // Only a corpus written by usage-corpus says how many lines it holds.
        const Json& s = corpus()->summary;
        if (s.is_object()) {
            const auto number = [&](const char* key) {
                const auto found = s.find(key);
                return found != s.end() && found->is_number() ? found->get<double>() : 0.0;
            };
            const double lines = number("lines"), marked = number("markedLines"), rows = number("rows");
            state.counters["lines"] = lines;
            state.counters["passed_filter_pct"] = lines > 0 ? 100.0 * marked / lines : 0;
            state.counters["replies_of_passed_pct"] = marked > 0 ? 100.0 * rows / marked : 0;
        }
        state.SetIterationTime(1e-9);
    }
    double load[3] = {0, 0, 0};
    if (getloadavg(load, 3) > 0)
        state.counters["loadavg_1min"] = load[0];
    state.counters["cores"] = std::thread::hardware_concurrency();
    state.counters["corpus_GB"] = static_cast<double>(corpus()->bytes) / 1e9;
    state.counters["corpus_files"] = static_cast<double>(corpus()->files);
}
BENCHMARK(BM_FilterHitRate)->Iterations(1)->UseManualTime();

} // namespace
