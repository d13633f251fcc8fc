#include "core/messaging/PeerMessage.h"

#include "core/common/Json.h"
#include "core/common/JsonString.h"
#include "core/common/Text.h"
#include "core/common/Uuid.h"
#include "core/messaging/TextScan.h"

#include <array>
#include <simdjson.h>

namespace ambervale::messaging::PeerMessage {

namespace {

constexpr std::string_view openTag = "<cross-session-message";
constexpr std::string_view closeTag = "</cross-session-message>";
constexpr std::string_view closeTagStart = "</cross-session-message";
constexpr std::string_view addressScheme = "uds:";

bool isNameCharacter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

void appendAttribute(std::string& out, std::string_view name, std::string_view value) {
    out += ' ';
    out += name;
    out += "=\"";
    out += escapeAttribute(value);
    out += '"';
}

// Every name="value" in the attribute text of an opening tag: a name of ASCII letters and hyphens, then
// =", anything but a double quote, and ". Later attributes of the same name win.
std::map<std::string, std::string> attributesOf(std::string_view text) {
    std::map<std::string, std::string> out;
    std::size_t i = 0;
    while (i < text.size()) {
        if (!isNameCharacter(text[i])) {
            ++i;
            continue;
        }
        std::size_t nameEnd = i;
        while (nameEnd < text.size() && isNameCharacter(text[nameEnd]))
            ++nameEnd;
        // Every shorter name starting inside this run is followed by a name character, not "=", so the
        // whole run either is the attribute's name or no attribute starts in it.
        if (nameEnd + 1 < text.size() && text[nameEnd] == '=' && text[nameEnd + 1] == '"') {
            const std::size_t valueStart = nameEnd + 2;
            const std::size_t valueEnd = text.find('"', valueStart);
            if (valueEnd == std::string_view::npos)
                break;
            out[std::string(text.substr(i, nameEnd - i))] =
                unescapeAttribute(text.substr(valueStart, valueEnd - valueStart));
            i = valueEnd + 1;
        } else {
            i = nameEnd;
        }
    }
    return out;
}

std::string joinTexts(const simdjson::dom::array& parts) {
    std::vector<std::string_view> texts;
    for (simdjson::dom::element part : parts) {
        std::string_view text;
        if (part.is_object() && !part["text"].get_string().get(text))
            texts.push_back(text);
    }
    return join(texts, "\n");
}

// "message"."content" as text: a string, or the "text" strings of an array joined by line feeds.
std::string contentOf(const simdjson::dom::object& line) {
    simdjson::dom::object message;
    if (line["message"].get_object().get(message))
        return {};
    simdjson::dom::element content;
    if (message["content"].get(content))
        return {};
    std::string_view text;
    if (!content.get_string().get(text))
        return std::string(text);
    simdjson::dom::array parts;
    if (!content.get_array().get(parts))
        return joinTexts(parts);
    return {};
}

} // namespace

std::string escapeAttribute(std::string_view value) {
    std::string out;
    out.reserve(value.size());
    for (char c : value) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '"':
            out += "&quot;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

std::string unescapeAttribute(std::string_view value) {
    if (value.find('&') == std::string_view::npos)
        return std::string(value);
    std::string out = replaceAll(value, "&quot;", "\"");
    out = replaceAll(out, "&lt;", "<");
    out = replaceAll(out, "&gt;", ">");
    return replaceAll(out, "&amp;", "&");
}

std::string escapeBody(std::string_view body) {
    std::string out = replaceAll(body, closeTagStart, "<\\/cross-session-message");
    return replaceAll(out, openTag, "<\\cross-session-message");
}

std::string envelope(std::string_view fromSocket, std::string_view fromName, std::string_view text,
                     const std::optional<std::string>& hopChain) {
    const std::string address = std::string(addressScheme) + std::string(fromSocket);
    std::string wrapper(openTag);
    appendAttribute(wrapper, "from", address);
    appendAttribute(wrapper, "from-name", fromName);
    appendAttribute(wrapper, "from-mode", "prompting");
    if (hopChain)
        appendAttribute(wrapper, "hop-chain", *hopChain);
    wrapper += ">\n";
    wrapper += escapeBody(text);
    wrapper += '\n';
    wrapper += closeTag;

    // Written by hand rather than through a JSON value: bodies reach a quarter of a megabyte, and this
    // is the one place lines are built. Key order is not significant to readers.
    std::string line;
    line.reserve(wrapper.size() + address.size() + 160);
    line += R"({"msgV":1,"msg_id":)";
    appendJsonString(line, makeUUID(), InvalidUtf8::repair);
    line += R"(,"type":"user","priority":"next","from":)";
    appendJsonString(line, address, InvalidUtf8::repair);
    line += R"(,"message":{"role":"user","content":)";
    appendJsonString(line, wrapper, InvalidUtf8::repair);
    line += "}}";
    return line;
}

std::optional<InboundMessage> parse(std::string_view line) {
    // One parser per thread keeps its buffers between lines.
    thread_local simdjson::dom::parser parser;
    simdjson::dom::element document;
    if (parser.parse(line.data(), line.size()).get(document))
        return std::nullopt;
    simdjson::dom::object object;
    if (document.get_object().get(object))
        return std::nullopt;
    std::string_view type;
    if (object["type"].get_string().get(type) || type != "user")
        return std::nullopt;

    const std::string content = contentOf(object);
    std::optional<std::string> topFrom;
    std::string_view from;
    if (!object["from"].get_string().get(from))
        topFrom = std::string(from);

    Unwrapped unwrapped = unwrap(content);
    InboundMessage message;
    std::optional<std::string> address = topFrom;
    if (!address) {
        if (auto it = unwrapped.attributes.find("from"); it != unwrapped.attributes.end())
            address = it->second;
    }
    if (address && startsWith(*address, addressScheme))
        message.fromSocket = address->substr(addressScheme.size());
    if (auto it = unwrapped.attributes.find("hop-chain"); it != unwrapped.attributes.end())
        message.hopChain = it->second;
    message.text = std::move(unwrapped.body);
    return message;
}

Unwrapped unwrap(std::string_view text) {
    const std::size_t tagStart = scan::skipWhitespace(text, 0);
    if (text.substr(tagStart).starts_with(openTag)) {
        const std::size_t attributesStart = tagStart + openTag.size();
        const std::size_t tagEnd = text.find('>', attributesStart);
        if (tagEnd != std::string_view::npos) {
            std::size_t bodyStart = tagEnd + 1;
            if (bodyStart < text.size() && text[bodyStart] == '\n')
                ++bodyStart;
            // Only the last closing tag can be followed by nothing but white space.
            const std::size_t closing = text.rfind(closeTag);
            if (closing != std::string_view::npos && closing >= bodyStart &&
                scan::onlyWhitespaceFrom(text, closing + closeTag.size())) {
                // The line feed before the closing tag belongs to the wrapper, unless it ends a CR LF
                // pair: the expression's "." steps over CR LF as one character and cannot stop inside it.
                std::size_t bodyEnd = closing;
                if (bodyEnd > bodyStart && text[bodyEnd - 1] == '\n' &&
                    !(bodyEnd - 1 > bodyStart && text[bodyEnd - 2] == '\r'))
                    --bodyEnd;
                return {std::string(text.substr(bodyStart, bodyEnd - bodyStart)),
                        attributesOf(text.substr(attributesStart, tagEnd - attributesStart))};
            }
        }
    }
    return {trimWhitespace(text), {}};
}

std::optional<std::string> nextHopChain(const std::optional<std::string>& chain) {
    const std::string current = chain.value_or(std::string());
    if (current.find(hopID) != std::string::npos || scan::longerThan(current, maxHopChainLength))
        return std::nullopt;
    return current + std::string(hopID);
}

} // namespace ambervale::messaging::PeerMessage
