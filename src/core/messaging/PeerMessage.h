#pragma once
// The peer message format Claude Code sessions speak over their sockets: one JSON object per line whose
// text is wrapped in a cross-session-message element naming the sender. This is the one definition of
// that format, in both directions: `envelope` builds a line, `parse` reads one, `unwrap` takes the
// wrapper apart, and `nextHopChain` extends the hop chain that keeps messages from circling. All are
// pure functions (envelope also draws a random id) and safe on any thread.

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace ambervale::messaging {

// What a received line says.
struct InboundMessage {
    std::optional<std::string> fromSocket; // the sender's socket, from its "uds:" address
    std::string text;                      // the body, wrapper removed
    std::optional<std::string> hopChain;   // the wrapper's "hop-chain" attribute

    bool operator==(const InboundMessage&) const = default;
};

namespace PeerMessage {

// This service's hop id: eight hexadecimal digits, the same in every run and every copy.
inline constexpr std::string_view hopID = "7a3e91c4";
// A chain longer than this has passed too many services (twelve hop ids fill it).
inline constexpr std::size_t maxHopChainLength = 96;

// One line's JSON object, without the line feed. The receiver answers to `fromSocket`; `fromName` is
// the sender it shows. Absent `hopChain` writes no hop-chain attribute; an empty one writes it empty.
// Text that is not valid UTF-8 is repaired (U+FFFD) rather than refused.
std::string envelope(std::string_view fromSocket, std::string_view fromName, std::string_view text,
                     const std::optional<std::string>& hopChain);

// Absent when the line is not JSON, not an object, or its "type" is not "user".
std::optional<InboundMessage> parse(std::string_view line);

struct Unwrapped {
    std::string body;
    std::map<std::string, std::string> attributes;

    bool operator==(const Unwrapped&) const = default;
};
// The body and attributes of a wrapped text; a text without a whole wrapper comes back trimmed of
// white space, with no attributes.
Unwrapped unwrap(std::string_view text);

// The chain to forward with, or absent when the message must be dropped as a loop: the chain already
// holds `hopID`, or is longer than `maxHopChainLength` characters.
std::optional<std::string> nextHopChain(const std::optional<std::string>& chain);

// The escapes of the wrapper, exposed for the tests and for anyone quoting a wrapper value.
std::string escapeAttribute(std::string_view value);
std::string unescapeAttribute(std::string_view value);
std::string escapeBody(std::string_view body);

} // namespace PeerMessage

} // namespace ambervale::messaging
