/*
 * Builds the folder table from environment variables or below one given home, and keeps the
 * process's current table behind a mutex. The first use of that table fills it from the
 * environment; setPaths replaces it whole, and PathsOverride does so for a scope. tildify reads
 * the home from the same table, so it follows an override.
 */
#include "core/common/Paths.h"

#include "core/common/Text.h"

#include <mutex>
#include <pwd.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace ambervale {

Environment currentEnvironment() {
    Environment env;
    for (char** entry = environ; entry && *entry; ++entry) {
        std::string_view text(*entry);
        auto eq = text.find('=');
        if (eq == std::string_view::npos)
            continue;
        // Split at the first "=", so "A=b=c" gives "A" and "b=c"; emplace keeps the first of
        // duplicate names.
        env.emplace(std::string(text.substr(0, eq)), std::string(text.substr(eq + 1)));
    }
    return env;
}

std::filesystem::path passwordDatabaseHome() {
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf gives -1 when the system states no limit; 16384 bytes serve then.
    std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir)
        return found->pw_dir;
    return "/";
}

namespace {

std::filesystem::path absoluteOr(const Environment& env, const char* name, std::filesystem::path fallback) {
    auto it = env.find(name);
    // Unset, empty and relative values all take the fallback: "cache" is refused, "/cache"
    // accepted.
    if (it == env.end() || it->second.empty() || it->second.front() != '/')
        return fallback;
    return it->second;
}

std::mutex& tableLock() {
    static std::mutex lock;
    return lock;
}

Paths& table() {
    static Paths current = Paths::fromEnvironment(currentEnvironment());
    return current;
}

} // namespace

Paths Paths::fromEnvironment(const Environment& env) {
    Paths p;
    // Set first, since the defaults below are built from it.
    p.home = absoluteOr(env, "HOME", passwordDatabaseHome());
    p.configHome = absoluteOr(env, "XDG_CONFIG_HOME", p.home / ".config");
    p.cacheHome = absoluteOr(env, "XDG_CACHE_HOME", p.home / ".cache");
    p.stateHome = absoluteOr(env, "XDG_STATE_HOME", p.home / ".local" / "state");
    p.runtimeDir = absoluteOr(env, "XDG_RUNTIME_DIR", {});
    p.tempDir = absoluteOr(env, "TMPDIR", "/tmp");
    // Where Claude Code on Linux keeps its peer sockets: the runtime folder, else its own temporary
    // folder setting, else the temporary folder.
    const std::filesystem::path socketsBase =
        p.runtimeDir.empty() ? absoluteOr(env, "CLAUDE_CODE_TMPDIR", p.tempDir) : p.runtimeDir;
    p.socketsDir = socketsBase / "cc-socks";
    p.systemApplications = "/Applications";
    p.dataHome = absoluteOr(env, "XDG_DATA_HOME", p.home / ".local" / "share");
    return p;
}

Paths Paths::forHome(const std::filesystem::path& home) {
    Paths p;
    p.home = home;
    p.configHome = home / ".config";
    p.cacheHome = home / ".cache";
    p.stateHome = home / ".local" / "state";
    p.runtimeDir = home / "run";
    p.tempDir = home / "tmp";
    p.socketsDir = home / "socks";
    p.systemApplications = home / "SystemApplications";
    p.dataHome = home / ".local" / "share";
    return p;
}

const Paths& paths() {
    std::lock_guard guard(tableLock());
    return table();
}

void setPaths(Paths t) {
    std::lock_guard guard(tableLock());
    table() = std::move(t);
}

// The copy is taken before the body swaps the table, so the destructor can put it back; nested
// overrides must end in reverse order.
PathsOverride::PathsOverride(Paths t) : saved_(paths()) {
    setPaths(std::move(t));
}
PathsOverride::~PathsOverride() {
    setPaths(std::move(saved_));
}

std::string tildify(std::string_view path) {
    std::string home = paths().home.string();
    // Drops trailing slashes so that a home of "/home/u/" compares as "/home/u"; the size check
    // leaves a lone "/".
    while (home.size() > 1 && home.back() == '/')
        home.pop_back();
    if (home.empty() || home == "/")
        return std::string(path);
    if (path == home)
        return "~";
    // The added slash keeps "/home/u2/x" from matching the home "/home/u", while "/home/u/x"
    // becomes "~/x".
    if (startsWith(path, home + "/"))
        return "~" + std::string(path.substr(home.size()));
    return std::string(path);
}

} // namespace ambervale
