#pragma once
// Decides what becomes of every message a session sends to the service: dropped, rejected with a
// reason for the sender, handed to the user's inbox, or delivered to exactly one live session of
// another account. It remembers who talked to whom so that an unaddressed reply finds its way back.
// Time comes in as an argument. Not thread-safe: the service uses it on its one queue.

#include "core/common/Time.h"
#include "core/messaging/PeerMessage.h"
#include "core/messaging/SessionRecord.h"
#include "core/messaging/TrellConfig.h"

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

namespace ambervale::messaging {

struct RouteOutcome {
    // Write `text` to `destination`.
    struct Deliver {
        SessionRecord destination;
        SessionRecord sender;
        std::string text;
        bool operator==(const Deliver&) const = default;
    };
    // Tell the sender the message was not delivered, and why.
    struct Reject {
        SessionRecord sender;
        std::string reason;
        bool operator==(const Reject&) const = default;
    };
    // Ignore the message; the reason only goes to the log.
    struct Drop {
        std::string reason;
        bool operator==(const Drop&) const = default;
    };
    // Put the message into the user's inbox.
    struct ToUser {
        SessionRecord sender;
        std::string text;
        bool operator==(const ToUser&) const = default;
    };

    std::variant<Deliver, Reject, Drop, ToUser> value;

    static RouteOutcome deliver(SessionRecord destination, SessionRecord sender, std::string text) {
        return {Deliver{std::move(destination), std::move(sender), std::move(text)}};
    }
    static RouteOutcome reject(SessionRecord sender, std::string reason) {
        return {Reject{std::move(sender), std::move(reason)}};
    }
    static RouteOutcome drop(std::string reason) { return {Drop{std::move(reason)}}; }
    static RouteOutcome toUser(SessionRecord sender, std::string text) {
        return {ToUser{std::move(sender), std::move(text)}};
    }

    template <typename T> const T* as() const { return std::get_if<T>(&value); }

    bool operator==(const RouteOutcome&) const = default;
};

class Router {
public:
    // The partner that stands for the user of this program.
    static constexpr std::string_view userAddress = "user:";

    // Who a text is for, from its "@name:" or "@Account/name:" prefix.
    struct Address {
        std::optional<std::string> account; // the account label as typed
        std::string name;
        // "Account/name", or the name alone.
        std::string display() const { return account ? *account + "/" + name : name; }
        bool operator==(const Address&) const = default;
    };

    Router() = default;

    // The message's hop chain is not looked at here; the caller has checked it.
    RouteOutcome route(const InboundMessage& message, const std::vector<SessionRecord>& sessions,
                       const TrellConfig& config, std::string_view trellSocket, TimePoint now);

    // The address of a text's prefix and the rest of the text after it, or absent without a prefix.
    static std::optional<std::pair<Address, std::string>> parseAddress(std::string_view text);

    // After the user wrote to the session at `socket`: its unaddressed replies go to the inbox for the
    // configured reply memory.
    void noteUserMessage(std::string_view socket, const TrellConfig& config, TimePoint now);

private:
    struct Pair {
        std::string socket; // the partner's socket, or userAddress
        TimePoint expires;
    };

    const Pair* livePartner(const std::string& socket, TimePoint now) const;
    RouteOutcome deliverTo(const SessionRecord& destination, const SessionRecord& sender, std::string text,
                           const TrellConfig& config, TimePoint now);

    std::unordered_map<std::string, Pair> partners_;
};

} // namespace ambervale::messaging
