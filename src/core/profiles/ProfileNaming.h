#pragma once
// How a typed name becomes a profile name, whether a new account may take it, and how it is shown.

#include "core/profiles/ClaudeProfile.h"

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ambervale::profiles::ProfileNaming {

// Reserved profile name → the reason, as shown in validate's message.
const std::map<std::string, std::string>& reserved();

// The longest profile name. Every file an account gets is named after it, and the longest of those
// names (a launcher "Claude <Name>.app" being rebuilt beside itself, ".Claude <Name>.app.new-<uuid>")
// adds 53 characters to it; a file name holds at most 255 bytes on the file systems we run on.
inline constexpr std::size_t maxNameLength = 200;

// Lower-case ASCII letters and digits in runs joined by single hyphens; possibly empty.
std::string sanitize(std::string_view text);
// Nothing when acceptable, otherwise the one message for the user.
std::optional<std::string> validate(std::string_view typed, const std::vector<ClaudeProfile>& existing);
// "dev" → "DEV", "client-acme" → "Client Acme".
std::string titleCase(std::string_view name);

} // namespace ambervale::profiles::ProfileNaming
