#pragma once
// Expected failures travel as values: an Error carries one sentence for the user.

#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <variant>

namespace ambervale {

struct Error {
    std::string message; // the sentence shown to the user
    std::string code;    // which error it is, for callers that branch on it ("inUse", "corrupt", …)

    Error() = default;
    explicit Error(std::string text, std::string kind = {}) : message(std::move(text)), code(std::move(kind)) {}
    const std::string& what() const { return message; }
    bool operator==(const Error&) const = default;
};

// A value or an Error. Reading value() of a failed result is a programming error and throws.
template <typename T> class [[nodiscard]] Result {
public:
    Result(T value) : state_(std::move(value)) {}
    Result(Error error) : state_(std::move(error)) {}

    bool ok() const { return std::holds_alternative<T>(state_); }
    explicit operator bool() const { return ok(); }

    T& value() & { return checked(); }
    const T& value() const& { return const_cast<Result*>(this)->checked(); }
    T&& value() && { return std::move(checked()); }
    T* operator->() { return &checked(); }
    const T* operator->() const { return &const_cast<Result*>(this)->checked(); }
    T& operator*() { return checked(); }
    const T& operator*() const { return const_cast<Result*>(this)->checked(); }

    const Error& error() const { return std::get<Error>(state_); }
    T valueOr(T fallback) const { return ok() ? std::get<T>(state_) : std::move(fallback); }

private:
    T& checked() {
        if (!ok())
            throw std::logic_error("Result::value() on an error: " + std::get<Error>(state_).message);
        return std::get<T>(state_);
    }
    std::variant<T, Error> state_;
};

template <> class [[nodiscard]] Result<void> {
public:
    Result() = default;
    Result(Error error) : error_(std::move(error)) {}

    bool ok() const { return !error_.has_value(); }
    explicit operator bool() const { return ok(); }
    const Error& error() const { return *error_; }

private:
    std::optional<Error> error_;
};

inline Result<void> success() {
    return {};
}

} // namespace ambervale
