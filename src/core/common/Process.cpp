#include "core/common/Process.h"

#include "core/common/Text.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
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

ProcessResult runProcess(const std::string& executable, const std::vector<std::string>& arguments,
                         const ProcessOptions& options) {
    ProcessResult result;
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) {
        result.output = std::string("Could not start ") + executable + ": " + std::strerror(errno);
        return result;
    }
    int in[2] = {-1, -1};
    if (options.input && ::pipe2(in, O_CLOEXEC) != 0) {
        ::close(out[0]);
        ::close(out[1]);
        result.output = std::string("Could not start ") + executable + ": " + std::strerror(errno);
        return result;
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (options.input)
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    else
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    int file = -1;
    if (options.rawOutput && options.outputFile) {
        file = ::open(options.outputFile->c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (file < 0) {
            int saved = errno;
            posix_spawn_file_actions_destroy(&actions);
            for (int fd : {out[0], out[1], in[0], in[1]})
                if (fd >= 0)
                    ::close(fd);
            result.output =
                std::string("Could not write ") + options.outputFile->string() + ": " + std::strerror(saved);
            return result;
        }
        // The pipe stays unused in the child, so the read loop below ends at once.
        posix_spawn_file_actions_adddup2(&actions, file, 1);
    } else {
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    }
    if (options.rawOutput)
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    else
        posix_spawn_file_actions_adddup2(&actions, out[1], 2);
    if (options.workingDirectory)
        posix_spawn_file_actions_addchdir_np(&actions, options.workingDirectory->c_str());

    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // Own process group, so a time limit can end grandchildren too; default signal dispositions.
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

    pid_t pid = -1;
    int rc = ::posix_spawn(&pid, executable.c_str(), &actions, &attr, cargv.get(), cenv ? cenv->get() : environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    ::close(out[1]);
    if (file >= 0)
        ::close(file);
    if (options.input)
        ::close(in[0]);
    if (rc != 0) {
        ::close(out[0]);
        if (options.input)
            ::close(in[1]);
        result.status = -1;
        result.output = std::string("Could not start ") + executable + ": " + std::strerror(rc);
        return result;
    }

    if (options.input) {
        // Small inputs only: written before reading, so the pipe buffer must hold them.
        const std::string& data = *options.input;
        size_t written = 0;
        ::signal(SIGPIPE, SIG_IGN);
        while (written < data.size()) {
            ssize_t n = ::write(in[1], data.data() + written, data.size() - written);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            written += static_cast<size_t>(n);
        }
        ::close(in[1]);
    }

    using Steady = std::chrono::steady_clock;
    std::optional<Steady::time_point> deadline;
    if (options.timeout)
        deadline = Steady::now() + *options.timeout;

    std::string bytes;
    char buffer[65536];
    for (;;) {
        int waitMs = -1;
        if (deadline) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Steady::now()).count();
            if (left <= 0) {
                result.timedOut = true;
                ::killpg(pid, SIGKILL);
                break;
            }
            waitMs = static_cast<int>(std::min<long long>(left, 1000));
        }
        pollfd pfd{out[0], POLLIN, 0};
        int ready = ::poll(&pfd, 1, waitMs);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready == 0)
            continue;
        ssize_t n = ::read(out[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        bytes.append(buffer, static_cast<size_t>(n));
    }
    ::close(out[0]);

    int raw = 0;
    for (;;) {
        if (deadline && !result.timedOut) {
            // Output closed but the child may still run: keep honouring the limit.
            pid_t done = ::waitpid(pid, &raw, WNOHANG);
            if (done == pid)
                break;
            if (done < 0 && errno != EINTR) {
                raw = -1;
                break;
            }
            if (Steady::now() >= *deadline) {
                result.timedOut = true;
                ::killpg(pid, SIGKILL);
                continue;
            }
            ::usleep(5000);
            continue;
        }
        if (::waitpid(pid, &raw, 0) == pid)
            break;
        if (errno != EINTR) {
            raw = -1;
            break;
        }
    }
    if (result.timedOut)
        ::killpg(pid, SIGKILL); // grandchildren that outlived the leader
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

    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0)
        return std::string("Could not start ") + executable + ": " + std::strerror(errno);
    pid_t first = ::fork();
    if (first < 0) {
        int saved = errno;
        ::close(report[0]);
        ::close(report[1]);
        return std::string("Could not start ") + executable + ": " + std::strerror(saved);
    }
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
        (void)!::write(report[1], &err, sizeof err);
        ::_exit(127);
    }
    ::close(report[1]);
    int status = 0;
    while (::waitpid(first, &status, 0) < 0 && errno == EINTR) {
    }
    int err = 0;
    ssize_t n;
    while ((n = ::read(report[0], &err, sizeof err)) < 0 && errno == EINTR) {
    }
    ::close(report[0]);
    if (n == static_cast<ssize_t>(sizeof err))
        return std::string("Could not start ") + executable + ": " + std::strerror(err);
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
