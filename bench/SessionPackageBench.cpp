// Carrying a session's project, stage by stage, beside GNU tar on the same trees in the same run:
// pack (beside tar -czf), cut the package into sealed pieces, join the pieces from their files,
// open the package (readManifest) and unpack it (together beside tar -xzf). Trees of 64 and 512 MiB,
// half text, half incompressible bytes, as a plain folder and as a git project (packed as a bundle
// whose objects are compressed only with the package as a whole; tar's archive holds the .git folder).
// Each result carries the peak resident memory of this process and of its largest child so far; the
// process's own must stay flat from 64 to 512 MiB, since no stage holds a package in memory.

#include "core/common/FileIO.h"
#include "core/common/Paths.h"
#include "core/common/Process.h"
#include "core/relay/RelayCrypto.h"
#include "core/relay/SessionPackage.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <random>
#include <sys/resource.h>

namespace fs = std::filesystem;
using namespace ambervale;
using namespace ambervale::relay;
namespace SP = ambervale::relay::SessionPackage;

namespace {

constexpr const char* sessionId = "3b241101-e2bb-4255-8caf-4136c566a962";
constexpr std::size_t fileSize = std::size_t{1} << 20;

// Everything lives under one private folder, removed when the run ends; the program's paths and
// git's configuration point into it, so the run touches no real home.
struct World {
    fs::path root;
    std::optional<PathsOverride> paths;

    World() {
        std::string pattern = (fs::temp_directory_path() / "av-package-bench-XXXXXX").string();
        if (!::mkdtemp(pattern.data()))
            std::abort();
        root = pattern;
        paths.emplace(Paths::forHome(root));
        fs::create_directories(root / "tmp");
        std::ofstream(root / ".gitconfig") << "[user]\n\tname = Bench\n\temail = bench@example.com\n"
                                           << "[init]\n\tdefaultBranch = main\n";
        ::setenv("HOME", root.c_str(), 1);
        ::setenv("GIT_CONFIG_GLOBAL", (root / ".gitconfig").c_str(), 1);
        ::setenv("GIT_CONFIG_NOSYSTEM", "1", 1);
        fs::create_directories(root / "history");
        std::ofstream transcript(root / "history" / (std::string(sessionId) + ".jsonl"));
        for (int i = 0; i < 4000; ++i)
            transcript << R"({"type":"assistant","cwd":")" << (root / "code").string() << R"(","text":"line )" << i
                       << R"( of the conversation, with a path )" << (root / "code" / "src").string() << "\"}\n";
    }
    ~World() {
        paths.reset();
        std::error_code ec;
        fs::remove_all(root, ec);
    }
};

World& world() {
    static World w;
    return w;
}

ProcessResult run(const std::string& program, const std::vector<std::string>& args,
                  const std::optional<fs::path>& in = std::nullopt) {
    return runProcess(program, args, {.workingDirectory = in});
}

// A tree of `mebibytes` files of 1 MiB: even ones text, odd ones random bytes, 16 to a folder.
void writeTree(const fs::path& folder, int mebibytes) {
    std::mt19937_64 random(42);
    std::string block(fileSize, '\0');
    static const char* words[] = {"session ", "package ", "relay ", "project ",
                                  "commit ",  "branch ",  "piece ", "sealed\n"};
    for (int i = 0; i < mebibytes; ++i) {
        if (i % 2 == 0) {
            std::size_t at = 0;
            while (at < block.size()) {
                const char* w = words[random() % 8];
                for (const char* c = w; *c && at < block.size(); ++c)
                    block[at++] = *c;
            }
        } else {
            for (std::size_t at = 0; at + 8 <= block.size(); at += 8) {
                std::uint64_t v = random();
                std::memcpy(block.data() + at, &v, 8);
            }
        }
        const fs::path file = folder / ("d" + std::to_string(i / 16)) / ("f" + std::to_string(i) + ".dat");
        fs::create_directories(file.parent_path());
        std::ofstream(file, std::ios::binary).write(block.data(), static_cast<std::streamsize>(block.size()));
    }
}

