/*
 * Composes the three services from its own members, and builds a fresh DesktopEntries for each
 * registration call, so the folder is looked up then and not kept from construction.
 */
#include "platform/linux/LinuxDesktopPlatform.h"

namespace ambervale::platform {

LinuxDesktopPlatform::LinuxDesktopPlatform()
    : applets_(LinuxScriptApplets::defaultRunner()), services_{applets_, registration_, opener_} {}

Result<void> LinuxDesktopPlatform::CurrentDesktopEntries::registerApp(const std::filesystem::path& bundle) {
    return DesktopEntries(DesktopEntries::defaultFolder()).registerApp(bundle);
}

Result<void> LinuxDesktopPlatform::CurrentDesktopEntries::unregisterApp(const std::filesystem::path& bundle) {
    return DesktopEntries(DesktopEntries::defaultFolder()).unregisterApp(bundle);
}

} // namespace ambervale::platform
