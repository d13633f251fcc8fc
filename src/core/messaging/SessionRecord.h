#pragma once
// One Claude Code session as read from an account's sessions folder: a plain value, compared and hashed over
// every field. The scan of the sessions folder builds these; routing, the watcher and the screens read them.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

namespace ambervale::messaging {

struct SessionRecord {
    // The sessions folder the entry was read from; it names the account.
    std::string accountID;
    std::int32_t pid = 0;
    // The entry's "name", or "pid <pid>" when the entry has no string name.
    std::string name;
    std::optional<std::string> socketPath;
    std::optional<std::string> version;
    std::optional<std::int64_t> peerProtocol;
    std::optional<std::string> status;
    std::optional<std::string> kind;
    // Whether the entry holds every key Claude Code always writes.
    bool hasRequiredFields = true;
    std::optional<std::string> sessionId;
    std::optional<std::string> cwd;
    std::optional<std::string> entrypoint;

    // The folder path, "#", and the decimal pid: unique across accounts even when two share a pid.
    std::string id() const { return accountID + "#" + std::to_string(pid); }

    bool operator==(const SessionRecord&) const = default;
};

} // namespace ambervale::messaging

template <> struct std::hash<ambervale::messaging::SessionRecord> {
    std::size_t operator()(const ambervale::messaging::SessionRecord& r) const noexcept {
        std::size_t seed = 0;
        auto mix = [&seed](std::size_t h) { seed ^= h + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2); };
        auto optional = [&mix](const auto& value) {
            using T = typename std::decay_t<decltype(value)>::value_type;
            mix(value ? std::hash<T>{}(*value) + 1 : 0);
        };
        mix(std::hash<std::string>{}(r.accountID));
        mix(std::hash<std::int32_t>{}(r.pid));
        mix(std::hash<std::string>{}(r.name));
        optional(r.socketPath);
        optional(r.version);
        optional(r.peerProtocol);
        optional(r.status);
        optional(r.kind);
        mix(std::hash<bool>{}(r.hasRequiredFields));
        optional(r.sessionId);
        optional(r.cwd);
        optional(r.entrypoint);
        return seed;
    }
};