struct Tree {
    fs::path folder;
    fs::path archive;    // made by pack
    fs::path tarArchive; // made by tar -czf
    fs::path pieces;     // sealed pieces, one file each
    fs::path joined;     // the pieces joined again
};

std::map<std::string, Tree>& trees() {
    static std::map<std::string, Tree> t;
    return t;
}

Tree& tree(bool git, int mebibytes) {
    const std::string name = std::string(git ? "git" : "plain") + std::to_string(mebibytes);
    auto& all = trees();
    if (auto it = all.find(name); it != all.end())
        return it->second;
    Tree t;
    t.folder = world().root / "code" / name;
    writeTree(t.folder, mebibytes);
    if (git) {
        run("/usr/bin/git", {"init", "-q"}, t.folder);
        run("/usr/bin/git", {"add", "-A"}, t.folder);
        run("/usr/bin/git", {"commit", "-q", "-m", "tree"}, t.folder);
        std::ofstream(t.folder / "d0" / "f0.dat", std::ios::app) << "an uncommitted change\n";
    }
    t.pieces = world().root / "pieces" / name;
    fs::create_directories(t.pieces);
    t.joined = world().root / "joined" / (name + ".tar.gz");
    fs::create_directories(t.joined.parent_path());
    return all[name] = t;
}

const SymmetricKey& key() {
    static const SymmetricKey k(RelayCrypto::newSecret().value());
    return k;
}

void report(benchmark::State& state, std::uint64_t bytes) {
    rusage self{}, children{};
    ::getrusage(RUSAGE_SELF, &self);
    ::getrusage(RUSAGE_CHILDREN, &children);
    state.counters["peakRSS_MiB"] = static_cast<double>(self.ru_maxrss) / 1024.0;
    state.counters["childPeakRSS_MiB"] = static_cast<double>(children.ru_maxrss) / 1024.0;
    state.counters["package_MiB"] = static_cast<double>(bytes) / (1024.0 * 1024.0);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(bytes));
}

void BM_Pack(benchmark::State& state, bool git, int mebibytes) {
    Tree& t = tree(git, mebibytes);
    for (auto _ : state) {
        auto packed = SP::pack({.cliSessionId = sessionId,
                                .title = "bench",
                                .history = world().root / "history" / (std::string(sessionId) + ".jsonl"),
                                .cwd = t.folder.string(),
                                .sourceName = "Bench",
                                .includeProject = true,
                                .includeSecrets = true,
                                .into = world().root / "tmp" / "out"});
        if (!packed) {
            state.SkipWithError(packed.error().message.c_str());
            return;
        }
        t.archive = *packed;
    }
    report(state, fs::file_size(t.archive));
}

void BM_TarCreate(benchmark::State& state, bool git, int mebibytes) {
    Tree& t = tree(git, mebibytes);
    t.tarArchive = world().root / "tmp" / "reference.tar.gz";
    for (auto _ : state) {
        auto r = run("/usr/bin/tar", {"-czf", t.tarArchive.string(), "-C", t.folder.string(), "."});
        if (r.status != 0)
            state.SkipWithError(r.output.c_str());
    }
    report(state, fs::file_size(t.tarArchive));
}

void BM_SealPieces(benchmark::State& state, bool git, int mebibytes) {
    Tree& t = tree(git, mebibytes);
    std::string piece, sealed;
    for (auto _ : state) {
        auto reader = SP::PieceReader::open(t.archive);
        if (!reader) {
            state.SkipWithError(reader.error().message.c_str());
            return;
        }
        for (std::uint64_t i = 0; i < reader->count(); ++i) {
            const std::string context = std::string(sessionId) + "/" + std::to_string(i);
            if (!reader->read(i, piece) || !RelayCrypto::sealInto(sealed, piece, key(), context)) {
                state.SkipWithError("sealing failed");
                return;
            }
            std::ofstream(t.pieces / std::to_string(i), std::ios::binary)
                .write(sealed.data(), static_cast<std::streamsize>(sealed.size()));
        }
    }
    report(state, fs::file_size(t.archive));
}

