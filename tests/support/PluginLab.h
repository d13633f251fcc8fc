#pragma once
// Plugin test fixtures: a local directory marketplace "lab" of three plugins, the real Claude Code's
// `claude plugin …` run in a temporary home, and a test-written `claude` script that records how it
// was run and answers as told.
//
//   notes   one skill, nothing that runs code
//   docs    one command, nothing that runs code
//   runner  one hook and a local MCP server: runs code

#include "core/common/Json.h"
#include "core/common/Paths.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace ambervale::testing {

class PluginLab {
public:
    // Writes the marketplace "lab" (or another name) into `folder`.
    explicit PluginLab(std::filesystem::path folder, std::string name = "lab");

    const std::filesystem::path& folder() const { return folder_; }
    const std::string& name() const { return name_; }
    std::string id(const std::string& plugin) const { return plugin + "@" + name_; }
    // Raises a plugin's version in its manifest and in the marketplace catalogue.
    void setVersion(const std::string& plugin, const std::string& version) const;

private:
    void writeCatalogue() const;
    std::filesystem::path folder_;
    std::string name_;
};

// The real Claude Code (tools/claude-code), offline, in a temporary home: every command runs with
// HOME set to `home` and, for an account other than the default one, CLAUDE_CONFIG_DIR.
class ClaudePluginCLI {
public:
    explicit ClaudePluginCLI(std::filesystem::path home);

    static std::string binary();
    static bool available();

    struct Run {
        int status = -1;
        std::string output;
    };
    // `claude plugin <arguments>`; `configDir` empty for the default account (~/.claude).
    Run plugin(const std::vector<std::string>& arguments, const std::filesystem::path& configDir = {}) const;
    // Like plugin(), failing the test on a non-zero exit.
    std::string must(const std::vector<std::string>& arguments, const std::filesystem::path& configDir = {}) const;
    // `plugin list --json`, only the entries installed in the account (built-in ones left out).
    std::vector<Json> installed(const std::filesystem::path& configDir = {}) const;

    std::filesystem::path defaultConfigDir() const { return home_ / ".claude"; }

private:
    std::filesystem::path home_;
};

// A `claude` stand-in: a shell script that appends one JSON line per run to its log (argv, working
// folder, environment), then prints `output`, and exits with `status`. With `hang`, it leaves a
// grandchild holding the output pipe and sleeps; with `hold`, it waits until the test releases it.
class FakeClaude {
public:
    struct Answer {
        std::string output;
        int status = 0;
        bool hang = false;
        bool hold = false; // waits, before it answers, until release() (at most 60 s)
        std::string shell; // shell commands run before it answers, to change files as the program would
    };

    explicit FakeClaude(std::filesystem::path folder);

    const std::filesystem::path& path() const { return script_; }
    // The answer for runs whose arguments (after "plugin") begin with `prefix`; the answer given
    // last among those that match wins, and the default is empty output with status 0.
    void answer(const std::vector<std::string>& prefix, Answer a);
    // Every run so far: {"argv": [...], "cwd": "...", "env": {...}, "pid": n}.
    std::vector<Json> runs() const;
    // A holding run has started and waits for release().
    bool held() const;
    void release() const;
    // The pid file of the grandchild a hanging run left behind.
    std::filesystem::path grandchildPidFile() const { return folder_ / "grandchild.pid"; }

private:
    void writeScript() const;
    std::filesystem::path folder_;
    std::filesystem::path script_;
    std::vector<std::pair<std::vector<std::string>, Answer>> answers_;
};

// Sets HOME (and removes CLAUDE_CONFIG_DIR) in this process for its lifetime, so that the
// children the program starts with its own environment live in the test's home.
class ChildHome {
public:
    explicit ChildHome(const std::filesystem::path& home);
    ~ChildHome();
    ChildHome(const ChildHome&) = delete;
    ChildHome& operator=(const ChildHome&) = delete;

private:
    std::optional<std::string> savedHome_;
    std::optional<std::string> savedConfigDir_;
};

} // namespace ambervale::testing
