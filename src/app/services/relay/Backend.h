#pragma once
// Where the relay back end lives and the public client key to reach it. Each setting comes from
// the environment when set there (and not empty), otherwise from the application's information
// file (`information`). Nothing is cached: every call reads both afresh.

#include "app/model/InfoValues.h"

#include <optional>
#include <string>

namespace ambervale::app::Backend {

inline constexpr const char* urlKey = "SupabaseURL";
inline constexpr const char* urlVariable = "VELTRANE_SUPABASE_URL";
inline constexpr const char* keyKey = "SupabaseAnonKey";
inline constexpr const char* keyVariable = "VELTRANE_SUPABASE_ANON_KEY";

// The environment variable `env` when it is set to a non-empty value, else the non-empty string
// value of `infoKey` in the information file, else none.
std::optional<std::string> value(const InfoValues& information, const std::string& infoKey, const std::string& env);

// The base address is present and parses as a URL, and the key is present.
bool hasRelay(const InfoValues& information);

} // namespace ambervale::app::Backend
