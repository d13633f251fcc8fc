#pragma once
// The desktop's own notification settings, where the desktop is one whose settings program we know:
// GNOME's Settings and KDE's System Settings. Elsewhere there is none, and the program offers none.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ambervale::platform {

// The command that opens the notification settings (its program found on `searchPath`) for the
// desktop named by `currentDesktop` (XDG_CURRENT_DESKTOP: names separated by ":"); none when the
// desktop or its program is unknown here.
std::optional<std::vector<std::string>> notificationSettingsCommand(std::string_view currentDesktop,
                                                                    const std::string& searchPath);

} // namespace ambervale::platform
