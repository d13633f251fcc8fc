#pragma once
// The one end-to-end message between paired computers, carried sealed in the "body" of a relay
// message row. The sealing context binds each message to the device that wrote it, so a body opens
// only with the same pair key and the sender id the relay recorded. Pure apart from the nonce; any
// thread.

#include "core/common/Json.h"
#include "core/common/Result.h"
#include "core/relay/RelayCrypto.h"
#include "core/relay/RemoteSession.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ambervale::relay {

struct RelayMessage {
    enum class Kind { list, sessions, info, infoReply, bring, progress, ready, received, failed };

    Kind kind = Kind::list;
    std::optional<std::string> transfer; // lower-case UUID chosen by the computer that asks to bring
    std::optional<std::string> session;  // a Claude Code session id
    std::optional<std::string> text;     // progress or failure text, for the user
    std::optional<std::vector<RemoteSession>> items;
    // The project summary of a session, as the session packages write it; carried here unchanged.
    std::optional<OrderedJson> project;
    std::optional<bool> includeProject;
    std::optional<bool> includeSecrets;
    std::optional<bool> stopOriginal;
    std::optional<std::int64_t> pieces;
    std::optional<std::int64_t> size;
    std::optional<std::int64_t> tokens;

    RelayMessage() = default;
    explicit RelayMessage(Kind k) : kind(k) {}

    // The case name ("infoReply"); none for text that is no kind.
    static std::string_view kindName(Kind kind);
    static std::optional<Kind> kindNamed(std::string_view name);

    // The wire form: compact JSON, absent fields left out.
    std::string json() const;
    // A missing or unknown "kind", a field of the wrong type or an item missing a key is an Error.
    static Result<RelayMessage> fromJson(std::string_view json);

    // Standard Base64 of the message sealed under the pair key, for a row's "body"; `sender` is the
    // sending device's own relay id.
    Result<std::string> sealed(const SymmetricKey& key, std::string_view sender) const;
    // The inverse, with the sender id the relay recorded for the row. A body that is no strict Base64
    // is RelayError::badResponse.
    static Result<RelayMessage> open(std::string_view body, const SymmetricKey& key, std::string_view sender);

    bool operator==(const RelayMessage&) const = default;
};

} // namespace ambervale::relay
