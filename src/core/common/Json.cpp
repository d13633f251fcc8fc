/*
 * Parses JSON text under limits on depth, value count and kept top-level members, prints values,
 * and reads whole numbers out of them. Both public parsers go through parseAs, where nlohmann's
 * SAX parser calls a LimitedBuilder as it meets each token; a handler that returns false ends the
 * parse. The builder fills root_ in place as the text is read, and parseAs hands it out only once
 * the whole text has passed.
 */
#include "core/common/Json.h"

#include "core/common/FileIO.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <utility>
#include <vector>

namespace ambervale {

namespace {

// Builds the value as nlohmann's own DOM reader does (one pointer per open container, no
// recursion), and stops the parse at the first container past the depth limit or the first value
// past the count limit.
template <typename J> class LimitedBuilder {
public:
    explicit LimitedBuilder(JsonLimits limits) : limits_(limits) {}

    bool null() { return add(nullptr); }
    bool boolean(bool v) { return add(v); }
    bool number_integer(typename J::number_integer_t v) { return add(v); }
    bool number_unsigned(typename J::number_unsigned_t v) { return add(v); }
    bool number_float(typename J::number_float_t v, const typename J::string_t&) { return add(v); }
    bool string(typename J::string_t& v) { return add(std::move(v)); }
    bool binary(typename J::binary_t&) { return false; } // never in JSON text
    bool start_object(std::size_t) { return open(J::value_t::object); }
    bool key(typename J::string_t& k) {
        // Keys inside a dropped member arrive while the top of stack_ is still the outer object;
        // without this return, a nested key that matches onlyMembers would be added to that
        // object.
        if (skipped_ > 0)
            return true;
        if (stack_.size() == 1 && !limits_.onlyMembers.empty() &&
            std::find(limits_.onlyMembers.begin(), limits_.onlyMembers.end(), k) == limits_.onlyMembers.end()) {
            skipNext_ = true;
            return true;
        }
        // A duplicate key finds its existing slot, so the later value replaces the earlier one:
        // {"a":1,"a":2} gives a = 2, though both values are counted.
        pending_ = &(*stack_.back())[std::move(k)];
        return true;
    }
    bool end_object() { return close(); }
    bool start_array(std::size_t) { return open(J::value_t::array); }
    bool end_array() { return close(); }
    bool parse_error(std::size_t, const std::string&, const nlohmann::json::exception& e) {
        error_ = Error(std::string("Not valid JSON: ") + e.what());
        return false;
    }

    J take() { return std::move(root_); }
    const std::optional<Error>& error() const { return error_; }

private:
    bool counted() {
        if (++values_ <= limits_.maxValues)
            return true;
        error_ = Error("Not valid JSON: it holds more than " + std::to_string(limits_.maxValues) + " values.",
                       jsonTooManyValuesCode);
        return false;
    }
    template <typename V> J* place(V&& v) {
        if (stack_.empty()) {
            root_ = J(std::forward<V>(v));
            return &root_;
        }
        J& parent = *stack_.back();
        if (parent.is_array()) {
            parent.emplace_back(std::forward<V>(v));
            return &parent.back();
        }
        *pending_ = J(std::forward<V>(v));
        return pending_;
    }
    template <typename V> bool add(V&& v) {
        if (skipNext_ || skipped_ > 0) {
            skipNext_ = false;
            return true;
        }
        if (!counted())
            return false;
        place(std::forward<V>(v));
        return true;
    }
    bool open(typename J::value_t type) {
        // Tested before the container is built, and dropped containers count as well. With
        // maxDepth 2, the second bracket of [[1]] sees one open container and passes; a third
        // would see two and be refused.
        if (stack_.size() + skipped_ >= limits_.maxDepth) {
            error_ = Error("Not valid JSON: it nests deeper than " + std::to_string(limits_.maxDepth) + " levels.",
                           jsonTooDeepCode);
            return false;
        }
        if (skipNext_ || skipped_ > 0) {
            skipNext_ = false;
            ++skipped_;
            return true;
        }
        if (!counted())
            return false;
        stack_.push_back(place(type));
        return true;
    }
    bool close() {
        // Dropped containers were never pushed on stack_, so their ends are counted down first;
        // popping here instead would close the outer object too early.
        if (skipped_ > 0) {
            --skipped_;
            return true;
        }
        stack_.pop_back();
        return true;
    }

    JsonLimits limits_;
    J root_;
    // The open containers, outermost first, as pointers into root_. They stay valid because only
    // the innermost one grows, so the elements an append may move are never open themselves.
    std::vector<J*> stack_;
    J* pending_ = nullptr;
    std::size_t values_ = 0;
    std::size_t skipped_ = 0; // open containers of a member that is not kept
    bool skipNext_ = false;   // the next value belongs to a member that is not kept
    std::optional<Error> error_;
};

template <typename J> Result<J> parseAs(std::string_view text, JsonLimits limits) {
    LimitedBuilder<J> builder(limits);
    bool parsed = false;
    try {
        parsed = J::sax_parse(text.begin(), text.end(), &builder);
    } catch (const nlohmann::json::exception& e) {
        return Error(std::string("Not valid JSON: ") + e.what());
    }
    // A broken limit and a syntax error each leave their own message in the builder; the plain
    // text covers a parse that stopped without one.
    if (!parsed || builder.error())
        return builder.error() ? *builder.error() : Error("Not valid JSON.");
    return builder.take();
}

template <typename J> std::string dumpWith(const J& value, int indent) {
    return value.dump(indent, ' ', false, nlohmann::json::error_handler_t::replace);
}

template <typename J> std::optional<std::int64_t> integral(const J& value, std::int64_t min, std::int64_t max) {
    std::int64_t result = 0;
    if (value.is_number_integer()) {
        // is_number_integer is also true for unsigned values, so these are sorted out first: one
        // above INT64_MAX would turn negative in the cast.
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
        // Whole floating values count as integers: 1e3 gives 1000, 2.5 gives nothing. The bounds
        // lie just inside the 64-bit range (about 9.22e18 either way), because casting a double
        // outside it is undefined.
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

Result<Json> parseJson(std::string_view text, JsonLimits limits) {
    return parseAs<Json>(text, limits);
}
Result<OrderedJson> parseOrderedJson(std::string_view text, JsonLimits limits) {
    return parseAs<OrderedJson>(text, limits);
}

// The reason for a failure is dropped here, so a caller that must tell a missing file from a
// broken one cannot learn it from this result.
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
