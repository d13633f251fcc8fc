#include "platform/linux/LinuxProcessTable.h"

#include "core/common/FileIO.h"
#include "core/common/Text.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <utility>

namespace fs = std::filesystem;

namespace ambervale::platform {

namespace {

// Processes remembered by isRunning; beyond this many the memory starts again, so sessions that
// come and go cannot hold descriptors without bound.
constexpr std::size_t maxWatched = 2048;

std::string procPath(std::int32_t pid, std::string_view leaf) {
    return "/proc/" + std::to_string(pid) + "/" + std::string(leaf);
}

int openPidfd(std::int32_t pid) {
#ifdef SYS_pidfd_open
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
    errno = ENOSYS;
    return -1;
#endif
}

// Whether the process a pidfd refers to has ended: its descriptor then reads as ready.
bool hasEnded(int pidfd) {
    pollfd fd{pidfd, POLLIN, 0};
    int n = 0;
    do
        n = ::poll(&fd, 1, 0);
    while (n < 0 && errno == EINTR);
    return n != 0;
}

} // namespace

LinuxProcessTable::LinuxProcessTable() : epoll_(::epoll_create1(EPOLL_CLOEXEC)) {}

void LinuxProcessTable::forget(std::unordered_map<std::int32_t, Watched>::iterator found) const {
    // Erasing closes the pidfd's only descriptor, which also takes it out of the epoll set.
    watched_.erase(found);
    ++generation_;
}

std::uint64_t LinuxProcessTable::runningGeneration() const {
    std::lock_guard guard(lock_);
    if (!epoll_ || cannotTell_)
        return ++generation_;
    epoll_event events[64];
    int n = 0;
    do {
        do
            n = ::epoll_wait(epoll_.get(), events, 64, 0);
        while (n < 0 && errno == EINTR);
        if (n < 0)
            return ++generation_;
        for (int i = 0; i < n; ++i) {
            const auto pid = static_cast<std::int32_t>(events[i].data.u64 >> 32);
            const auto fd = static_cast<int>(events[i].data.u64 & 0xffffffffu);
            if (auto found = watched_.find(pid); found != watched_.end() && found->second.pidfd.get() == fd)
                forget(found);
        }
    } while (n == 64);
    return generation_;
}

std::uint64_t LinuxProcessTable::knownGeneration() const {
    std::lock_guard guard(lock_);
    if (!epoll_ || cannotTell_)
        return ++generation_;
    return generation_;
}

bool LinuxProcessTable::isAlive(std::int32_t pid) const {
    if (pid <= 0)
        return false;
    return ::kill(pid, 0) == 0 || errno == EPERM;
}

std::optional<std::uint64_t> LinuxProcessTable::startTicks(std::int32_t pid) const {
    if (pid <= 0)
        return std::nullopt;
    auto stat = readFile(procPath(pid, "stat"));
    if (!stat)
        return std::nullopt;
    // "pid (comm) state ppid …": comm may hold spaces and parentheses, so fields are counted after
    // the last ')'. The field after it is field 3; the start time is field 22.
    auto close = stat->rfind(')');
    if (close == std::string::npos)
        return std::nullopt;
    std::string_view rest(*stat);
    rest.remove_prefix(close + 1);
    int field = 2;
    std::size_t i = 0;
    while (i < rest.size()) {
        while (i < rest.size() && rest[i] == ' ')
            ++i;
        const std::size_t start = i;
        while (i < rest.size() && rest[i] != ' ' && rest[i] != '\n')
            ++i;
        if (start == i)
            break;
        if (++field == 22)
            return parseDecimal(rest.substr(start, i - start));
    }
    return std::nullopt;
}

bool LinuxProcessTable::isRunning(std::int32_t pid, std::uint64_t ticks) const {
    if (pid <= 0)
        return false;
    std::lock_guard guard(lock_);
    if (auto found = watched_.find(pid); found != watched_.end()) {
        if (found->second.ticks == ticks && !hasEnded(found->second.pidfd.get()))
            return true;
        const bool sameStart = found->second.ticks == ticks;
        forget(found);
        if (sameStart)
            return false; // the process that started then has ended
    }
    UniqueFd pidfd(openPidfd(pid));
    if (!pidfd) {
        if (errno == ESRCH)
            return false;
        // No pidfds here (old kernel, seccomp): ask the slow way every time.
        auto started = startTicks(pid);
        const bool running = isAlive(pid) && (!started || *started == ticks);
        cannotTell_ = cannotTell_ || running;
        return running;
    }
    // The descriptor holds the process that has the pid now; its start time, read while it still
    // runs, is its own.
    const auto started = startTicks(pid);
    if (hasEnded(pidfd.get()) || (started && *started != ticks))
        return false;
    if (!started) {
        cannotTell_ = true; // start time unknown: alive is all that can be said, and nothing to remember
        return true;
    }
    if (watched_.size() >= maxWatched) {
        watched_.clear();
        ++generation_;
    }
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.u64 = (std::uint64_t(std::uint32_t(pid)) << 32) | std::uint32_t(pidfd.get());
    if (epoll_ && ::epoll_ctl(epoll_.get(), EPOLL_CTL_ADD, pidfd.get(), &event) != 0)
        cannotTell_ = true;
    watched_.insert_or_assign(pid, Watched{ticks, std::move(pidfd)});
    return true;
}

std::optional<fs::path> LinuxProcessTable::executablePath(std::int32_t pid) const {
    if (pid <= 0)
        return std::nullopt;
    std::error_code ec;
    fs::path target = fs::read_symlink(procPath(pid, "exe"), ec);
    if (ec)
        return std::nullopt;
    std::string text = target.string();
    constexpr std::string_view deleted = " (deleted)";
    if (endsWith(text, deleted))
        text.resize(text.size() - deleted.size());
    return fs::path(text);
}

std::optional<std::map<std::string, std::string>> LinuxProcessTable::environment(std::int32_t pid) const {
    if (pid <= 0)
        return std::nullopt;
    auto text = readFile(procPath(pid, "environ"));
    if (!text)
        return std::nullopt;
    std::map<std::string, std::string> variables;
    std::string_view rest(*text);
    while (!rest.empty()) {
        const std::size_t end = rest.find('\0');
        std::string_view item = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        const std::size_t equals = item.find('=');
        if (equals == std::string_view::npos || equals == 0)
            continue;
        variables.emplace(std::string(item.substr(0, equals)), std::string(item.substr(equals + 1)));
    }
    return variables;
}

std::vector<std::int32_t> LinuxProcessTable::processIDs() const {
    std::vector<std::int32_t> pids;
    std::error_code ec;
    for (fs::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
        auto value = parseDecimal(it->path().filename().string());
        if (value && *value > 0 && *value <= INT32_MAX)
            pids.push_back(static_cast<std::int32_t>(*value));
    }
    std::sort(pids.begin(), pids.end());
    return pids;
}

std::string LinuxProcessTable::pidDomain() const {
    static const std::string domain = [] {
        auto machine = readFile("/etc/machine-id");
        std::error_code ec;
        fs::path ns = fs::read_symlink("/proc/self/ns/pid", ec);
        return "linux:" + (machine ? trimWhitespace(*machine) : std::string()) + ":" +
               (ec ? std::string() : ns.string());
    }();
    return domain;
}

} // namespace ambervale::platform
