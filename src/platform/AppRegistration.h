#pragma once
// Making an application bundle known to the desktop (what Launch Services' registration tool does):
// on Linux a .desktop entry in the user's applications folder, refreshed when the bundle changes and
// removed with it.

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

// Entries "veltrane-<bundle id or name>.desktop" in `applicationsFolder` (by default
// $XDG_DATA_HOME/applications), with the bundle's first icon image beside them in "icons".
// Each entry records its bundle under "X-Veltrane-Bundle", which is how it is found again.
class DesktopEntries final : public AppRegistration {
public:
    explicit DesktopEntries(std::filesystem::path applicationsFolder);
    static std::filesystem::path defaultFolder();

    Result<void> registerApp(const std::filesystem::path& bundle) override;
    Result<void> unregisterApp(const std::filesystem::path& bundle) override;

    // The entry file a bundle gets.
    std::filesystem::path entryPath(const std::filesystem::path& bundle) const;

private:
    std::filesystem::path folder_;
};

// A value for the Exec key: quoted per the desktop entry rules when it needs quoting ("%" doubled,
// `"`, "`", "$" and "\" escaped inside double quotes), then escaped as a desktop entry string.
std::string desktopExecArgument(const std::string& argument);

} // namespace ambervale::platform
