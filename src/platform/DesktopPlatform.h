#pragma once
// The platform services the account operations use around Claude for Mac, handed to them as one
// argument so tests can swap any of them (for example to record what `open` would do). The program
// composes the Linux ones (platform/linux/LinuxDesktopPlatform.h) and passes them down.

#include "platform/AppRegistration.h"
#include "platform/Opener.h"
#include "platform/ScriptApplets.h"

namespace ambervale::platform {

struct DesktopPlatform {
    ScriptApplets& applets;        // compiling and reading launcher applets
    AppRegistration& registration; // making bundles known to the desktop
    Opener& opener;                // opening bundles and Terminal scripts
};

} // namespace ambervale::platform
