#pragma once
// JSON on nlohmann/json. `Json` sorts object keys (std::map); `OrderedJson` keeps the order read,
// for files of other programs whose key order we must not disturb. "/" is never escaped.

#include "core/common/Result.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ambervale {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

// How deep a document read from outside may nest. The parser builds values without recursion, but
// copying, comparing, printing and destroying a value recurse once per level, so a file nested a few
// hundred thousand levels deep would end the program far from where it was read.
inline constexpr std::size_t jsonDepthLimit = 512;

// The bounds of one parse. Depth counts nested arrays and objects (the outermost is level 1); values
// count every array, object, string, number, boolean and null, so a file of a few megabytes cannot
// swell into gigabytes of values.
struct JsonLimits {
    std::size_t maxDepth = jsonDepthLimit;
    std::size_t maxValues = SIZE_MAX;
    // When not empty and the document is an object: only these top-level members are kept (and
    // counted); the others are checked as JSON, within the depth, and dropped as they are read.
    std::vector<std::string> onlyMembers = {};
};

// Error::code values of a parse over its limits.
inline constexpr const char* jsonTooDeepCode = "tooDeep";
inline constexpr const char* jsonTooManyValuesCode = "tooManyValues";

// Parses without throwing and within `limits`; the error is a sentence naming what was wrong. A
// document over a limit is refused whole, never cut short.
Result<Json> parseJson(std::string_view text, JsonLimits limits = {});
Result<OrderedJson> parseOrderedJson(std::string_view text, JsonLimits limits = {});

// The JSON object in a file, keys in file order; none when the file is missing, unreadable, not
// JSON (within the default limits) or not an object.
std::optional<OrderedJson> readOrderedJsonObject(const std::filesystem::path& path);

// Pretty-printed (two spaces, one member per line) with a final line feed. Invalid UTF-8 in strings
// is replaced, never thrown.
std::string dumpPretty(const Json& value);
std::string dumpPretty(const OrderedJson& value);
// One line, no spaces, no final line feed.
std::string dumpCompact(const Json& value);
std::string dumpCompact(const OrderedJson& value);

// Strict member reads: a value of the wrong JSON type is absent. Booleans are only true and false;
// integers only JSON integers (or floating values that are whole and in range).
template <typename J> const J* member(const J& object, std::string_view key) {
    if (!object.is_object())
        return nullptr;
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

template <typename J> std::optional<std::string> stringMember(const J& object, std::string_view key) {
    const J* v = member(object, key);
    if (v && v->is_string())
        return v->template get<std::string>();
    return std::nullopt;
}

template <typename J> std::optional<bool> boolMember(const J& object, std::string_view key) {
    const J* v = member(object, key);
    if (v && v->is_boolean())
        return v->template get<bool>();
    return std::nullopt;
}

// An integral JSON number within [min, max]; a fraction, NaN or an out-of-range value is absent.
std::optional<std::int64_t> integralValue(const Json& value, std::int64_t min = INT64_MIN,
                                          std::int64_t max = INT64_MAX);
std::optional<std::int64_t> integralValue(const OrderedJson& value, std::int64_t min = INT64_MIN,
                                          std::int64_t max = INT64_MAX);

template <typename J> std::optional<double> numberMember(const J& object, std::string_view key) {
    const J* v = member(object, key);
    if (v && v->is_number())
        return v->template get<double>();
    return std::nullopt;
}

// A list of strings; nullopt when the member is absent, not an array, or holds a non-string.
template <typename J> std::optional<std::vector<std::string>> stringListMember(const J& object, std::string_view key) {
    const J* v = member(object, key);
    if (!v || !v->is_array())
        return std::nullopt;
    std::vector<std::string> out;
    for (const auto& e : *v) {
        if (!e.is_string())
            return std::nullopt;
        out.push_back(e.template get<std::string>());
    }
    return out;
}

} // namespace ambervale
