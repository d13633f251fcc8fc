#pragma once
// The switches of the session notifications, read from the user defaults on every call. Each is
// on unless its key holds the boolean false (absent, or a value of another type, counts as on).

#include "core/common/Defaults.h"

#include <set>
#include <string>

namespace ambervale::app::NotifyPrefs {

inline constexpr const char* enabledKey = "notify.enabled";
inline constexpr const char* finishedKey = "notify.finished";
inline constexpr const char* waitingKey = "notify.waiting";
inline constexpr const char* skipFrontKey = "notify.skipFront";
inline constexpr const char* mutedKey = "notify.muted";

bool enabled(const Defaults& defaults);
bool finished(const Defaults& defaults);
bool waiting(const Defaults& defaults);
bool skipFront(const Defaults& defaults);
// The muted account ids ("(default)" or a profile name); none when the key is missing.
std::set<std::string> muted(const Defaults& defaults);

} // namespace ambervale::app::NotifyPrefs
