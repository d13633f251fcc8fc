// Reading every account's plugins as the plugin board does (files only), side by side with asking
// Claude Code itself (`claude plugin list --json`, one run per account), for 10 accounts of 50
// plugins each.
//
// One account is filled by the real Claude Code from a local directory marketplace of 50 plugins
// (skills, commands and agents, hooks with a local server); the other nine are copies of it with
// their paths rewritten. Everything lives in a temporary home that is removed at exit. Claude Code
// is the pinned one of tools/claude-code, or $AMBERVALE_CLAUDE.

#include "core/common/FileIO.h"
#include "core/common/Json.h"
#include "core/common/Process.h"
#include "core/common/Text.h"
#include "core/plugins/PluginReader.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace ambervale;

// Both benchmarks check their final count against the product of these two, 500 plugins, so a
// change here changes the expected result along with the setup.
constexpr int accountCount = 10;
constexpr int pluginCount = 50;

std::string claudeBinary() {
    if (const char* given = std::getenv("AMBERVALE_CLAUDE"))
        return given;
    return AMBERVALE_CLAUDE_BIN;
}

// Turns a failed write into an exception, so that setup cannot go on with an incomplete tree.
void write(const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    if (auto r = writeFileAtomic(file, text); !r)
        throw std::runtime_error(r.error().message);
}

class World {
public:
    // The order matters: the marketplace must exist before the first account installs from it, and
    // the other accounts are copies of that one once it is filled. A failing claude run does not
    // throw here; it is kept in error_ for the benchmarks to report.
    World() {
        // mkdtemp writes the chosen name over the X characters, so this has to be a writable array
        // and not a pointer to a literal.
        char pattern[] = "/tmp/av-plugin-bench-XXXXXX";
        if (!::mkdtemp(pattern))
            throw std::runtime_error("mkdtemp failed");
        root_ = pattern;
        home_ = root_ / "home";
        fs::create_directories(home_);
        buildMarketplace();
        fillFirstAccount();
        copyAccounts();
    }
    ~World() {
        std::error_code ec;
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        fs::remove_all(root_, ec);
    }

    // Empty when error() is set, so callers look at error() first.
    const std::vector<profiles::ClaudeProfile>& accounts() const { return accounts_; }
    const std::string& error() const { return error_; }

    // Runs "claude plugin" followed by args against one account's configuration folder, which is
    // also the working directory. Both the setup and the timed listing go through here, so they
    // run in the same environment.
    ProcessResult claude(const std::vector<std::string>& args, const fs::path& configDir) const {
        Environment env = currentEnvironment();
        // Drops inherited variables with these prefixes, so that settings of the shell or session
        // that started the benchmark do not reach the child. CLAUDE_CONFIG_DIR has the first
        // prefix too, which is why it is set after this loop.
        for (auto it = env.begin(); it != env.end();)
            it = startsWith(it->first, "CLAUDE") || startsWith(it->first, "ANTHROPIC_") ? env.erase(it) : std::next(it);
        env["HOME"] = home_.string();
        env["DISABLE_TELEMETRY"] = "1";
        env["CLAUDE_CONFIG_DIR"] = configDir.string();
        std::vector<std::string> argv{"plugin"};
        argv.insert(argv.end(), args.begin(), args.end());
        return runProcess(claudeBinary(), argv,
                          {.environment = env, .workingDirectory = configDir, .timeout = std::chrono::minutes(2)});
    }

private:
    fs::path folder(int i) const { return home_ / (".claude-bench-" + std::to_string(i)); }

    // Writes the plugins in three shapes by i % 3: for 50 plugins that is 17 with skills, 17 with
    // commands and an agent, and 16 with hooks and a server.
    void buildMarketplace() {
        market_ = root_ / "market";
        Json list = Json::array();
        for (int i = 0; i < pluginCount; ++i) {
            std::string name = "plugin-" + std::to_string(i);
            fs::path p = market_ / "plugins" / name;
            write(p / ".claude-plugin/plugin.json", dumpCompact(Json{{"name", name},
                                                                     {"version", "1." + std::to_string(i) + ".0"},
                                                                     {"description", "Benchmark plugin"}}));
            switch (i % 3) {
            case 0:
                write(p / "skills/first/SKILL.md", "---\nname: first\ndescription: A skill\n---\nDo it.\n");
                write(p / "skills/second/SKILL.md", "---\nname: second\ndescription: A skill\n---\nDo it.\n");
                break;
            case 1:
                write(p / "commands/run.md", "---\ndescription: A command\n---\nRun.\n");
                // A command in a subfolder, so that reading commands has a nested folder to deal
                // with.
                write(p / "commands/more/check.md", "---\ndescription: A command\n---\nCheck.\n");
                write(p / "agents/helper.md", "---\nname: helper\ndescription: An agent\n---\nHelp.\n");
                break;
            default:
                write(
                    p / "hooks/hooks.json",
                    R"({"hooks":{"PostToolUse":[{"matcher":"Write","hooks":[{"type":"command","command":"true"}]}]}})");
                write(p / ".mcp.json",
                      R"({"mcpServers":{")" + name + R"(-tools":{"command":"node","args":["s.js"]}}})");
                write(p / "s.js", "process.stdin.resume();\n");
                break;
            }
            // The source is relative to the marketplace root, which matches the folder p written
            // above.
            list.push_back({{"name", name}, {"source", "./plugins/" + name}, {"description", "Benchmark plugin"}});
        }
        write(market_ / ".claude-plugin/marketplace.json",
              dumpCompact(Json{{"name", "bench"}, {"owner", {{"name", "Ambervale"}}}, {"plugins", list}}));
    }

