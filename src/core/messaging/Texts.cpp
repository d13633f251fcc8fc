#include "core/messaging/Texts.h"

#include <unicode/utf8.h>

namespace ambervale::messaging::texts {

namespace {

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

std::string noLiveSessionNamed(std::string_view addressDisplay) {
    return "no live session named " + quoted(addressDisplay) + " in another account.";
}

std::string addressNotOnAllowList(std::string_view addressDisplay) {
    return quoted(addressDisplay) + " is not on the trell's allow list.";
}

std::string ambiguousName(std::string_view name, std::string_view choices) {
    return quoted(name) + " is ambiguous. Use one of: " + std::string(choices) + ".";
}

std::string deliveredText(std::string_view senderName, std::string_view senderAccountLabel, std::string_view text) {
    std::string out = "[from \"";
    out += quotableName(senderName);
    out += "\" in ";
    out += oneLine(senderAccountLabel);
    out += "] ";
    out += text;
    return out;
}

std::string oneLine(std::string_view text) {
    std::string out;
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
    for (char c : flat) {
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    return out;
}

} // namespace ambervale::messaging::texts
