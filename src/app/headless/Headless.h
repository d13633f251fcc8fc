#pragma once
// The messaging service alone, without any window: what Veltrane runs with --headless or where no
// display is available (a server, a login over ssh). It works on the configuration in config.json,
// logs to the service's "trell.log", prints each status change to standard error on one line, and
// on SIGTERM, SIGINT or SIGHUP leaves every account (entries and socket removed) and exits with status 0.

#include "core/common/Paths.h"
#include "core/messaging/TrellStatus.h"

#include <string>
#include <vector>

namespace ambervale::app {

// --headless among the arguments, or neither DISPLAY nor WAYLAND_DISPLAY set (an empty value counts
// as unset) unless "--snapshot" and a folder ask for the off-screen renders.
bool wantsHeadless(const std::vector<std::string>& arguments, const Environment& environment);

// "Status: Running", or "Status: Waiting (Waiting for a second account.)": always one line.
std::string statusLine(const messaging::TrellStatus& status);

// Runs until SIGTERM, SIGINT or SIGHUP; returns the exit status.
int runHeadless();

} // namespace ambervale::app
