#pragma once
// Starts a program that must outlive this one: the update installer, and the application it
// relaunches. Under a systemd user manager each program gets a transient unit of its own (a unit's
// end stops its processes, so the relaunched application must not share the installer's); without
// one it is started in a new session.

#include "core/common/Paths.h"
#include "core/common/Result.h"

#include <string>
#include <vector>

namespace ambervale::platform {

class DetachedLauncher {
public:
    virtual ~DetachedLauncher() = default;

    // Starts `argv` (an absolute executable and its arguments) under the name `unit` (letters,
    // digits, ".", "_" and "-"), with `variables` set on top of what such programs get by default.
    // Returns once the program has been handed over; fails with the launcher's own output.
    virtual Result<void> start(const std::string& unit, const std::vector<std::string>& argv,
                               const Environment& variables) = 0;
    // The same start as one bash command line, for a script that launches later; every argument is
    // one quoted word.
    virtual std::string shellCommand(const std::string& unit, const std::vector<std::string>& argv,
                                     const Environment& variables) const = 0;
};

} // namespace ambervale::platform
