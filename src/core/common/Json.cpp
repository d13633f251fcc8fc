#include "core/common/Json.h"

#include "core/common/FileIO.h"

#include <cmath>

namespace ambervale {

namespace {

template <typename J> Result<J> parseAs(std::string_view text) {
    try {
        return J::parse(text.begin(), text.end());
    } catch (const nlohmann::json::exception& e) {
        return Error(std::string("Not valid JSON: ") + e.what());
    }
}

template <typename J> std::string dumpWith(const J& value, int indent) {
    return value.dump(indent, ' ', false, nlohmann::json::error_handler_t::replace);
}

template <typename J> std::optional<std::int64_t> integral(const J& value, std::int64_t min, std::int64_t max) {
    std::int64_t result = 0;
    if (value.is_number_integer()) {
        if (value.is_number_unsigned()) {
            auto u = value.template get<std::uint64_t>();
            if (u > static_cast<std::uint64_t>(INT64_MAX))
                return std::nullopt;
            result = static_cast<std::int64_t>(u);
        } else {
            result = value.template get<std::int64_t>();
        }
    } else if (value.is_number_float()) {
        double d = value.template get<double>();
        if (!std::isfinite(d) || std::trunc(d) != d || d < -9.2e18 || d > 9.2e18)
            return std::nullopt;
        result = static_cast<std::int64_t>(d);
    } else {
        return std::nullopt;
    }
    if (result < min || result > max)
        return std::nullopt;
    return result;
}

} // namespace

Result<Json> parseJson(std::string_view text) {
    return parseAs<Json>(text);
}
Result<OrderedJson> parseOrderedJson(std::string_view text) {
    return parseAs<OrderedJson>(text);
}

std::optional<OrderedJson> readOrderedJsonObject(const std::filesystem::path& path) {
    auto text = readFile(path);
    if (!text)
        return std::nullopt;
    auto parsed = parseOrderedJson(*text);
    if (!parsed || !parsed->is_object())
        return std::nullopt;
    return std::move(*parsed);
}

std::string dumpPretty(const Json& value) {
    return dumpWith(value, 2) + "\n";
}
std::string dumpPretty(const OrderedJson& value) {
    return dumpWith(value, 2) + "\n";
}
std::string dumpCompact(const Json& value) {
    return dumpWith(value, -1);
}
std::string dumpCompact(const OrderedJson& value) {
    return dumpWith(value, -1);
}

std::optional<std::int64_t> integralValue(const Json& value, std::int64_t min, std::int64_t max) {
    return integral(value, min, max);
}
std::optional<std::int64_t> integralValue(const OrderedJson& value, std::int64_t min, std::int64_t max) {
    return integral(value, min, max);
}

} // namespace ambervale
