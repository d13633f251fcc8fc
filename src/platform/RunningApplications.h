#pragma once
// This user's running programs as the application core sees them: found by pid with their launch
// time, asked to quit, watched until they have, and brought forward. A found application carries
// the identity it was found with (start time and executable file), and every later step checks
// that identity first, so a pid number that a new process took over is never signalled or
// activated.

#include "core/common/Time.h"

#include <cstdint>
#include <optional>
#include <string>

namespace ambervale::platform {

struct RunningApplication {
    std::int32_t pid = 0;
    TimePoint launchDate;   // when the process started
    std::string executable; // the file it runs, as the system reports it
    // What identifies the process beyond its number; opaque to callers.
    unsigned long long startTicks = 0;
    unsigned long long executableDevice = 0;
    unsigned long long executableInode = 0;
    bool operator==(const RunningApplication&) const = default;
};

class RunningApplications {
public:
    virtual ~RunningApplications() = default;

    // A process of this user with that pid; none for a pid that is gone or another user's.
    virtual std::optional<RunningApplication> find(std::int32_t pid) = 0;
    // Whether the process found earlier has ended (its pid is gone or now names another process).
    virtual bool isTerminated(const RunningApplication& application) = 0;
    // A normal quit request (SIGTERM) to that same process; false when it has ended or changed.
    virtual bool terminate(const RunningApplication& application) = 0;
    // Brings that same process's window forward; false when it has ended, changed or has no window.
    virtual bool activate(const RunningApplication& application) = 0;
};

} // namespace ambervale::platform
