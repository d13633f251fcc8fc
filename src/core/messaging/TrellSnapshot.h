#pragma once
// The whole observable state of the messaging service, handed out as a complete copy after every
// change. Receivers may keep it; the service never changes a published value.

#include "core/messaging/InboxMessage.h"
#include "core/messaging/SessionRecord.h"
#include "core/messaging/TrellEvent.h"
#include "core/messaging/TrellStatus.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ambervale::messaging {

// One entry of the untrusted list: a Claude Code version that is not trusted, or, for a session of a
// trusted version (or none), a peer protocol the service does not support.
struct UntrustedEntry {
    std::optional<std::string> version;
    std::optional<std::int64_t> peerProtocol;

    static UntrustedEntry ofVersion(std::string version) { return {std::move(version), std::nullopt}; }
    static UntrustedEntry ofProtocol(std::int64_t protocol) { return {std::nullopt, protocol}; }

    // The version, or "peer protocol " and the number: how the list is shown, joined and sorted.
    std::string text() const;

    bool operator==(const UntrustedEntry&) const = default;
};

struct TrellSnapshot {
    static constexpr std::size_t maxInbox = 100;
    static constexpr std::size_t maxEvents = 200;

    std::vector<InboxMessage> inbox;      // newest first
    std::vector<std::string> autoTrusted; // versions trusted automatically this run, in order
    TrellStatus status = TrellStatus::starting();
    std::vector<SessionRecord> sessions; // live sessions of the joined accounts as last scanned
    std::vector<TrellEvent> events;      // newest first
    std::int64_t forwarded = 0;
    std::int64_t rejected = 0;
    std::vector<UntrustedEntry> untrustedVersions; // sorted ascending by text()
    std::optional<std::string> socketPath;
    std::vector<std::string> joinedAccounts; // labels, in configuration order

    // Put at the front; the oldest beyond the limit fall off the end.
    void addEvent(TrellEvent event);
    void addInboxMessage(InboxMessage message);

    bool operator==(const TrellSnapshot&) const = default;
};

} // namespace ambervale::messaging
