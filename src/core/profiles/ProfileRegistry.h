#pragma once
// "profiles.json", shared with `pellmoor`: read afresh on every call, changed conservatively
// (every unknown key kept, a ".bak" copy before each write), never written over a file that
// cannot be parsed.

#include "core/common/Json.h"
#include "core/common/Result.h"
#include "core/profiles/ClaudeProfile.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace ambervale::profiles::ProfileRegistry {

// $XDG_CONFIG_HOME/pellmoor (from the Paths table).
std::string directory();
std::string path();

struct State {
    enum class Kind { missing, loaded, corrupt };
    Kind kind = Kind::missing;
    OrderedJson object; // the top-level object when loaded
};

inline constexpr const char* corruptCode = "corrupt";
// "The registry at <path> exists but is not valid JSON. Refusing to overwrite it. Fix it by hand or
// restore <path>.bak."
Error corruptError(const std::string& registryPath);

State readRaw();
bool isCorrupt();
// False only when the file is loaded and its "readProtection" is the JSON boolean false.
bool readProtection();
// The stored accounts in the order of the file; never fails.
std::vector<ClaudeProfile> load();

std::optional<ClaudeProfile> decode(const OrderedJson& entry);
OrderedJson encode(const ClaudeProfile& profile);

// The one way the file is written: a change to the list of entries.
Result<void> modify(const std::function<void(std::vector<OrderedJson>&)>& change);
Result<void> add(const ClaudeProfile& profile);
Result<void> remove(const std::string& name);
Result<void> updateDesktopColor(const std::string& name, const std::optional<std::string>& color);

} // namespace ambervale::profiles::ProfileRegistry
