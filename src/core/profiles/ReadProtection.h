#pragma once
// Keeps Claude Code sessions of one account out of the other accounts' folders: every stored
// account's "settings.json" holds one read-deny rule per folder of every other stored account. The
// rules the program put there are recorded under "pellmoorManagedDeny" (shared with `pellmoor`), so
// they can be replaced or taken out exactly, leaving every rule the user wrote alone.

#include "core/common/Json.h"
#include "core/profiles/ClaudeProfile.h"

#include <optional>
#include <string>
#include <vector>

namespace ambervale::profiles::ReadProtection {

inline constexpr const char* recordKey = "pellmoorManagedDeny";

// Brings every stored account's settings file in line with the accounts (protection on) or takes
// the program's rules out of them (off). Returns one note per account left alone or not written.
std::vector<std::string> resync(const std::vector<ClaudeProfile>& accounts, bool enabled);

// Takes the program's recorded rules (and the record) out of one account's settings file. Silent.
void strip(const ClaudeProfile& account);

// "Read(//<folder>/**)" for each folder of every other stored account (the default account is never
// listed), without duplicates, sorted.
std::vector<std::string> managedRules(const ClaudeProfile& account, const std::vector<ClaudeProfile>& all);

// False when the folder's "settings.json" is a symbolic link that leads out of the folder.
bool safeToWrite(const std::string& configDir);

// The file's object; an empty object for an absent or blank file; none when the text is not a JSON
// object, or when the file exists but cannot be read (its contents must not be replaced).
std::optional<OrderedJson> readSettings(const std::string& path);

} // namespace ambervale::profiles::ReadProtection
