#pragma once
// One Claude Code session that a computer lists for its paired peer.

#include "core/common/Json.h"
#include "core/common/Time.h"

#include <optional>
#include <string>

namespace ambervale::relay {

// Seconds between the Unix epoch and 1 January 2001 00:00:00 UTC, the origin of the dates inside relay
// messages.
inline constexpr double referenceDateOffset = 978'307'200.0;

// Dates inside relay messages: seconds, fraction allowed, since 1 January 2001 00:00:00 UTC.
inline double referenceSeconds(TimePoint t) {
    return toEpochSeconds(t) - referenceDateOffset;
}
inline TimePoint fromReferenceSeconds(double seconds) {
    return fromEpochSeconds(seconds + referenceDateOffset);
}

struct RemoteSession {
    std::string cliSessionId;
    std::string title;
    std::string cwd;     // the working folder on the listing computer
    std::string profile; // the account's display name there ("Default", title case), empty when unknown
    std::string state;   // "inactive", "running" or "busy"
    // The transcript's modification time, kept in the wire form (seconds since 2001) so that it
    // crosses a seal and an open exactly.
    double lastActivity = 0;
    bool remoteControl = false; // always false as filled here; the key is required when decoding

    TimePoint lastActivityTime() const { return fromReferenceSeconds(lastActivity); }

    // Every key is required and of its type; none otherwise.
    static std::optional<RemoteSession> fromJson(const OrderedJson& json);
    OrderedJson toJson() const;

    bool operator==(const RemoteSession&) const = default;
};

} // namespace ambervale::relay
