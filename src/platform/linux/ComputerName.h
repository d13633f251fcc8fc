#pragma once
// The computer's name as the user knows it, for texts that name this computer to another one.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace ambervale::platform {

// The PRETTY_HOSTNAME of a machine-info file's text (shell-style KEY=VALUE lines, the value plain,
// in double quotes with backslash escapes, or in single quotes); none when absent or empty.
std::optional<std::string> prettyHostname(std::string_view machineInfo);

// PRETTY_HOSTNAME from `machineInfo`, else the host name, else "This Mac".
std::string computerName(const std::filesystem::path& machineInfo = "/etc/machine-info");

} // namespace ambervale::platform
