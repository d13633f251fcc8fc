#pragma once
// The relay's error: every relay failure a user may see is one of these cases, each with its
// sentence. Error::code is the case name, so callers branch on it without matching texts.

#include "core/common/Result.h"

#include <optional>
#include <string>
#include <string_view>

namespace ambervale::relay::RelayError {

inline constexpr const char* httpCode = "http";
inline constexpr const char* refusedCode = "refused";
inline constexpr const char* notConfiguredCode = "notConfigured";
inline constexpr const char* badKeyCode = "badKey";
inline constexpr const char* cryptoCode = "crypto";
inline constexpr const char* badResponseCode = "badResponse";
inline constexpr const char* expiredCode = "expired";
inline constexpr const char* notFoundCode = "notFound";
inline constexpr const char* wrongCodeCode = "wrongCode";
// The relay could not be reached or its address formed (no answer at all); the message says why.
inline constexpr const char* transportCode = "transport";

// "The relay answered <status>: <text>". Status 0 is an answer that was no HTTP answer.
Error http(int status, std::string_view text);
// A refusal whose sentence is the caller's own.
inline Error refused(std::string text) {
    return Error(std::move(text), refusedCode);
}
inline Error notConfigured() {
    return Error("The relay isn't set up in this build of Ambervale.", notConfiguredCode);
}
inline Error badKey() {
    return Error("A key from the other Mac couldn't be read.", badKeyCode);
}
inline Error crypto() {
    return Error("Encryption failed.", cryptoCode);
}
inline Error badResponse() {
    return Error("The relay sent something unexpected.", badResponseCode);
}
inline Error expired() {
    return Error("This invite has expired or was already used.", expiredCode);
}
inline Error notFound() {
    return Error("Not found on the relay.", notFoundCode);
}
inline Error wrongCode() {
    return Error("That's not the code on the other Mac.", wrongCodeCode);
}

// The status an `http` error carries; none for every other error.
std::optional<int> httpStatus(const Error& error);

} // namespace ambervale::relay::RelayError
