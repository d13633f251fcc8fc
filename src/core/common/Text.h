#pragma once
// Unicode-aware text helpers (ICU). Strings are UTF-8 throughout the program.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ambervale {

bool isValidUTF8(std::string_view bytes);
// Invalid sequences become U+FFFD; valid text is returned unchanged.
std::string repairUTF8(std::string_view bytes);

// User-perceived characters (extended grapheme clusters).
std::vector<std::string> graphemes(std::string_view text);
size_t graphemeCount(std::string_view text);
// At most `count` user-perceived characters from the start.
std::string prefixGraphemes(std::string_view text, size_t count);
// The text when it has at most `count` user-perceived characters; otherwise its start and its end,
// `count` characters in all with the "…" between them.
std::string middleCut(std::string_view text, size_t count);
// Whether a character (one grapheme) is a number: its first code point has a numeric value in
// Unicode, so "7", "²", "½" and the digits of every script count.
bool isNumber(std::string_view character);

// White space and line breaks (Unicode) removed from both ends.
std::string trimWhitespace(std::string_view text);
// Only spaces and tabs removed from both ends.
std::string trimSpacesAndTabs(std::string_view text);
// Without ASCII white space (spaces, tabs, line breaks, vertical tabs, form feeds) at the end / at the start.
std::string trimEnd(std::string_view text);
std::string trimStart(std::string_view text);

std::string toLower(std::string_view text); // Unicode lower case
std::string toUpper(std::string_view text); // Unicode upper case
std::string toLowerASCII(std::string_view text);

// Case-insensitive comparison without regard to case (Unicode case folding).
bool equalsIgnoringCase(std::string_view a, std::string_view b);
// Localized, case-insensitive order (ICU collator, secondary strength): <0, 0, >0.
int localizedCaseInsensitiveCompare(std::string_view a, std::string_view b);
// A byte string whose plain order is localizedCaseInsensitiveCompare's order: compute it once per
// item to sort many items cheaply.
std::string localizedCaseInsensitiveKey(std::string_view text);
// Whether `search` occurs in `text` compared as localizedCaseInsensitiveCompare compares (case
// ignored, accents and canonically equivalent forms respected, the default locale's rules). An
// empty search is found in every text.
bool localizedCaseInsensitiveContains(std::string_view text, std::string_view search);

bool startsWith(std::string_view text, std::string_view prefix);
bool endsWith(std::string_view text, std::string_view suffix);
std::vector<std::string> splitLines(std::string_view text); // on "\n"; a final "\n" gives no empty tail
// Every occurrence of `from` (left to right, not overlapping) replaced by `to`, in linear time.
std::string replaceAll(std::string_view text, std::string_view from, std::string_view to);

// Wrapped in single quotes, each single quote inside written as '\'' : one literal word for sh,
// bash and zsh, whatever it holds.
std::string quotedForShell(std::string_view value);
// The value of a text of decimal digits only (no sign, no space), or none when it is not one or does
// not fit 64 bits.
std::optional<std::uint64_t> parseDecimal(std::string_view text);

// The items (strings or string views) in order with `separator` between each two.
template <typename Items> std::string join(const Items& items, std::string_view separator) {
    std::string out;
    bool first = true;
    for (const auto& item : items) {
        if (!first)
            out += separator;
        out += item;
        first = false;
    }
    return out;
}

} // namespace ambervale
