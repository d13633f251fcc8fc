#pragma once
// Base64 (RFC 4648) written and read strictly: a text decodes only when it is exactly what encoding
// its bytes gives, so there is one text per value. No white space, no missing or extra padding, no
// characters outside the alphabet, no stray bits in the last character. Callers that accept
// surrounding white space trim it first.

#include <optional>
#include <string>
#include <string_view>

namespace ambervale {

enum class Base64Alphabet {
    standard, // "+" and "/", padded with "="
    url,      // "-" and "_" (RFC 4648 section 5), padded with "="
};

std::string base64Encode(std::string_view bytes, Base64Alphabet alphabet = Base64Alphabet::standard);
// The bytes, or nothing when `text` is not the strict encoding of any.
std::optional<std::string> base64Decode(std::string_view text, Base64Alphabet alphabet = Base64Alphabet::standard);

} // namespace ambervale
