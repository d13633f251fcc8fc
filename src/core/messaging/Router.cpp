/*
 * Routes a message through a chain of checks that ends at the first one to settle it, so their
 * order decides which answer the sender gets. The sender is looked up first, then the address
 * prefix and the remembered partner are read, then permission and size are checked, and last the
 * target is chosen. The shared state is partners_, keyed by socket path: deliverTo and
 * noteUserMessage write it, and route reads it through livePartner for texts without a prefix.
 */
#include "core/messaging/Router.h"

#include "core/common/Text.h"
#include "core/messaging/TextScan.h"
#include "core/messaging/Texts.h"

#include <algorithm>
#include <chrono>

namespace ambervale::messaging {

namespace {

// now + replyMemoryHours, saturating: a memory of many centuries would not fit the clock's range, and
// converting it unchecked would be undefined.
TimePoint expiryFrom(TimePoint now, const TrellConfig& config) {
    const double seconds = config.replyMemoryHours * 3600.0;
    const double room = Seconds(TimePoint::max() - now).count();
    if (seconds >= room)
        return TimePoint::max();
    // Written as a negation so that NaN ends here too. An entry that expires at `now` is already
    // dead for livePartner, so zero hours turn the memory off.
    if (!(seconds > 0))
        return now;
    return now + std::chrono::duration_cast<TimePoint::duration>(Seconds(seconds));
}

} // namespace

// For "@Work/api: hi" the colon is at 9 and the rest starts at 11, giving account "Work", name
// "api" and text "hi".
std::optional<std::pair<Router::Address, std::string>> Router::parseAddress(std::string_view text) {
    const std::size_t at = scan::skipWhitespace(text, 0);
    if (at >= text.size() || text[at] != '@')
        return std::nullopt;
    // Stopping at a newline as well keeps the prefix on one line: a colon further down the text
    // does not make an address.
    const std::size_t colon = text.find_first_of(":\n", at + 1);
    if (colon == std::string_view::npos || text[colon] != ':' || colon == at + 1)
        return std::nullopt;
    std::size_t restStart = colon + 1;
    while (restStart < text.size() && (text[restStart] == ' ' || text[restStart] == '\t'))
        ++restStart;
    if (restStart < text.size() && text[restStart] == '\n')
        ++restStart;

    Address address;
    address.name = trimSpacesAndTabs(text.substr(at + 1, colon - at - 1));
    if (const std::size_t slash = address.name.find('/'); slash != std::string::npos) {
        std::string account = trimSpacesAndTabs(std::string_view(address.name).substr(0, slash));
        std::string name = trimSpacesAndTabs(std::string_view(address.name).substr(slash + 1));
        // With one half empty, as in "@/api:", the slash stays part of the name.
        if (!account.empty() && !name.empty())
            address = Address{std::move(account), std::move(name)};
    }
    return std::pair{std::move(address), std::string(text.substr(restStart))};
}

void Router::noteUserMessage(std::string_view socket, const TrellConfig& config, TimePoint now) {
    // Replaces an earlier partner of this session, so its next unaddressed reply goes to the user
    // and not to that partner.
    partners_[std::string(socket)] = Pair{std::string(userAddress), expiryFrom(now, config)};
}

const Router::Pair* Router::livePartner(const std::string& socket, TimePoint now) const {
    auto it = partners_.find(socket);
    return it != partners_.end() && it->second.expires > now ? &it->second : nullptr;
}

// Both records must have a socket path: route finds the sender by its path and keeps only
// candidates that have one. The pair is stored in both directions as soon as the route is chosen,
// before the text is written anywhere.
RouteOutcome Router::deliverTo(const SessionRecord& destination, const SessionRecord& sender, std::string text,
                               const TrellConfig& config, TimePoint now) {
    const TimePoint expires = expiryFrom(now, config);
    // Assigned in place: a pair that talks again reuses its entries' strings.
    const auto pairUp = [&](const std::string& socket, const std::string& partner) {
        Pair& pair = partners_[socket];
        pair.socket = partner;
        pair.expires = expires;
    };
    pairUp(*sender.socketPath, *destination.socketPath);
    pairUp(*destination.socketPath, *sender.socketPath);
    return RouteOutcome::deliver(destination, sender, std::move(text));
}

RouteOutcome Router::route(const InboundMessage& message, const std::vector<SessionRecord>& sessions,
                           const TrellConfig& config, std::string_view trellSocket, TimePoint now) {
    // A rejection needs a sender record to answer to, so until one is found the message can only
    // be dropped.
    if (!message.fromSocket)
        return RouteOutcome::drop(std::string(texts::noSenderAddress));
    const std::string& from = *message.fromSocket;
    if (from == trellSocket)
        return RouteOutcome::drop(std::string(texts::fromTheTrellItself));
    auto senderIt =
        std::find_if(sessions.begin(), sessions.end(), [&](const SessionRecord& s) { return s.socketPath == from; });
    if (senderIt == sessions.end())
        return RouteOutcome::drop(std::string(texts::unknownSender));
    const SessionRecord& sender = *senderIt;

    // Counts the bytes of the whole text, prefix included; exactly `limit` bytes still pass.
    const auto size = static_cast<std::int64_t>(message.text.size());
    const std::int64_t limit = config.maxMessageBytes;
    auto address = parseAddress(message.text);
    const Pair* partner = livePartner(from, now);

    // Comes before the allow-list check, so a session the user wrote to can answer without being
    // on the list. A text with a prefix skips this and takes the normal path.
    if (!address && partner && partner->socket == userAddress) {
        if (size > limit)
            return RouteOutcome::reject(sender, texts::messageTooLarge(limit));
        return RouteOutcome::toUser(sender, message.text);
    }
    if (!config.isAllowed(sender))
        return RouteOutcome::reject(sender, texts::notOnAllowList(sender.name));
    if (size > limit)
        return RouteOutcome::reject(sender, texts::messageTooLarge(limit));

    std::vector<const SessionRecord*> candidates;
    for (const auto& s : sessions)
        if (s.accountID != sender.accountID && s.socketPath)
            candidates.push_back(&s);

    if (!address) {
        // A partner that is no longer among the candidates falls through to the request for an
        // address.
        if (partner) {
            auto it = std::find_if(candidates.begin(), candidates.end(),
                                   [&](const SessionRecord* c) { return *c->socketPath == partner->socket; });
            if (it != candidates.end()) {
                if (config.isAllowed(**it))
                    return deliverTo(**it, sender, message.text, config, now);
                return RouteOutcome::reject(sender, texts::noLongerOnAllowList((*it)->name));
            }
        }
        return RouteOutcome::reject(sender, texts::sayWhoItIsFor());
    }

    auto& [target, rest] = *address;
    std::vector<const SessionRecord*> matches;
    for (const SessionRecord* c : candidates) {
        // The session name must match exactly, while the account label below may differ in case.
        if (c->name != target.name)
            continue;
        if (target.account) {
            const AccountConfig* account = config.account(c->accountID);
            if (!account || !equalsIgnoringCase(account->label, *target.account))
                continue;
        }
        matches.push_back(c);
    }
    if (matches.empty())
        return RouteOutcome::reject(sender, texts::noLiveSessionNamed(target.display()));
    // Filtering after the match keeps "no such session" apart from "not allowed". It also settles
    // some ties: of two sessions named "api" with one allowed, the allowed one gets the message.
    std::erase_if(matches, [&](const SessionRecord* m) { return !config.isAllowed(*m); });
    if (matches.empty())
        return RouteOutcome::reject(sender, texts::addressNotOnAllowList(target.display()));
    if (matches.size() == 1)
        return deliverTo(*matches.front(), sender, std::move(rest), config, now);

    std::string choices;
    for (const SessionRecord* m : matches) {
        if (!choices.empty())
            choices += ", ";
        // Allowed sessions always belong to a configured account.
        choices += "@" + config.account(m->accountID)->label + "/" + m->name + ":";
    }
    return RouteOutcome::reject(sender, texts::ambiguousName(target.name, choices));
}

} // namespace ambervale::messaging
