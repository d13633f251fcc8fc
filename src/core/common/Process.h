#pragma once
// Short-lived child processes with captured output. Every child of the program starts here.

#include "core/common/Paths.h"

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ambervale {

struct ProcessResult {
    int status = -1; // exit status; -1 when the program could not be started; 128+N when killed by signal N
    // Standard output and error, interleaved as written, invalid UTF-8 replaced; in raw mode standard
    // output alone, its bytes unchanged.
    std::string output;
    bool timedOut = false; // the time limit ended the child's whole process group
};

struct ProcessOptions {
    // The child's complete environment; none means this process's own.
    std::optional<Environment> environment;
    std::optional<std::filesystem::path> workingDirectory;
    // When set, the child's process group (grandchildren included) is killed once the limit passes.
    std::optional<std::chrono::milliseconds> timeout;
    // Bytes fed to standard input; none means /dev/null.
    std::optional<std::string> input;
    // Raw mode, for data (patches, NUL-separated names): standard output alone, its bytes unchanged;
    // standard error goes to /dev/null.
    bool rawOutput = false;
    // In raw mode, standard output goes straight into this new file (mode 0600, truncated; a link at the
    // path is refused) instead of memory, so large outputs are never held.
    std::optional<std::filesystem::path> outputFile;
};

// Runs an absolute executable path (no search-path lookup) with the arguments unchanged. Reads the
// output until end of file, then reaps the child. Never throws.
ProcessResult runProcess(const std::string& executable, const std::vector<std::string>& arguments,
                         const ProcessOptions& options = {});

// Starts a program detached from us: its own session, standard streams on /dev/null, not waited
// for (reaped by a double fork). Returns the error text, or empty on success.
std::string spawnDetached(const std::string& executable, const std::vector<std::string>& arguments,
                          const std::optional<Environment>& environment = std::nullopt);

// A Claude setting: a name beginning with "CLAUDE" (but not "VELTRANE_…"), with "ANTHROPIC_", or
// exactly "GH_CONFIG_DIR". Case-sensitive.
bool isClaudeSetting(std::string_view name);
// `environment` without the Claude settings, so that a child started for one account never
// inherits the folder or key of another (or of the session that started this program).
Environment cleanEnvironment(const Environment& environment);

// Runs an absolute executable path with the cleaned environment (read afresh) plus
// `extraEnvironment`, standard input from /dev/null, in `workingDirectory` when given. With a time
// limit, the child's whole process group is ended and reading stops when it passes; callers that
// may hang pass one. Never fails.
ProcessResult run(const std::string& executable, const std::vector<std::string>& arguments,
                  std::optional<std::chrono::milliseconds> timeout = std::nullopt,
                  const Environment& extraEnvironment = {},
                  const std::optional<std::filesystem::path>& workingDirectory = std::nullopt);

// A command the user installed: this process's PATH, then each of `fixed` that is an executable
// file, then the user's login shell ($SHELL, else zsh, else bash) asked for "command -v <name>".
std::optional<std::string> findCommand(const std::string& name, const std::vector<std::filesystem::path>& fixed);

// The path of an executable file named `name` in a PATH-like list, or empty.
std::string findInSearchPath(const std::string& name, const std::string& searchPath);

bool isExecutableFile(const std::filesystem::path& path);

} // namespace ambervale
