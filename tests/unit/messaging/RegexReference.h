#pragma once
// The message formats are defined by regular expressions; the code reads them with linear scanners.
// These run the defining expressions through ICU's engine so tests can hold the scanners to them.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ambervale::messaging::testing {

// The capture groups of the first match of `pattern` in `text` ("." matches line breaks), or absent.
std::optional<std::vector<std::string>> firstMatch(std::string_view pattern, std::string_view text);

inline constexpr std::string_view wrapperPattern =
    R"(^\s*<cross-session-message([^>]*)>\n?(.*?)\n?</cross-session-message>\s*$)";
inline constexpr std::string_view addressPattern = R"(^\s*@([^:\n]+):[ \t]*\n?(.*)$)";
inline constexpr std::string_view attributePattern = R"~(([A-Za-z-]+)="([^"]*)")~";

// The address an "@target:" group names: split at the first "/" when both sides are non-empty.
std::pair<std::optional<std::string>, std::string> addressOfGroup(std::string_view group);

// Every match of `pattern`, each as its capture groups.
std::vector<std::vector<std::string>> allMatches(std::string_view pattern, std::string_view text);

} // namespace ambervale::messaging::testing
