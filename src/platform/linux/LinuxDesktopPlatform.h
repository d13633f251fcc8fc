#pragma once
// The Linux desktop services, composed: applets built with the runner installed beside this program,
// entries in the applications folder of the Paths table in force at each call, and `open` detaching.
// The program makes one and hands `services()` to the account operations.

#include "platform/DesktopPlatform.h"
#include "platform/linux/DesktopEntries.h"
#include "platform/linux/LinuxOpener.h"
#include "platform/linux/LinuxScriptApplets.h"

namespace ambervale::platform {

class LinuxDesktopPlatform {
public:
    LinuxDesktopPlatform();
    LinuxDesktopPlatform(const LinuxDesktopPlatform&) = delete;
    LinuxDesktopPlatform& operator=(const LinuxDesktopPlatform&) = delete;

    const DesktopPlatform& services() const { return services_; }

private:
    // Registration follows the Paths table at each call, so a table swapped later (tests) is honoured.
    class CurrentDesktopEntries final : public AppRegistration {
    public:
        Result<void> registerApp(const std::filesystem::path& bundle) override;
        Result<void> unregisterApp(const std::filesystem::path& bundle) override;
    };

    LinuxScriptApplets applets_;
    CurrentDesktopEntries registration_;
    LinuxOpener opener_;
    DesktopPlatform services_;
};

} // namespace ambervale::platform
