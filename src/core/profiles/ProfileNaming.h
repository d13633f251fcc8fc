#pragma once
// How a typed name becomes a profile name, whether a new account may take it, and how it is shown.

#include "core/profiles/ClaudeProfile.h"

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ambervale::profiles::ProfileNaming {

// Reserved profile name → the reason, as shown in validate's message.
const std::map<std::string, std::string>& reserved();

// Lower-case ASCII letters and digits in runs joined by single hyphens; possibly empty.
std::string sanitize(std::string_view text);
// Nothing when acceptable, otherwise the one message for the user.
std::optional<std::string> validate(std::string_view typed, const std::vector<ClaudeProfile>& existing);
// "dev" → "DEV", "client-acme" → "Client Acme".
std::string titleCase(std::string_view name);

} // namespace ambervale::profiles::ProfileNaming
