/*
 * Ties a pid number to one particular process by combining a pidfd with the start time and the
 * executable file read from /proc. open gathers all three and yields a handle only when they are
 * consistent. From then on waitForExit relies on the pidfd alone, while signal reads the start
 * time and executable again before sending.
 */
#include "platform/linux/ProcessHandle.h"

#include <cerrno>
#include <climits>
#include <fstream>
#include <iterator>
#include <poll.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <utility>

namespace ambervale::platform {

namespace {

std::string procPath(pid_t pid, const char* leaf) {
    return "/proc/" + std::to_string(pid) + "/" + leaf;
}

int pidfdOpen(pid_t pid) {
    return int(::syscall(SYS_pidfd_open, pid, 0));
}

int pidfdSendSignal(int fd, int signal) {
    // A null siginfo makes the kernel fill in the same details as an ordinary kill would.
    return int(::syscall(SYS_pidfd_send_signal, fd, signal, nullptr, 0));
}

} // namespace

std::optional<ExecutableFile> ExecutableFile::of(pid_t pid) {
    const std::string link = procPath(pid, "exe");
    struct stat info {};
    // stat follows the link to the running file itself, so device and inode are right even when
    // its path now names a different file.
    if (::stat(link.c_str(), &info) != 0)
        return std::nullopt;
    char buffer[PATH_MAX];
    const ssize_t length = ::readlink(link.c_str(), buffer, sizeof buffer);
    if (length <= 0)
        return std::nullopt;
    // readlink writes no terminating null, so the string is built from the returned length.
    return ExecutableFile{.device = info.st_dev, .inode = info.st_ino, .path = std::string(buffer, size_t(length))};
}

std::optional<ExecutableFile> ExecutableFile::self() {
    return of(::getpid());
}

std::optional<unsigned long long> processStartTicks(pid_t pid) {
    std::ifstream in(procPath(pid, "stat"));
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The command name (field 2) may hold spaces and parentheses; the fields after it follow the last ')'.
    const auto close = text.rfind(')');
    if (close == std::string::npos)
        return std::nullopt;
    std::istringstream fields(text.substr(close + 1));
    std::string field;
    // Fields 3 to 21, then the start time.
    for (int i = 3; i <= 21; ++i) {
        if (!(fields >> field))
            return std::nullopt;
    }
    // The loop's 19 reads have passed fields 3 to 21, so the next one is field 22.
    unsigned long long ticks = 0;
    if (!(fields >> ticks))
        return std::nullopt;
    return ticks;
}

ProcessHandle::ProcessHandle(UniqueFd fd, pid_t pid, ExecutableFile executable, unsigned long long startTicks)
    : fd_(std::move(fd)), pid_(pid), executable_(std::move(executable)), startTicks_(startTicks) {}

std::optional<ProcessHandle> ProcessHandle::open(pid_t pid) {
    if (pid <= 0)
        return std::nullopt;
    struct stat info {};
    if (::stat(procPath(pid, "").c_str(), &info) != 0 || info.st_uid != ::getuid())
        return std::nullopt;
    const auto before = processStartTicks(pid);
    UniqueFd fd(pidfdOpen(pid));
    if (!fd)
        return std::nullopt;
    // The pidfd names whatever process held the number when it was opened: the start time read again
    // after opening ties it to the process identified before.
    const auto executable = ExecutableFile::of(pid);
    const auto after = processStartTicks(pid);
    // If the number passed from a process started at tick 5000 to one started at 9000 between the
    // reads, the two values differ and no handle is made.
    if (!before || !after || *before != *after || !executable)
        return std::nullopt;
    return ProcessHandle(std::move(fd), pid, *executable, *after);
}

bool ProcessHandle::waitForExit(std::chrono::milliseconds limit) const {
    if (!fd_)
        return true;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // The deadline is fixed once, so a wait interrupted by a signal resumes with only the time
    // left: 1000 ms interrupted after 400 continues for about 600. The clamp to 0 matters because
    // poll takes a negative timeout as waiting forever.
    while (true) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        struct pollfd entry {
            .fd = fd_.get(), .events = POLLIN, .revents = 0
        };
        const int ready = ::poll(&entry, 1, int(std::max<long long>(0, left.count())));
        // A pidfd becomes readable when its process ends, even before the parent has reaped it.
        if (ready > 0)
            return true;
        if (ready == 0)
            return false;
        if (errno != EINTR)
            return false;
    }
}

bool ProcessHandle::signal(int signal) const {
    if (!fd_)
        return false;
    const auto ticks = processStartTicks(pid_);
    const auto executable = ExecutableFile::of(pid_);
    // A process that calls exec keeps its pid, pidfd and start time, so only the executable
    // comparison notices the change.
    if (!ticks || *ticks != startTicks_ || !executable || !executable->sameFile(executable_))
        return false;
    return pidfdSendSignal(fd_.get(), signal) == 0;
}

} // namespace ambervale::platform
