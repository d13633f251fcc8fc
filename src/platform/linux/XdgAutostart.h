#pragma once
// Launch at login through an XDG autostart entry: a desktop file in $XDG_CONFIG_HOME/autostart that
// session managers start at login. Registering writes the entry, unregistering removes it.

#include "platform/LoginItem.h"

#include <filesystem>
#include <string>

namespace ambervale::platform {

class XdgAutostart final : public LoginItem {
public:
    // `executable` is the absolute path the entry starts; `entryFile` defaults to defaultEntryFile().
    explicit XdgAutostart(std::filesystem::path executable, std::filesystem::path entryFile = defaultEntryFile());

    // "<configHome>/autostart/Veltrane.desktop", from the Paths table at the time of the call.
    static std::filesystem::path defaultEntryFile();

    // True when the entry exists and is not switched off (Hidden=true or X-GNOME-Autostart-enabled=false).
    bool isEnabled() const override;
    Result<void> setEnabled(bool enabled) override;

    // The desktop file that starts `executable`; fails for a relative path or one holding control
    // characters, which the Exec line cannot carry.
    static Result<std::string> entryText(const std::filesystem::path& executable);

private:
    std::filesystem::path executable_;
    std::filesystem::path entryFile_;
};

} // namespace ambervale::platform
