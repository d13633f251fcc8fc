/*
 * Builds the sentences for senders, events and delivered messages; the functions only format their
 * arguments and keep no state. Some results are fragments that start in lower case and can follow
 * a prefix such as the one rejectedFrom adds, others stand alone. Whether a function adds the
 * final full stop differs, so check it before joining two of them. Text framed for a session goes
 * through deliveredText or fromTheUser, and the first of these relies on oneLine and quotableName
 * to keep its header in shape.
 */
#include "core/messaging/Texts.h"

#include <unicode/utf8.h>

namespace ambervale::messaging::texts {

namespace {

// Covers the control characters, tab included, as well as DEL and the Unicode line and paragraph
// separators.
bool breaksTheLine(UChar32 c) {
    return c < 0x20 || c == 0x7F || (c >= 0x80 && c <= 0x9F) || c == 0x2028 || c == 0x2029;
}

std::string quoted(std::string_view text) {
    return "\"" + std::string(text) + "\"";
}

} // namespace

std::string waitingForSocketDir(std::string_view socketDir) {
    return "Waiting for Claude Code to create " + std::string(socketDir) + ".";
}

std::string untestedVersions(std::string_view versions) {
    return "Claude Code " + std::string(versions) + " has not been tested with the trell.";
}

std::string notOnAllowList(std::string_view senderName) {
    return quoted(senderName) + " is not on the trell's allow list. Allow it in the Ambervale menu.";
}

std::string messageTooLarge(std::int64_t limitBytes) {
    return "the message is larger than " + std::to_string(limitBytes) + " bytes.";
}

std::string noLongerOnAllowList(std::string_view partnerName) {
    return quoted(partnerName) + " is no longer on the trell's allow list.";
}

std::string sayWhoItIsFor() {
    return "start the message with " + quoted("@Session name:") + " to say who it is for.";
}

// Takes the form Address::display gives, so the sender sees "Work/api" or just "api", as it was
// addressed.
std::string noLiveSessionNamed(std::string_view addressDisplay) {
    return "no live session named " + quoted(addressDisplay) + " in another account.";
}

std::string addressNotOnAllowList(std::string_view addressDisplay) {
    return quoted(addressDisplay) + " is not on the trell's allow list.";
}

// For "api" in two accounts Router passes "@Work/api:, @Home/api:" as the choices, each ready to
// be used as a prefix.
std::string ambiguousName(std::string_view name, std::string_view choices) {
    return quoted(name) + " is ambiguous. Use one of: " + std::string(choices) + ".";
}

// A sender named a"b in Work with the text "hi" gives [from "a\"b" in Work] hi. Only the header is
// flattened and escaped; the text keeps its line breaks and quotes.
std::string deliveredText(std::string_view senderName, std::string_view senderAccountLabel, std::string_view text) {
    std::string out = "[from \"";
    out += quotableName(senderName);
    out += "\" in ";
    out += oneLine(senderAccountLabel);
    out += "] ";
    out += text;
    return out;
}

// Works on code points, not bytes, because some of the characters to replace take several bytes:
// U+2028 is three bytes and becomes one space. A carriage return followed by a newline becomes two
// spaces.
std::string oneLine(std::string_view text) {
    std::string out;
    // A starting size, not a bound: a single ill-formed byte grows to the three bytes of U+FFFD.
    out.reserve(text.size());
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    const auto length = static_cast<int32_t>(text.size());
    int32_t i = 0;
    while (i < length) {
        const int32_t start = i;
        UChar32 c = 0;
        U8_NEXT(bytes, i, length, c);
        if (c < 0)
            out += "\uFFFD";
        else if (breaksTheLine(c))
            out += ' ';
        else
            out.append(text.substr(static_cast<size_t>(start), static_cast<size_t>(i - start)));
    }
    return out;
}

std::string quotableName(std::string_view text) {
    std::string flat = oneLine(text);
    std::string out;
    out.reserve(flat.size());
    // Going byte by byte is enough here, since in UTF-8 a quote or backslash byte does not occur
    // inside a longer character.
    for (char c : flat) {
        // The backslash is escaped too; otherwise a name ending in one would seem to escape the
        // closing quote of the header.
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    return out;
}

namespace {

// Set up during static initialization, so the event functions that use it must not be called from
// another file's static initializers.
const std::string arrow = " \u2192 ";

std::string byteCount(std::size_t bytes) {
    return std::to_string(bytes) + " bytes";
}

} // namespace

std::string started(std::int64_t pid) {
    return "Ambervale started (pid " + std::to_string(pid) + ").";
}

std::string listeningOn(std::string_view socketPath) {
    return "Listening on " + std::string(socketPath) + ".";
}

std::string joined(std::string_view accountLabel, std::string_view trellName) {
    return "Joined " + std::string(accountLabel) + " as " + quoted(trellName) + ".";
}

std::string left(std::string_view accountLabel) {
    return "Left " + std::string(accountLabel) + ".";
}

std::string pausedForVersions(std::string_view versions) {
    return "Paused: untrusted Claude Code version " + std::string(versions) + ".";
}

std::string versionTrusted(std::string_view version) {
    return "Claude Code " + std::string(version) + " passed the compatibility check and is now trusted.";
}

std::string versionFailedCheck(std::string_view version) {
    return "Claude Code " + std::string(version) + " did not pass the compatibility check.";
}

std::string peerProtocolEntry(std::int64_t protocol) {
    return "peer protocol " + std::to_string(protocol);
}

// Adds the full stop itself, so the reason has to come without one.
std::string dropped(std::string_view reason) {
    return "Dropped " + std::string(reason) + ".";
}

std::string rateLimitReached(std::string_view senderKey) {
    return "rate limit reached for " + std::string(senderKey);
}

std::string claimsAnotherSocket(std::string_view ownerName, std::string_view socketPath, std::int64_t pid) {
    return "Dropped a message that claims the socket of " + quoted(ownerName) + " (" + std::string(socketPath) +
           ") but comes from another process (pid " + std::to_string(pid) + ").";
}

// Adds no full stop, because reasons such as notOnAllowList's bring their own.
std::string rejectedFrom(std::string_view senderName, std::string_view reason) {
    return "From " + std::string(senderName) + ": " + std::string(reason);
}

// Reads like: api (Work) → web (Home), 12 bytes. The count is the caller's; nothing is measured
// here.
std::string forwardedEvent(std::string_view senderName, std::string_view senderLabel, std::string_view destinationName,
                           std::string_view destinationLabel, std::size_t bytes) {
    return std::string(senderName) + " (" + std::string(senderLabel) + ")" + arrow + std::string(destinationName) +
           " (" + std::string(destinationLabel) + "), " + byteCount(bytes);
}

std::string receivedEvent(std::string_view senderName, std::string_view senderLabel, std::size_t bytes) {
    return std::string(senderName) + " (" + std::string(senderLabel) + ")" + arrow + "you, " + byteCount(bytes);
}

std::string sentEvent(std::string_view targetName, std::string_view targetLabel, std::size_t bytes) {
    return "You" + arrow + std::string(targetName) + " (" + std::string(targetLabel) + "), " + byteCount(bytes);
}

// Starts in lower case to follow a prefix; userCouldNotReach is the same sentence with a capital,
// to stand alone.
std::string couldNotReach(std::string_view destinationName, std::string_view error) {
    return "could not reach " + quoted(destinationName) + ": " + std::string(error);
}

std::string connectionRefused(std::int64_t pid, std::string_view why) {
    return "Refused a connection from pid " + std::to_string(pid) + ": " + std::string(why) + ".";
}

std::string connectionClosed(std::int64_t pid, std::string_view why) {
    return "Closed a connection from pid " + std::to_string(pid) + ": " + std::string(why) + ".";
}

// The blank line sets the hint apart from the user's text, which is passed on unchanged. The hint
// pairs with Router::noteUserMessage: while that memory lasts, a reply without a prefix is routed
// to the user.
std::string fromTheUser(std::string_view text, std::string_view trellName) {
    return "[from the user, via Ambervale] " + std::string(text) + "\n\n(To answer, send your reply to " +
           quoted(trellName) + ".)";
}

std::string userCouldNotReach(std::string_view targetName, std::string_view error) {
    return "Could not reach " + quoted(targetName) + ": " + std::string(error);
}

} // namespace ambervale::messaging::texts
