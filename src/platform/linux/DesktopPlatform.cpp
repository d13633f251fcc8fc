#include "platform/DesktopPlatform.h"

namespace ambervale::platform {

namespace {

// Registration follows the Paths table at each call, so a table swapped later (tests) is honoured.
class CurrentDesktopEntries final : public AppRegistration {
public:
    Result<void> registerApp(const std::filesystem::path& bundle) override {
        return DesktopEntries(DesktopEntries::defaultFolder()).registerApp(bundle);
    }
    Result<void> unregisterApp(const std::filesystem::path& bundle) override {
        return DesktopEntries(DesktopEntries::defaultFolder()).unregisterApp(bundle);
    }
};

} // namespace

const DesktopPlatform& DesktopPlatform::system() {
    static LinuxScriptApplets applets(LinuxScriptApplets::defaultRunner());
    static CurrentDesktopEntries registration;
    static LinuxOpener opener;
    static const DesktopPlatform platform{applets, registration, opener};
    return platform;
}

} // namespace ambervale::platform
