#pragma once
// JSON string literals written by hand, for the writers that build a document as text (the peer
// envelope, the usage cache) instead of through a JSON value.

#include <string>
#include <string_view>

namespace ambervale {

// What appendJsonString does with bytes that are not valid UTF-8.
enum class InvalidUtf8 {
    keep,   // byte for byte: our own files, read back by our own reader, whose paths are bytes
    repair, // each bad sequence becomes U+FFFD, so any strict reader accepts the document
};

// Appends `text` as a JSON string literal: the quote, the backslash and the control characters
// escaped (the short forms where JSON has them, else \u00XX), everything else ("/" too) as it is.
// Runs of plain bytes are copied whole, so a long path costs little more than its copy.
void appendJsonString(std::string& out, std::string_view text, InvalidUtf8 invalid);

} // namespace ambervale
