#pragma once
// The string values of the application's information file (the settings a build carries, such as the
// relay back end's address or the web pages' addresses), read afresh on every call. The shell hands in
// the installed file's; none when the file, the key or a string value is missing.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace ambervale::app {

using InfoValues = std::function<std::optional<std::string>(std::string_view key)>;

} // namespace ambervale::app