    // Takes 51 claude runs, one to add the marketplace and one per plugin. The first failure stops
    // it and leaves the command's output in error_.
    void fillFirstAccount() {
        fs::path first = folder(0);
        fs::create_directories(first);
        auto added = claude({"marketplace", "add", market_.string()}, first);
        if (added.status != 0) {
            error_ = "claude plugin marketplace add failed: " + added.output;
            return;
        }
        for (int i = 0; i < pluginCount; ++i) {
            // The part after @ is the name given in marketplace.json, so the two must stay the
            // same.
            auto r = claude({"install", "plugin-" + std::to_string(i) + "@bench", "--scope", "user"}, first);
            if (r.status != 0) {
                error_ = "claude plugin install failed: " + r.output;
                return;
            }
        }
    }

    // Copies of the first account, every path inside its files pointing at the copy.
    void copyAccounts() {
        // After a failed setup there is nothing worth copying; accounts_ stays empty.
        if (!error_.empty())
            return;
        const std::string from = folder(0).string();
        // Account 0 is the original, so it skips the copying but still gets a profile. The
        // profiles come out in folder order.
        for (int i = 0; i < accountCount; ++i) {
            fs::path to = folder(i);
            if (i > 0) {
                // Symbolic links are copied as links and not followed, so a copy keeps the shape
                // of the original tree.
                fs::copy(folder(0), to, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
                for (const char* file : {"plugins/installed_plugins.json", "plugins/known_marketplaces.json",
                                         "settings.json", ".claude.json"}) {
                    // A file that cannot be read is passed over. In the others the folder ending
                    // in .claude-bench-0 becomes, for account 3, the one ending in
                    // .claude-bench-3; without this every copy would still name the first
                    // account's plugin folders.
                    auto text = readFile(to / file);
                    if (text)
                        write(to / file, replaceAll(*text, from, to.string()));
                }
            }
            profiles::ClaudeProfile p;
            p.name = "bench-" + std::to_string(i);
            p.code = profiles::ClaudeProfile::Code{.configDir = to.string()};
            accounts_.push_back(p);
        }
    }

    fs::path root_;
    fs::path home_;
    fs::path market_;
    std::vector<profiles::ClaudeProfile> accounts_;
    std::string error_;
};

// Built on the first call, which each benchmark makes before its timed loop, and shared by both,
// so the long setup runs once and is not measured.
World& world() {
    static auto* w = new World(); // removed by the atexit handler below
    // The static initialiser makes the atexit registration happen once, however often world() is
    // called. The lambda can use w without a capture because w is static.
    static bool registered = [] {
        std::atexit([] { delete w; });
        return true;
    }();
    (void)registered;
    return *w;
}

void BM_BoardRead(benchmark::State& state) {
    World& w = world();
    if (!w.error().empty()) {
        state.SkipWithError(w.error().c_str());
        return;
    }
    std::size_t plugins = 0;
    for (auto _ : state) {
        auto read = plugins::PluginReader::readAccounts(w.accounts());
        // Reset in each pass, so that the count after the loop is that of one pass, 500, and not a
        // sum over all iterations.
        plugins = 0;
        for (const auto& a : read)
            plugins += a.plugins.size();
        benchmark::DoNotOptimize(read);
    }
    // A quick read that misses plugins would look like a good result, so a wrong count turns the
    // figure into an error.
    if (plugins != accountCount * pluginCount)
        state.SkipWithError(("read " + std::to_string(plugins) + " plugins").c_str());
    state.counters["plugins"] = static_cast<double>(plugins);
}
BENCHMARK(BM_BoardRead)->Unit(benchmark::kMillisecond)->MinTime(1.0);

void BM_ClaudePluginListJson(benchmark::State& state) {
    World& w = world();
    if (!w.error().empty()) {
        state.SkipWithError(w.error().c_str());
        return;
    }
    std::size_t plugins = 0;
    for (auto _ : state) {
        plugins = 0;
        for (const auto& a : w.accounts()) {
            auto r = w.claude({"list", "--json"}, a.code->configDir);
            // Parsing starts at the first bracket, so text printed ahead of the JSON array does no
            // harm. With no bracket the parser gets an empty view, nothing is counted for that
            // account, and the check after the loop reports the shortfall.
            auto start = r.output.find('[');
            auto parsed =
                parseJson(start == std::string::npos ? std::string_view() : std::string_view(r.output).substr(start));
            if (parsed && parsed->is_array())
                for (const auto& e : *parsed)
                    plugins += e.contains("installPath") ? 1 : 0;
        }
    }
    if (plugins != accountCount * pluginCount)
        state.SkipWithError(("listed " + std::to_string(plugins) + " plugins").c_str());
    state.counters["plugins"] = static_cast<double>(plugins);
}
// The number of iterations is fixed because each one starts ten processes in turn, 30 in all.
BENCHMARK(BM_ClaudePluginListJson)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace
