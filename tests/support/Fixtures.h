#pragma once
// Builders for the outside programs' files: a Claude Code account folder and a Claude for Mac
// application bundle whose executable is a recording stub.

#include "core/common/Json.h"

#include <filesystem>
#include <string>
#include <sys/types.h>
#include <vector>

namespace ambervale::testing {

// A Claude Code configuration folder ("~/.claude" or "~/.claude-<name>").
class ClaudeCodeAccount {
public:
    explicit ClaudeCodeAccount(std::filesystem::path configDir);

    const std::filesystem::path& configDir() const { return dir_; }
    std::filesystem::path sessionsDir() const { return dir_ / "sessions"; }

    // ".claude.json" with "oauthAccount" (email and organization) merged with `extra`.
    ClaudeCodeAccount& signedIn(const std::string& email, const std::string& organization = "Personal",
                                Json extra = Json::object());
    // Writes ".claude.json" as given (for the default account it lives in the home folder:
    // pass that path explicitly).
    ClaudeCodeAccount& accountFile(const Json& contents, std::filesystem::path where = {});
    ClaudeCodeAccount& settings(const Json& contents);
    // A session registry entry "<pid>.json"; the keys of a live Claude Code session unless overridden.
    ClaudeCodeAccount& session(pid_t pid, const std::string& name, Json overrides = Json::object());
    // A transcript "projects/<project>/<sessionId>.jsonl" of the given lines.
    ClaudeCodeAccount& transcript(const std::string& project, const std::string& sessionId,
                                  const std::vector<Json>& lines);

private:
    std::filesystem::path dir_;
};

// "<folder>/Claude.app" with Contents/Info.plist (XML), Contents/Resources/electron.icns (one PNG
// payload) and Contents/MacOS/Claude, a copy of the recording stub. The stub appends a JSON line per
// launch to Contents/launches.jsonl: {"pid":…, "args":[…], "env":{…}}.
class ClaudeAppBundle {
public:
    static ClaudeAppBundle create(const std::filesystem::path& folder, const std::string& version = "1.2.3",
                                  const std::string& bundleName = "Claude.app");

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path executable() const { return path_ / "Contents" / "MacOS" / "Claude"; }
    std::filesystem::path infoPlist() const { return path_ / "Contents" / "Info.plist"; }
    std::filesystem::path icon() const { return path_ / "Contents" / "Resources" / "electron.icns"; }
    std::filesystem::path launchLog() const { return path_ / "Contents" / "launches.jsonl"; }
    std::filesystem::path signalLog() const { return path_ / "Contents" / "signals.jsonl"; }
    // Every launch recorded so far.
    std::vector<Json> launches() const;
    // Every SIGTERM a started stub received so far: {"pid":…, "signal":"SIGTERM"}.
    std::vector<Json> terminations() const;

    // What a started stub does on SIGTERM: end as Claude for Mac does, or carry on running.
    enum class OnTerm { quit, ignore };
    // Starts the stub directly (as Claude for Mac would run) and returns its pid; the caller kills it.
    // It dies with the test process.
    pid_t start(const std::vector<std::string>& args = {}, OnTerm onTerm = OnTerm::quit) const;

private:
    std::filesystem::path path_;
};

// An RGBA PNG of the given size filled with one colour.
std::string makePNG(int width, int height, unsigned char r, unsigned char g, unsigned char b, unsigned char a = 255);
// An .icns holding one PNG payload of the given type ("ic07" is 128 × 128).
std::string makeICNS(const std::string& png, const std::string& type = "ic07");

// Kills a process and reaps it if it is our child.
void killAndReap(pid_t pid);

} // namespace ambervale::testing
