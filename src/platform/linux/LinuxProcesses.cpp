/*
 * Looks up a process's parent, terminal and executable, and finds, checks, ends or activates
 * running applications. The tree queries read a pid's stat line through statFields and convert its
 * fields with number, giving an empty optional when the data is missing or malformed. For
 * applications, find comes first: it records the pid with the start ticks and the executable's
 * device and inode. The later calls take that record back and compare it with the live process
 * before they act on it, because a pid number can be reused.
 */
#include "platform/linux/LinuxProcesses.h"

#include "platform/linux/ProcessHandle.h"

#include <csignal>
#include <fstream>
#include <sstream>

#include <unistd.h>

namespace ambervale::platform {

namespace {

std::string procPath(std::int32_t pid, const char* leaf) {
    return "/proc/" + std::to_string(pid) + "/" + leaf;
}

// The fields of /proc/<pid>/stat after the command name (which may hold spaces and parentheses):
// element 0 is field 3 (the state).
std::optional<std::vector<std::string>> statFields(std::int32_t pid) {
    if (pid < 1)
        return std::nullopt;
    std::ifstream in(procPath(pid, "stat"));
    std::string line;
    if (!std::getline(in, line))
        return std::nullopt;
    // Searching from the right keeps a ')' inside the command name from shifting the fields: in "7
    // (a) b) S 1" the last one stands just before the state S.
    const auto close = line.rfind(')');
    if (close == std::string::npos)
        return std::nullopt;
    std::istringstream rest(line.substr(close + 1));
    std::vector<std::string> fields;
    for (std::string f; rest >> f;)
        fields.push_back(f);
    return fields;
}

std::optional<unsigned long long> number(const std::string& text) {
    try {
        std::size_t used = 0;
        const unsigned long long value = std::stoull(text, &used);
        // The whole text must be consumed: "12x" stops with used at 2 and gives none. Empty,
        // non-numeric or overflowing text makes stoull throw, which also ends as none.
        if (used != text.size())
            return std::nullopt;
        return value;
    } catch (...) {
        return std::nullopt;
    }
}

// Seconds since the epoch at which the system booted ("btime" of /proc/stat).
std::optional<long long> bootTime() {
    std::ifstream in("/proc/stat");
    for (std::string line; std::getline(in, line);) {
        // rfind with position 0 tests only the start of the line; 6 is the length of "btime " with
        // its space.
        if (line.rfind("btime ", 0) == 0) {
            if (auto v = number(line.substr(6)))
                return (long long)*v;
        }
    }
    return std::nullopt;
}

} // namespace

std::optional<std::string> terminalDevice(unsigned long ttyNumber) {
    // The major sits in bits 8 to 19, and the minor is split between bits 0 to 7 and bits 20
    // upwards. For example, 0x8803 gives major 0x88, which is 136, and minor 3: /dev/pts/3.
    const unsigned long major = (ttyNumber >> 8) & 0xfff;
    const unsigned long minor = (ttyNumber & 0xff) | ((ttyNumber >> 12) & 0xfff00);
    // Each of the eight pty majors covers 256 terminals, so major 137 with minor 2 becomes
    // /dev/pts/258.
    if (major >= 136 && major <= 143)
        return "/dev/pts/" + std::to_string((major - 136) * 256 + minor);
    if (major == 4 && minor < 64)
        return "/dev/tty" + std::to_string(minor);
    return std::nullopt;
}

std::optional<std::int32_t> ProcProcessTree::parent(std::int32_t pid) {
    const auto fields = statFields(pid);
    if (!fields || fields->size() < 2)
        return std::nullopt;
    // Element 1 is field 4, the parent's pid.
    const auto ppid = number((*fields)[1]);
    // stoull wraps a negative number to a huge one instead of failing, so this bound keeps out
    // negatives as well as values too large for the cast.
    if (!ppid || *ppid > 0x7fffffffULL)
        return std::nullopt;
    return std::int32_t(*ppid);
}

std::optional<std::string> ProcProcessTree::terminal(std::int32_t pid) {
    const auto fields = statFields(pid);
    if (!fields || fields->size() < 5)
        return std::nullopt;
    // Element 4 is field 7, tty_nr; 0 there means the process has no controlling terminal.
    const auto tty = number((*fields)[4]);
    if (!tty || *tty == 0)
        return std::nullopt;
    return terminalDevice((unsigned long)*tty);
}

std::optional<std::string> ProcProcessTree::executable(std::int32_t pid) {
    if (pid < 1)
        return std::nullopt;
    if (auto file = ExecutableFile::of(pid))
        return file->path;
    return std::nullopt;
}

std::optional<RunningApplication> LinuxRunningApplications::find(std::int32_t pid) {
    if (pid < 1)
        return std::nullopt;
    auto handle = ProcessHandle::open(pid);
    const auto boot = bootTime();
    if (!handle || !boot)
        return std::nullopt;
    const double ticksPerSecond = double(::sysconf(_SC_CLK_TCK));
    RunningApplication app;
    app.pid = pid;
    // The kernel counts start ticks from boot, so they become seconds before being added to the
    // boot time: at 100 ticks per second, 12345 ticks is 123.45 seconds after boot.
    app.launchDate = fromEpochSeconds(double(*boot) + double(handle->startTicks()) / ticksPerSecond);
    app.executable = handle->executable().path;
    app.startTicks = handle->startTicks();
    app.executableDevice = handle->executable().device;
    app.executableInode = handle->executable().inode;
    return app;
}

bool LinuxRunningApplications::same(const RunningApplication& app) {
    const auto ticks = processStartTicks(app.pid);
    const auto file = ExecutableFile::of(app.pid);
    return ticks && *ticks == app.startTicks && file && file->device == app.executableDevice &&
           file->inode == app.executableInode;
}

bool LinuxRunningApplications::isTerminated(const RunningApplication& app) {
    // A zombie still has its entry until reaped, but it runs no more: it counts as ended.
    const auto fields = statFields(app.pid);
    if (fields && !fields->empty() && ((*fields)[0] == "Z" || (*fields)[0] == "X"))
        return true;
    // Asked of a pidfd of that very process, so a number taken over by another process reads as ended.
    auto handle = ProcessHandle::open(app.pid);
    if (!handle || handle->startTicks() != app.startTicks || handle->executable().device != app.executableDevice ||
        handle->executable().inode != app.executableInode)
        return true;
    // A zero limit makes this a single check that does not block.
    return handle->waitForExit(std::chrono::milliseconds(0));
}

bool LinuxRunningApplications::terminate(const RunningApplication& app) {
    auto handle = ProcessHandle::open(app.pid);
    if (!handle || handle->startTicks() != app.startTicks || handle->executable().device != app.executableDevice ||
        handle->executable().inode != app.executableInode)
        return false;
    // True means that SIGTERM was delivered, not that the application has ended; isTerminated
    // answers that.
    return handle->signal(SIGTERM);
}

bool LinuxRunningApplications::activate(const RunningApplication& app) {
    // The desktop is given only a pid, so the identity has to be confirmed before the call.
    if (!desktop_ || !same(app))
        return false;
    return desktop_->activate(app.pid);
}

} // namespace ambervale::platform
