#pragma once
// What the program asks the operating system about other processes: whether one runs, when it
// started, which executable it runs, its environment, and the namespace its pid belongs to. Core code
// takes a ProcessTable as an argument; the application composes the real one (LinuxProcessTable) and
// tests hand in a fake (tests/support/FakeProcessTable.h) so "this pid runs and started at T" needs no
// real process.
//
// Every operation may be called from any thread at the same time.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace ambervale::platform {

class ProcessTable {
public:
    virtual ~ProcessTable() = default;

    // Whether a process with this pid exists now, also one of another user. Pids below 1 never do.
    virtual bool isAlive(std::int32_t pid) const = 0;

    // When the process started, in clock ticks after boot: what Claude Code writes into an entry's
    // "procStart" here. None when it cannot be learned (no such process).
    virtual std::optional<std::uint64_t> startTicks(std::int32_t pid) const = 0;

    // Whether the process with this pid is the one that started at `ticks`: alive, and, when its start
    // time can be learned, started then. A pid taken over by a new process after the old one ended is
    // not. The answer may be served from what earlier calls learned, so this is cheap to ask often.
    virtual bool isRunning(std::int32_t pid, std::uint64_t ticks) const = 0;

    // A number that moves on whenever a true answer of isRunning may have stopped holding (one of
    // those processes ended, or the table forgot what it knew). A caller that keeps such answers may
    // reuse them while the number stays the same. A table that cannot tell answers a new number on
    // every call.
    virtual std::uint64_t runningGeneration() const = 0;
    // For a caller that waits on endedDescriptor: runningGeneration as far as the table already knows,
    // without looking for processes that ended since. A table that cannot tell answers a new number.
    virtual std::uint64_t knownGeneration() const { return runningGeneration(); }
    // A descriptor that becomes readable whenever a process behind a true answer of isRunning ends, so
    // an event loop can wait on it (edge-triggered) and ask runningGeneration only once it fired; -1
    // when the table has none (then runningGeneration is the only way to learn it).
    virtual int endedDescriptor() const { return -1; }

    // The executable the process runs, without the " (deleted)" the kernel adds once the file is gone.
    // None when it cannot be read (no such process, another user's).
    virtual std::optional<std::filesystem::path> executablePath(std::int32_t pid) const = 0;

    // The environment the process started with. None when it cannot be read (no such process, another
    // user's).
    virtual std::optional<std::map<std::string, std::string>> environment(std::int32_t pid) const = 0;

    // The pids of every process visible to this one, ascending.
    virtual std::vector<std::int32_t> processIDs() const = 0;

    // The "pidDomain" Claude Code writes here: "linux:", the machine id, ":", and this process's pid
    // namespace ("pid:[4026531836]"), so that pids are compared only within one machine and namespace.
    virtual std::string pidDomain() const = 0;
};

} // namespace ambervale::platform
