/*
 * Turns a message into compact JSON, seals it and wraps it in Base64 for the wire, and undoes
 * those steps in reverse on arrival. Opening parses nothing until the tag has checked, so fromJson
 * then sees only bytes sealed under the pair key. Both ends must build the same context from the
 * sender's id, or opening fails. A step that fails returns its Error and the later steps do not
 * run.
 */
#include "core/relay/RelayMessage.h"

#include "core/common/Base64.h"
#include "core/relay/RelayError.h"

#include <array>
#include <utility>

namespace ambervale::relay {
namespace {

// Searched in both directions, by kindName and kindNamed. A new kind needs a row here and a larger
// array size: without its row, json would write an empty kind, which fromJson refuses as unknown.
constexpr std::array<std::pair<RelayMessage::Kind, std::string_view>, 9> kindNames{{
    {RelayMessage::Kind::list, "list"},
    {RelayMessage::Kind::sessions, "sessions"},
    {RelayMessage::Kind::info, "info"},
    {RelayMessage::Kind::infoReply, "infoReply"},
    {RelayMessage::Kind::bring, "bring"},
    {RelayMessage::Kind::progress, "progress"},
    {RelayMessage::Kind::ready, "ready"},
    {RelayMessage::Kind::received, "received"},
    {RelayMessage::Kind::failed, "failed"},
}};

Error decodingError(std::string_view what) {
    return Error("The message from the other Mac couldn't be read: " + std::string(what) + ".", "decoding");
}

// For the sender id "abc" this gives "message:abc", which the tag covers but the sealed data does
// not contain.
std::string context(std::string_view sender) {
    std::string c(RelayLabels::message);
    c += sender;
    return c;
}

// Reads an optional member of one JSON type; a member of another type is an error, not absent.
template <typename T, typename Read>
bool optionalMember(const OrderedJson& object, const char* key, std::optional<T>& out, Read read) {
    const OrderedJson* value = member(object, key);
    if (!value)
        return true;
    auto v = read(*value);
    if (!v)
        return false;
    out = std::move(*v);
    return true;
}

std::optional<std::string> asString(const OrderedJson& v) {
    return v.is_string() ? std::optional(v.get<std::string>()) : std::nullopt;
}
std::optional<bool> asBool(const OrderedJson& v) {
    return v.is_boolean() ? std::optional(v.get<bool>()) : std::nullopt;
}
std::optional<std::int64_t> asInteger(const OrderedJson& v) {
    return integralValue(v);
}

} // namespace

std::string_view RelayMessage::kindName(Kind kind) {
    for (const auto& [k, name] : kindNames)
        if (k == kind)
            return name;
    return {};
}

std::optional<RelayMessage::Kind> RelayMessage::kindNamed(std::string_view name) {
    for (const auto& [k, n] : kindNames)
        if (n == name)
            return k;
    return std::nullopt;
}

std::string RelayMessage::json() const {
    OrderedJson o = OrderedJson::object();
    o["kind"] = std::string(kindName(kind));
    // Each optional is written whenever it is set, whatever its value, so false and zero stay
    // distinct from absent: includeSecrets = false still appears on the wire.
    if (transfer)
        o["transfer"] = *transfer;
    if (session)
        o["session"] = *session;
    if (text)
        o["text"] = *text;
    if (items) {
        OrderedJson list = OrderedJson::array();
        for (const auto& item : *items)
            list.push_back(item.toJson());
        o["items"] = std::move(list);
    }
    if (project)
        o["project"] = *project;
    if (includeProject)
        o["includeProject"] = *includeProject;
    if (includeSecrets)
        o["includeSecrets"] = *includeSecrets;
    if (stopOriginal)
        o["stopOriginal"] = *stopOriginal;
    if (pieces)
        o["pieces"] = *pieces;
    if (size)
        o["size"] = *size;
    if (tokens)
        o["tokens"] = *tokens;
    return dumpCompact(o);
}

Result<RelayMessage> RelayMessage::fromJson(std::string_view json) {
    auto parsed = parseOrderedJson(json);
    if (!parsed)
        return parsed.error();
    const OrderedJson& o = *parsed;
    if (!o.is_object())
        return decodingError("it is no JSON object");
    auto kindText = stringMember(o, "kind");
    if (!kindText)
        return decodingError("it has no kind");
    auto kind = kindNamed(*kindText);
    if (!kind)
        return decodingError("its kind \"" + *kindText + "\" is unknown");
    RelayMessage m(*kind);
    auto asItems = [](const OrderedJson& v) -> std::optional<std::vector<RemoteSession>> {
        if (!v.is_array())
            return std::nullopt;
        std::vector<RemoteSession> out;
        // One unreadable session refuses the whole list; it is not dropped on its own.
        for (const auto& e : v) {
            auto s = RemoteSession::fromJson(e);
            if (!s)
                return std::nullopt;
            out.push_back(std::move(*s));
        }
        return out;
    };
    // The summary is only checked to be an object here; its members are read by
    // ProjectInfo::fromJson.
    auto asObject = [](const OrderedJson& v) -> std::optional<OrderedJson> {
        return v.is_object() ? std::optional(v) : std::nullopt;
    };
    // The initialisers run in the order written and fill m as they go, so every field has been
    // read before the loop looks at the outcomes. The loop then names the first field of a wrong
    // type. Keys that are neither "kind" nor in this table are ignored, so a peer may send extra
    // ones without being refused.
    struct Field {
        const char* key;
        bool ok;
    } fields[] = {
        {"transfer", optionalMember(o, "transfer", m.transfer, asString)},
        {"session", optionalMember(o, "session", m.session, asString)},
        {"text", optionalMember(o, "text", m.text, asString)},
        {"items", optionalMember(o, "items", m.items, asItems)},
        {"project", optionalMember(o, "project", m.project, asObject)},
        {"includeProject", optionalMember(o, "includeProject", m.includeProject, asBool)},
        {"includeSecrets", optionalMember(o, "includeSecrets", m.includeSecrets, asBool)},
        {"stopOriginal", optionalMember(o, "stopOriginal", m.stopOriginal, asBool)},
        {"pieces", optionalMember(o, "pieces", m.pieces, asInteger)},
        {"size", optionalMember(o, "size", m.size, asInteger)},
        {"tokens", optionalMember(o, "tokens", m.tokens, asInteger)},
    };
    for (const auto& f : fields)
        if (!f.ok)
            return decodingError(std::string("\"") + f.key + "\" is not of its type");
    return m;
}

Result<std::string> RelayMessage::sealed(const SymmetricKey& key, std::string_view sender) const {
    auto box = RelayCrypto::seal(json(), key, context(sender));
    if (!box)
        return box.error();
    return base64Encode(*box);
}

Result<RelayMessage> RelayMessage::open(std::string_view body, const SymmetricKey& key, std::string_view sender) {
    auto box = base64Decode(body);
    if (!box)
        return RelayError::badResponse();
    // The sender must be the one used for sealing: a message sealed as "abc" and opened as "abd"
    // has another context, so its tag does not check and that Error is passed on.
    auto plain = RelayCrypto::open(*box, key, context(sender));
    if (!plain)
        return plain.error();
    return fromJson(*plain);
}

} // namespace ambervale::relay
