/*
 * Sets up what plugin tests need on disk and in the environment: a marketplace folder with three
 * small plugins, a runner for the real claude binary, and a bash script that takes its place. The
 * marketplace catalogue is rebuilt from the plugin manifests whenever a version changes. The
 * script is rewritten for each new answer, and every run of it leaves a folder of records that
 * runs() turns into JSON. ChildHome redirects the process's own environment for as long as it
 * lives.
 */
#include "support/PluginLab.h"

#include "core/common/Process.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <sys/stat.h>

namespace fs = std::filesystem;

namespace ambervale::testing {

namespace {

struct LabPlugin {
    const char* name;
    const char* description;
};
// Both the manifests and the catalogue are generated from this table, so names and descriptions
// agree between them.
constexpr LabPlugin labPlugins[] = {
    {"notes", "Takes notes"}, {"docs", "Writes documentation"}, {"runner", "Runs checks after each edit"}};

void writeJson(const fs::path& file, const Json& value) {
    fs::create_directories(file.parent_path());
    spit(file, dumpPretty(value));
}

// Falls back to 1.0.0 when the manifest does not parse or has no version.
std::string versionIn(const fs::path& manifest) {
    auto parsed = parseJson(slurp(manifest));
    return parsed ? stringMember(*parsed, "version").value_or("1.0.0") : "1.0.0";
}

// Makes one literal bash word. A single quote cannot be escaped inside single quotes, so it closes
// the string, adds an escaped quote and reopens it: it's becomes 'it'\''s'.
std::string shellQuote(const std::string& text) {
    std::string out = "'";
    for (char c : text) {
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    return out + "'";
}

} // namespace

PluginLab::PluginLab(fs::path folder, std::string name) : folder_(std::move(folder)), name_(std::move(name)) {
    const fs::path plugins = folder_ / "plugins";
    for (const auto& p : labPlugins) {
        writeJson(plugins / p.name / ".claude-plugin/plugin.json",
                  {{"name", p.name}, {"version", "1.0.0"}, {"description", p.description}});
    }
    const fs::path notes = plugins / "notes";
    fs::create_directories(notes / "skills/take-notes");
    spit(notes / "skills/take-notes/SKILL.md",
         "---\nname: take-notes\ndescription: Takes notes of the session\n---\nWrite short notes.\n");
    const fs::path docs = plugins / "docs";
    fs::create_directories(docs / "commands");
    spit(docs / "commands/write-docs.md", "---\ndescription: Writes documentation\n---\nWrite the docs.\n");
    const fs::path runner = plugins / "runner";
    writeJson(
        runner / "hooks/hooks.json",
        {{"hooks",
          {{"PostToolUse", Json::array({{{"matcher", "Write"},
                                         {"hooks", Json::array({{{"type", "command"}, {"command", "true"}}})}}})}}}});
    writeJson(runner / ".mcp.json",
              {{"mcpServers", {{"runner-tools", {{"command", "node"}, {"args", {"server.js"}}}}}}});
    // Reading stdin keeps the server process alive until its input closes; it answers nothing.
    spit(runner / "server.js", "process.stdin.resume();\n");
    // Comes last because the catalogue reads its versions from the manifests written above.
    writeCatalogue();
}

void PluginLab::writeCatalogue() const {
    Json list = Json::array();
    for (const auto& p : labPlugins)
        list.push_back({{"name", p.name},
                        {"source", std::string("./plugins/") + p.name},
                        {"description", p.description},
                        {"version", versionIn(folder_ / "plugins" / p.name / ".claude-plugin/plugin.json")}});
    writeJson(folder_ / ".claude-plugin/marketplace.json",
              {{"name", name_}, {"owner", {{"name", "Ambervale tests"}}}, {"plugins", list}});
}

// The manifest is written before the catalogue, which copies the version from it. A manifest that
// does not parse fails the test and leaves both files as they were.
void PluginLab::setVersion(const std::string& plugin, const std::string& version) const {
    const fs::path manifest = folder_ / "plugins" / plugin / ".claude-plugin/plugin.json";
    auto parsed = parseJson(slurp(manifest));
    ASSERT_TRUE(parsed.ok());
    Json m = *parsed;
    m["version"] = version;
    writeJson(manifest, m);
    writeCatalogue();
}

ClaudePluginCLI::ClaudePluginCLI(fs::path home) : home_(std::move(home)) {}

std::string ClaudePluginCLI::binary() {
    return AMBERVALE_CLAUDE_BIN;
}

bool ClaudePluginCLI::available() {
    return isExecutableFile(binary());
}

ClaudePluginCLI::Run ClaudePluginCLI::plugin(const std::vector<std::string>& arguments,
                                             const fs::path& configDir) const {
    Environment env = currentEnvironment();
    // Keeps the surrounding session's settings away from the child. The first prefix has no
    // underscore, so CLAUDECODE is removed as well as CLAUDE_CONFIG_DIR.
    for (auto it = env.begin(); it != env.end();)
        it = (it->first.rfind("CLAUDE", 0) == 0 || it->first.rfind("ANTHROPIC_", 0) == 0) ? env.erase(it)
                                                                                          : std::next(it);
    env["HOME"] = home_.string();
    env["DISABLE_TELEMETRY"] = "1";
    // With no folder given the variable stays unset, so the program finds its configuration
    // through HOME.
    if (!configDir.empty())
        env["CLAUDE_CONFIG_DIR"] = configDir.string();
    fs::path cwd = configDir.empty() ? home_ : configDir;
    fs::create_directories(cwd);
    std::vector<std::string> argv{"plugin"};
    for (const auto& a : arguments)
        argv.push_back(a);
    auto r = runProcess(binary(), argv,
                        {.environment = env, .workingDirectory = cwd, .timeout = std::chrono::milliseconds(60000)});
    return {r.status, r.output};
}

// A non-zero status is recorded as a test failure, but the output is still returned and the caller
// carries on.
std::string ClaudePluginCLI::must(const std::vector<std::string>& arguments, const fs::path& configDir) const {
    Run r = plugin(arguments, configDir);
    std::string joined;
    for (const auto& a : arguments)
        joined += " " + a;
    EXPECT_EQ(r.status, 0) << "claude plugin" << joined << ":\n" << r.output;
    return r.output;
}

std::vector<Json> ClaudePluginCLI::installed(const fs::path& configDir) const {
    Run r = plugin({"list", "--json"}, configDir);
    EXPECT_EQ(r.status, 0) << r.output;
    // Diagnostics may precede the list on the shared output.
    auto start = r.output.find('[');
    // Without a bracket the parser gets an empty text, which ends in the failure below rather than
    // in an out-of-range substr.
    auto parsed = parseJson(start == std::string::npos ? std::string_view() : std::string_view(r.output).substr(start));
    std::vector<Json> out;
    if (!parsed || !parsed->is_array()) {
        ADD_FAILURE() << "plugin list --json gave: " << r.output;
        return out;
    }
    for (const auto& e : *parsed)
        if (e.contains("installPath"))
            out.push_back(e);
    return out;
}

FakeClaude::FakeClaude(fs::path folder) : folder_(std::move(folder)), script_(folder_ / "claude") {
    fs::create_directories(folder_ / "runs");
    fs::create_directories(folder_ / "answers");
    writeScript();
}

// The newest answer goes to the front. The script exits at its first match, so a later answer
// overrides an earlier one with the same or a shorter prefix.
void FakeClaude::answer(const std::vector<std::string>& prefix, Answer a) {
    answers_.insert(answers_.begin(), {prefix, std::move(a)});
    writeScript();
}

void FakeClaude::writeScript() const {
    const std::string dir = folder_.string();
    // Each run gets a folder named by time in nanoseconds and process id, so runs started together
    // stay apart. Arguments and environment are stored NUL-separated, which preserves spaces and
    // line breaks in them.
    std::string s = "#!/bin/bash\n"
                    "run=" +
                    shellQuote(dir) +
                    "/runs/$(date +%s%N).$$\n"
                    "mkdir -p \"$run\"\n"
                    "printf '%s\\0' \"$@\" > \"$run/argv\"\n"
                    "pwd > \"$run/cwd\"\n"
                    "/usr/bin/env -0 > \"$run/env\"\n"
                    "echo $$ > \"$run/pid\"\n"
                    "args=\" $* \"\n";
    int n = 0;
    for (const auto& [prefix, a] : answers_) {
        const fs::path out = folder_ / "answers" / std::to_string(n++);
        spit(out, a.output);
        std::string joined = " plugin";
        for (const auto& p : prefix)
            joined += " " + p;
        // The spaces around both texts make the prefix match whole words: the prefix "list"
        // matches "plugin list --json" but not "plugin listing". The star stays outside the quotes
        // to act as a wildcard.
        s += "case \"$args\" in\n  " + shellQuote(joined + " ") + "*)\n    cat " + shellQuote(out.string()) + "\n";
        // Announces itself through the file "held", then polls for "release" 600 times at 0.1 s,
        // so a forgotten release ends the wait after about a minute.
        if (a.hold)
            s += "    touch " + shellQuote((folder_ / "held").string()) + "\n    for i in $(seq 600); do [ -e " +
                 shellQuote((folder_ / "release").string()) + " ] && break; sleep 0.1; done\n";
        // Inserted unquoted, as script text, and run after the output and any hold.
        if (!a.shell.empty())
            s += "    " + a.shell + "\n";
        // The background sleep gives the script a child of its own, with its pid on file, so a
        // test can check whether that process outlives the script.
        if (a.hang)
            s += "    sleep 600 &\n    echo $! > " + shellQuote(grandchildPidFile().string()) + "\n    sleep 600\n";
        s += "    exit " + std::to_string(a.status) + ";;\nesac\n";
    }
    // A command that matches no answer is still recorded, and succeeds with no output.
    s += "exit 0\n";
    // Written aside and renamed into place, so a new run finds a complete script and one already
    // running keeps reading the old file.
    const fs::path temp = folder_ / "claude.new";
    spit(temp, s);
    fs::permissions(temp, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
    fs::rename(temp, script_);
}

bool FakeClaude::held() const {
    return fs::exists(folder_ / "held");
}

void FakeClaude::release() const {
    spit(folder_ / "release", "");
}

std::vector<Json> FakeClaude::runs() const {
    std::vector<fs::path> dirs;
    for (const auto& e : fs::directory_iterator(folder_ / "runs"))
        dirs.push_back(e.path());
    // Directory order is unspecified; the names begin with the start time, so sorting them puts
    // the runs in the order they started.
    std::sort(dirs.begin(), dirs.end());
    // Each NUL ends a piece, so the final one adds no empty piece, while an empty argument between
    // two others is kept.
    auto nulSplit = [](const std::string& text) {
        std::vector<std::string> parts;
        std::size_t start = 0;
        while (start < text.size()) {
            std::size_t end = text.find('\0', start);
            if (end == std::string::npos)
                end = text.size();
            parts.push_back(text.substr(start, end - start));
            start = end + 1;
        }
        return parts;
    };
    std::vector<Json> out;
    for (const auto& d : dirs) {
        Json run = Json::object();
        run["argv"] = nulSplit(slurp(d / "argv"));
        std::string cwd = slurp(d / "cwd");
        while (!cwd.empty() && cwd.back() == '\n')
            cwd.pop_back();
        run["cwd"] = cwd;
        Json env = Json::object();
        for (const auto& kv : nulSplit(slurp(d / "env"))) {
            // Splits at the first equals sign only, so A=b=c gives A the value b=c.
            auto eq = kv.find('=');
            if (eq != std::string::npos)
                env[kv.substr(0, eq)] = kv.substr(eq + 1);
        }
        run["env"] = env;
        out.push_back(run);
    }
    return out;
}

namespace {
// Copies the value, since the pointer from getenv may not survive a later setenv. None means
// unset, which restore() keeps distinct from empty.
std::optional<std::string> getenvCopy(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::optional<std::string>(v) : std::nullopt;
}
void restore(const char* name, const std::optional<std::string>& value) {
    if (value)
        ::setenv(name, value->c_str(), 1);
    else
        ::unsetenv(name);
}
} // namespace

// The old values are saved in the initializers, before the body changes them. The environment
// belongs to the whole process, so no other thread should be reading it at this moment, and nested
// objects must end in reverse order.
ChildHome::ChildHome(const fs::path& home)
    : savedHome_(getenvCopy("HOME")), savedConfigDir_(getenvCopy("CLAUDE_CONFIG_DIR")) {
    ::setenv("HOME", home.c_str(), 1);
    ::unsetenv("CLAUDE_CONFIG_DIR");
}

ChildHome::~ChildHome() {
    restore("HOME", savedHome_);
    restore("CLAUDE_CONFIG_DIR", savedConfigDir_);
}

} // namespace ambervale::testing
