#include "core/common/Process.h"

#include "core/common/Result.h"
#include "core/common/Text.h"
#include "core/common/UniqueFd.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace ambervale {

namespace {

struct CStrings {
    std::vector<std::string> storage;
    std::vector<char*> pointers;
    explicit CStrings(std::vector<std::string> items) : storage(std::move(items)) {
        for (auto& s : storage)
            pointers.push_back(s.data());
        pointers.push_back(nullptr);
    }
    char** get() { return pointers.data(); }
};

CStrings environmentBlock(const Environment& env) {
    std::vector<std::string> items;
    items.reserve(env.size());
    for (const auto& [k, v] : env)
        items.push_back(k + "=" + v);
    return CStrings(std::move(items));
}

int decodeStatus(int raw) {
    if (WIFEXITED(raw))
        return WEXITSTATUS(raw);
    if (WIFSIGNALED(raw))
        return 128 + WTERMSIG(raw);
    return -1;
}

} // namespace

bool isExecutableFile(const std::filesystem::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

std::string findInSearchPath(const std::string& name, const std::string& searchPath) {
    size_t start = 0;
    while (start <= searchPath.size()) {
        size_t colon = searchPath.find(':', start);
        std::string dir = searchPath.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
        if (!dir.empty() && dir.front() == '/') {
            auto candidate = std::filesystem::path(dir) / name;
            if (isExecutableFile(candidate))
                return candidate.string();
        }
        if (colon == std::string::npos)
            break;
        start = colon + 1;
    }
    return {};
}

namespace {

using Steady = std::chrono::steady_clock;

// A child just started: its process id (it leads a process group of its own) and our ends of its
// pipes (no input end when its standard input is /dev/null).
struct Spawned {
    pid_t pid = -1;
    UniqueFd output;
    UniqueFd input;
};

std::string couldNotStart(const std::string& executable, int errnum) {
    return "Could not start " + executable + ": " + std::strerror(errnum);
}

// Starts the child with its standard streams as `options` say, in a process group of its own (so a
// time limit can end grandchildren too) and with default signal dispositions and no blocked signal.
// The error's text is what the result's output says.
Result<Spawned> spawn(const std::string& executable, const std::vector<std::string>& arguments,
                      const ProcessOptions& options) {
    int pipeEnds[2];
    if (::pipe2(pipeEnds, O_CLOEXEC) != 0)
        return Error(couldNotStart(executable, errno));
    UniqueFd outRead(pipeEnds[0]), outWrite(pipeEnds[1]);
    UniqueFd inRead, inWrite;
    if (options.input) {
        if (::pipe2(pipeEnds, O_CLOEXEC) != 0)
            return Error(couldNotStart(executable, errno));
        inRead.reset(pipeEnds[0]);
        inWrite.reset(pipeEnds[1]);
    }
    UniqueFd file;
    if (options.rawOutput && options.outputFile) {
        file.reset(::open(options.outputFile->c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!file)
            return Error("Could not write " + options.outputFile->string() + ": " + std::strerror(errno));
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (options.input)
        posix_spawn_file_actions_adddup2(&actions, inRead.get(), 0);
    else
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // Into the file, the pipe stays unused in the child, so reading it ends at once.
    posix_spawn_file_actions_adddup2(&actions, file ? file.get() : outWrite.get(), 1);
    if (options.rawOutput)
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    else
        posix_spawn_file_actions_adddup2(&actions, outWrite.get(), 2);
    if (options.workingDirectory)
        posix_spawn_file_actions_addchdir_np(&actions, options.workingDirectory->c_str());

    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGTERM);
    sigaddset(&defaults, SIGINT);
    sigset_t noMask;
    sigemptyset(&noMask);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setsigmask(&attr, &noMask);
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    std::vector<std::string> argv{executable};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    CStrings cargv(std::move(argv));
    std::optional<CStrings> cenv;
    if (options.environment)
        cenv.emplace(environmentBlock(*options.environment));

    Spawned child;
    const int rc =
        ::posix_spawn(&child.pid, executable.c_str(), &actions, &attr, cargv.get(), cenv ? cenv->get() : environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (rc != 0)
        return Error(couldNotStart(executable, rc));
    // The child's ends close here with their owners, so end of file comes when the child is done.
    child.output = std::move(outRead);
    child.input = std::move(inWrite);
    return child;
}

// Writes the input and closes it. Small inputs only: written before any output is read, so the
// pipe must hold them. SIGPIPE is held back on this thread alone while writing, so a child that
// ends without reading costs the rest of the input (EPIPE), not the program, and the disposition
// of the whole process stays as its entry point set it.
void writeInput(UniqueFd input, std::string_view data) {
    sigset_t pipeOnly, previous, pending;
    sigemptyset(&pipeOnly);
    sigaddset(&pipeOnly, SIGPIPE);
    ::pthread_sigmask(SIG_BLOCK, &pipeOnly, &previous);
    sigemptyset(&pending);
    ::sigpending(&pending);
    const bool alreadyPending = sigismember(&pending, SIGPIPE) == 1;
    bool broken = false;
    for (std::size_t written = 0; written < data.size();) {
        const ssize_t n = ::write(input.get(), data.data() + written, data.size() - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            broken = n < 0 && errno == EPIPE;
            break;
        }
        written += static_cast<std::size_t>(n);
    }
    input.reset();
    if (broken && !alreadyPending) {
        // Take the SIGPIPE our write raised before the mask comes back.
        const timespec none{};
        while (::sigtimedwait(&pipeOnly, nullptr, &none) < 0 && errno == EINTR) {
        }
    }
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

// Ends the child's whole process group (grandchildren included).
void endGroup(pid_t pid) {
    ::killpg(pid, SIGKILL);
}

// The child's output until it closes, or until the deadline passes (then the group is ended and
// `timedOut` set).
std::string readUntilDeadline(const UniqueFd& output, pid_t pid, std::optional<Steady::time_point> deadline,
                              bool& timedOut) {
    std::string bytes;
    char buffer[65536];
    for (;;) {
        int waitMs = -1;
        if (deadline) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Steady::now()).count();
            if (left <= 0) {
                timedOut = true;
                endGroup(pid);
                break;
            }
            waitMs = static_cast<int>(std::min<long long>(left, 1000));
        }
        pollfd pfd{output.get(), POLLIN, 0};
        int ready = ::poll(&pfd, 1, waitMs);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready == 0)
            continue;
        ssize_t n = ::read(output.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        bytes.append(buffer, static_cast<size_t>(n));
    }
    return bytes;
}

// Waits for the child and gives its raw wait status (-1 when it cannot be had). With a deadline not
// yet passed, the child may still run after closing its output: the limit still holds.
int reap(pid_t pid, std::optional<Steady::time_point> deadline, bool& timedOut) {
    int raw = 0;
    for (;;) {
        if (deadline && !timedOut) {
            pid_t done = ::waitpid(pid, &raw, WNOHANG);
            if (done == pid)
                break;
            if (done < 0 && errno != EINTR)
                return -1;
            if (Steady::now() >= *deadline) {
                timedOut = true;
                endGroup(pid);
                continue;
            }
            ::usleep(5000);
            continue;
        }
        if (::waitpid(pid, &raw, 0) == pid)
            break;
        if (errno != EINTR)
            return -1;
    }
    if (timedOut)
        endGroup(pid); // grandchildren that outlived the leader
    return raw;
}

} // namespace

ProcessResult runProcess(const std::string& executable, const std::vector<std::string>& arguments,
                         const ProcessOptions& options) {
    ProcessResult result;
    auto child = spawn(executable, arguments, options);
    if (!child) {
        result.output = child.error().message;
        return result;
    }
    if (options.input)
        writeInput(std::move(child->input), *options.input);
    std::optional<Steady::time_point> deadline;
    if (options.timeout)
        deadline = Steady::now() + *options.timeout;
    std::string bytes = readUntilDeadline(child->output, child->pid, deadline, result.timedOut);
    child->output.reset();
    const int raw = reap(child->pid, deadline, result.timedOut);
    result.status = raw == -1 ? -1 : decodeStatus(raw);
    result.output = options.rawOutput ? std::move(bytes) : repairUTF8(bytes);
    return result;
}

std::string spawnDetached(const std::string& executable, const std::vector<std::string>& arguments,
                          const std::optional<Environment>& environment) {
    std::vector<std::string> argv{executable};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    CStrings cargv(std::move(argv));
    std::optional<CStrings> cenv;
    if (environment)
        cenv.emplace(environmentBlock(*environment));
    char** envp = cenv ? cenv->get() : environ;

    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0)
        return couldNotStart(executable, errno);
    UniqueFd reportRead(ends[0]), reportWrite(ends[1]);
    pid_t first = ::fork();
    if (first < 0)
        return couldNotStart(executable, errno);
    if (first == 0) {
        ::setsid();
        pid_t second = ::fork();
        if (second != 0)
            ::_exit(second < 0 ? 1 : 0);
        int null = ::open("/dev/null", O_RDWR);
        if (null >= 0) {
            ::dup2(null, 0);
            ::dup2(null, 1);
            ::dup2(null, 2);
        }
        for (int sig : {SIGPIPE, SIGTERM, SIGINT, SIGHUP})
            ::signal(sig, SIG_DFL);
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        ::execve(executable.c_str(), cargv.get(), envp);
        int err = errno;
        (void)!::write(reportWrite.get(), &err, sizeof err);
        ::_exit(127);
    }
    reportWrite.reset();
    int status = 0;
    while (::waitpid(first, &status, 0) < 0 && errno == EINTR) {
    }
    int err = 0;
    ssize_t n;
    while ((n = ::read(reportRead.get(), &err, sizeof err)) < 0 && errno == EINTR) {
    }
    if (n == static_cast<ssize_t>(sizeof err))
        return couldNotStart(executable, err);
    return {};
}

// --- Children with the cleaned environment ---

namespace {

// Long enough for a slow login shell, short enough that a hung start-up file cannot stall us.
constexpr std::chrono::milliseconds loginShellLimit{15000};

std::optional<std::string> fromLoginShell(const std::string& program) {
    Environment env = currentEnvironment();
    std::string shell;
    if (auto it = env.find("SHELL"); it != env.end() && isExecutableFile(it->second))
        shell = it->second;
    else if (isExecutableFile("/bin/zsh"))
        shell = "/bin/zsh";
    else if (isExecutableFile("/bin/bash"))
        shell = "/bin/bash";
    else
        return std::nullopt;
    ProcessResult r = run(shell, {"-lc", "command -v " + program}, loginShellLimit);
    if (r.status != 0 || r.timedOut)
        return std::nullopt;
    // The last line: start-up files may print before the command runs.
    auto lines = splitLines(r.output);
    std::string found = lines.empty() ? std::string() : trimWhitespace(lines.back());
    if (!startsWith(found, "/"))
        return std::nullopt;
    return found;
}

std::optional<std::string> fromOwnSearchPath(const std::string& program) {
    const char* path = std::getenv("PATH");
    if (!path)
        return std::nullopt;
    std::string found = findInSearchPath(program, path);
    if (found.empty())
        return std::nullopt;
    return found;
}

} // namespace

ProcessResult run(const std::string& executable, const std::vector<std::string>& arguments,
                  std::optional<std::chrono::milliseconds> timeout, const Environment& extraEnvironment,
                  const std::optional<std::filesystem::path>& workingDirectory) {
    Environment env = cleanEnvironment(currentEnvironment());
    for (const auto& [k, v] : extraEnvironment)
        env[k] = v;
    return runProcess(executable, arguments,
                      {.environment = env, .workingDirectory = workingDirectory, .timeout = timeout});
}

bool isClaudeSetting(std::string_view name) {
    if (startsWith(name, "VELTRANE_"))
        return false;
    return startsWith(name, "CLAUDE") || startsWith(name, "ANTHROPIC_") || name == "GH_CONFIG_DIR";
}

Environment cleanEnvironment(const Environment& environment) {
    Environment out;
    for (const auto& [k, v] : environment)
        if (!isClaudeSetting(k))
            out.emplace(k, v);
    return out;
}

std::optional<std::string> findCommand(const std::string& name, const std::vector<std::filesystem::path>& fixed) {
    if (auto found = fromOwnSearchPath(name))
        return found;
    for (const std::filesystem::path& candidate : fixed)
        if (isExecutableFile(candidate))
            return candidate.string();
    return fromLoginShell(name);
}

} // namespace ambervale
