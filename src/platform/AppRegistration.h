#pragma once
// Making an application bundle known to the desktop (what Launch Services' registration tool does):
// on Linux a .desktop entry in the user's applications folder, refreshed when the bundle changes and
// removed with it (platform/linux/DesktopEntries.h).

#include "core/common/Result.h"

#include <filesystem>
#include <string>

namespace ambervale::platform {

class AppRegistration {
public:
    virtual ~AppRegistration() = default;
    // Creates or refreshes the bundle's entry (its name, executable and icon as they are now).
    virtual Result<void> registerApp(const std::filesystem::path& bundle) = 0;
    // Removes every entry this layer made for the bundle; none is not an error.
    virtual Result<void> unregisterApp(const std::filesystem::path& bundle) = 0;
};

} // namespace ambervale::platform
