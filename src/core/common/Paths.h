#pragma once
// The one table of folders. Every path the program reads or writes is derived from here, so tests
// point the whole program at a temporary home with one PathsOverride.

#include <filesystem>
#include <map>
#include <string>
#include <string_view>

namespace ambervale {

using Environment = std::map<std::string, std::string>;

// The current process environment, read afresh.
Environment currentEnvironment();

struct Paths {
    std::filesystem::path home;       // the user's home folder
    std::filesystem::path configHome; // $XDG_CONFIG_HOME, else ~/.config  ("Library/Application Support")
    std::filesystem::path cacheHome;  // $XDG_CACHE_HOME, else ~/.cache    ("Library/Caches")
    std::filesystem::path stateHome;  // $XDG_STATE_HOME, else ~/.local/state ("Library/Logs")
    std::filesystem::path runtimeDir; // $XDG_RUNTIME_DIR when absolute, else empty
    std::filesystem::path tempDir;    // $TMPDIR when absolute, else /tmp
    std::filesystem::path socketsDir; // Claude Code's peer sockets: $XDG_RUNTIME_DIR, else $CLAUDE_CODE_TMPDIR, else
                                      // $TMPDIR, else /tmp, + /cc-socks
    std::filesystem::path systemApplications; // "/Applications", literal
    std::filesystem::path dataHome;           // $XDG_DATA_HOME, else ~/.local/share (holds the user's Trash)

    // From an environment: home from HOME, else the password database; XDG values that are empty or
    // relative count as unset.
    static Paths fromEnvironment(const Environment& env);
    // Everything below one folder, for tests: the XDG folders under home, sockets in home/"socks".
    static Paths forHome(const std::filesystem::path& home);

    // "Library/Application Support/<name>"
    std::filesystem::path applicationSupport(std::string_view name) const { return configHome / name; }
    // "Library/Caches/<name>"
    std::filesystem::path caches(std::string_view name) const { return cacheHome / name; }
    // "Library/Logs/<name>"
    std::filesystem::path logs(std::string_view name) const { return stateHome / name; }

    std::filesystem::path supportDir() const { return applicationSupport("Veltrane"); }
    std::filesystem::path cachesDir() const { return caches("Veltrane"); }
    std::filesystem::path logsDir() const { return logs("Veltrane"); }
    std::filesystem::path userApplications() const { return home / "Applications"; }
    std::filesystem::path defaultsFile() const { return supportDir() / "defaults.json"; }
    // The folder of Veltrane's scratch files in the temporary folder.
    std::filesystem::path scratchDir() const { return tempDir / "Veltrane"; }

    bool operator==(const Paths&) const = default;
};

// The table in force for this process. Set once at start-up; tests swap it with PathsOverride.
const Paths& paths();
void setPaths(Paths table);

// Swaps the table for the lifetime of the object (tests only; not thread-safe against readers).
class PathsOverride {
public:
    explicit PathsOverride(Paths table);
    ~PathsOverride();
    PathsOverride(const PathsOverride&) = delete;
    PathsOverride& operator=(const PathsOverride&) = delete;

private:
    Paths saved_;
};

// The current user's home from the password database (not $HOME).
std::filesystem::path passwordDatabaseHome();

// The home folder of the table in force written as "~" (on a path boundary), for text shown to the user.
std::string tildify(std::string_view path);

} // namespace ambervale
