#pragma once
// Everything the user can set about the messaging service, as a plain value, and its JSON form.
// Decoding is strict about types (a wrong type anywhere fails the whole value) and lenient about
// absence (a missing or null key keeps its default); encoding always writes every key.

#include "core/common/Json.h"
#include "core/common/Result.h"
#include "core/messaging/SessionRecord.h"
#include "core/messaging/Texts.h"

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace ambervale::messaging {

// One account's part in messaging, known by its Claude Code sessions folder (compared exactly).
struct AccountConfig {
    std::string sessionsDir;
    std::string label;
    // Names of this account's sessions that may send and be delivered to; empty means none.
    std::vector<std::string> allowedSessions;
    bool enabled = true;

    const std::string& id() const { return sessionsDir; }
    bool operator==(const AccountConfig&) const = default;
};

// The folder Claude Code keeps its peer sockets in, from the Paths table.
std::string defaultSocketDir();

struct TrellConfig {
    bool enabled = true;
    std::string trellName{texts::defaultTrellName};
    std::vector<AccountConfig> accounts;
    // Claude Code's sockets folder on this system (the Paths table), "/tmp/cc-socks" in a plain session.
    std::string socketDir = defaultSocketDir();
    std::vector<std::int64_t> supportedPeerProtocols{1};
    // The last element is also the version the service claims in its own registry entries.
    std::vector<std::string> trustedVersions{std::string(texts::defaultTrustedVersion)};
    bool pauseOnUnknownVersion = true;
    bool autoTrustCompatibleVersions = true;
    std::int64_t maxMessagesPerMinute = 10;
    std::int64_t maxMessageBytes = 64000;
    double replyMemoryHours = 24.0;
    bool logMessageText = false;

    // The earlier default name; a stored name equal to it exactly loads as the current default.
    static constexpr std::string_view formerName = texts::formerTrellName;

    // Decodes a configuration object. Fails, naming the key, when a present value has the wrong type
    // or an account object lacks one of its keys; keys beyond the known ones are ignored.
    static Result<TrellConfig> decode(const Json& object);
    // All twelve keys, each account with its four.
    Json encode() const;

    // The first account whose sessions folder equals `accountID` exactly, or nullptr. The pointer is
    // valid until `accounts` changes.
    const AccountConfig* account(std::string_view accountID) const;
    // The session's account is known, enabled, and lists the session's name exactly.
    bool isAllowed(const SessionRecord& session) const;
    // Adds newly found accounts (enabled, empty allow list) and refreshes changed labels; never removes
    // an account. True when anything changed.
    bool merge(const std::vector<std::pair<std::string, std::string>>& discovered);

    bool operator==(const TrellConfig&) const = default;
};

} // namespace ambervale::messaging

template <> struct std::hash<ambervale::messaging::AccountConfig> {
    std::size_t operator()(const ambervale::messaging::AccountConfig& a) const noexcept {
        std::size_t seed = std::hash<std::string>{}(a.sessionsDir);
        auto mix = [&seed](std::size_t h) { seed ^= h + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2); };
        mix(std::hash<std::string>{}(a.label));
        for (const auto& name : a.allowedSessions)
            mix(std::hash<std::string>{}(name));
        mix(std::hash<bool>{}(a.enabled));
        return seed;
    }
};