void BM_JoinPieces(benchmark::State& state, bool git, int mebibytes) {
    Tree& t = tree(git, mebibytes);
    const std::uint64_t count = SP::pieceCount(fs::file_size(t.archive));
    std::string sealed, plain;
    for (auto _ : state) {
        std::error_code ec;
        fs::remove(t.joined, ec);
        auto writer = SP::PieceWriter::create(t.joined);
        if (!writer) {
            state.SkipWithError(writer.error().message.c_str());
            return;
        }
        for (std::uint64_t i = 0; i < count; ++i) {
            auto read = readFile(t.pieces / std::to_string(i));
            const std::string context = std::string(sessionId) + "/" + std::to_string(i);
            if (!read || !RelayCrypto::openInto(plain, *read, key(), context) || !writer->append(plain)) {
                state.SkipWithError("joining failed");
                return;
            }
        }
        if (!writer->finish())
            state.SkipWithError("joining failed");
    }
    report(state, fs::file_size(t.joined));
}

void BM_ReadManifest(benchmark::State& state, bool git, int mebibytes) {
    Tree& t = tree(git, mebibytes);
    for (auto _ : state) {
        auto opened = SP::readManifest(t.joined, world().root / "tmp" / "in");
        state.PauseTiming();
        if (!opened)
            state.SkipWithError(opened.error().message.c_str());
        else
            fs::remove_all(opened->folder);
        state.ResumeTiming();
    }
    report(state, fs::file_size(t.joined));
}

// Opening and unpacking together, as a receiver does, beside tar -xzf of tar's own archive.
void BM_OpenAndUnpack(benchmark::State& state, bool git, int mebibytes) {
    Tree& t = tree(git, mebibytes);
    const fs::path destination = world().root / "received" / "app";
    const fs::path code = world().root / "received" / ".claude";
    for (auto _ : state) {
        auto opened = SP::readManifest(t.joined, world().root / "tmp" / "in");
        if (!opened) {
            state.SkipWithError(opened.error().message.c_str());
            return;
        }
        auto result = SP::unpack(opened->folder, opened->manifest, destination.string(), code, "Bench");
        state.PauseTiming();
        if (!result)
            state.SkipWithError(result.error().message.c_str());
        fs::remove_all(world().root / "received");
        state.ResumeTiming();
    }
    report(state, fs::file_size(t.joined));
}

void BM_TarExtract(benchmark::State& state, bool git, int mebibytes) {
    Tree& t = tree(git, mebibytes);
    const fs::path destination = world().root / "extracted";
    for (auto _ : state) {
        state.PauseTiming();
        fs::remove_all(destination);
        fs::create_directories(destination);
        state.ResumeTiming();
        auto r = run("/usr/bin/tar", {"-xzf", t.tarArchive.string(), "-C", destination.string()});
        if (r.status != 0)
            state.SkipWithError(r.output.c_str());
    }
    fs::remove_all(destination);
    report(state, fs::file_size(t.tarArchive));
}

// Stages in the order a carry runs them, smaller trees first, so that the peak memory figures show
// whether anything grows with the package.
const int registered = [] {
    for (int mebibytes : {64, 512}) {
        const int iterations = mebibytes == 64 ? 3 : 1;
        for (bool git : {false, true}) {
            const std::string suffix = std::string(git ? "/git/" : "/plain/") + std::to_string(mebibytes) + "MiB";
            auto add = [&](const char* name, void (*fn)(benchmark::State&, bool, int)) {
                benchmark::RegisterBenchmark((name + suffix).c_str(), fn, git, mebibytes)
                    ->Iterations(iterations)
                    ->Unit(benchmark::kMillisecond)
                    ->UseRealTime();
            };
            add("Pack", BM_Pack);
            add("TarCreate", BM_TarCreate);
            add("SealPieces", BM_SealPieces);
            add("JoinPieces", BM_JoinPieces);
            add("ReadManifest", BM_ReadManifest);
            add("OpenAndUnpack", BM_OpenAndUnpack);
            add("TarExtract", BM_TarExtract);
        }
    }
    return 0;
}();

} // namespace
