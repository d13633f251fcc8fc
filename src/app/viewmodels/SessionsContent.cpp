/*
 * Shapes session, relay and event records into rows that a page can show, keeping no state between
 * calls. For local sessions, accounts narrows the list to accounts with something to show, while
 * running and idle build the rows and share mayMessage for the permission tick. computer does the
 * like for sessions reported by a paired Mac. Both idle and computer shorten long lists unless
 * ShowAll contains their key, a sessions directory in the first and a pair id in the second.
 */
#include "app/viewmodels/SessionsContent.h"

#include "app/viewmodels/ListTexts.h"
#include "core/profiles/ProfileNaming.h"

#include <algorithm>

namespace ambervale::app::sessionspage {

using messaging::TrellEvent;
using messaging::TrellStatus;

std::string switchHelp(const std::string& trellName) {
    return "A ticked session can write to a ticked session of another account. In it, ask Claude to send a message "
           "to “" +
           trellName + "” that starts with “@Session name:”.";
}

std::optional<std::string> statusLine(const TrellStatus& status) {
    // Running and disabled need no line. Waiting, paused and failed pass on the status's own
    // detail, and a missing detail becomes an empty text, not nullopt.
    switch (status.kind()) {
    case TrellStatus::Case::running:
    case TrellStatus::Case::disabled:
        return std::nullopt;
    case TrellStatus::Case::starting:
        return "Starting…";
    case TrellStatus::Case::waiting:
    case TrellStatus::Case::paused:
    case TrellStatus::Case::failed:
        return status.detail().value_or("");
    }
    return std::nullopt;
}

MovedSessions movedSessions(const std::optional<Json>& stored) {
    if (!stored || !stored->is_object())
        return {};
    MovedSessions moved;
    for (const auto& [id, from] : stored->items()) {
        // One value that isn't a string discards the whole map, entries already read included, so
        // the caller gets either a complete result or an empty one.
        if (!from.is_string())
            return {};
        moved.emplace(id, from.get<std::string>());
    }
    return moved;
}

std::vector<AccountLists> accounts(const std::vector<AccountLists>& all) {
    std::vector<AccountLists> shown;
    // An enabled account whose two lists are both empty is left out, so no header stands over an
    // empty section.
    for (const auto& lists : all)
        if (lists.account.enabled && (!lists.running.empty() || !lists.idle.empty()))
            shown.push_back(lists);
    return shown;
}

std::string accountHeader(const messaging::AccountConfig& account) {
    return profiles::ProfileNaming::titleCase(account.label);
}

MayMessage mayMessage(const messaging::TrellConfig& config, const std::string& sessionsDir, const std::string& name) {
    const auto* account = config.account(sessionsDir);
    if (!account)
        return {};
    // Permission is kept by session name, not by id: two sessions of an account with the same name
    // share one tick, and a renamed one no longer matches its old entry.
    const auto& allowed = account->allowedSessions;
    return MayMessage{.on = std::find(allowed.begin(), allowed.end(), name) != allowed.end(), .known = true};
}

std::string mayMessageAccessibleName(const std::string& name) {
    return name + " may message other accounts";
}

std::string detail(const messaging::SessionRecord& session, const MovedSessions& moved) {
    // A status other than "busy" reads as idle. A busy session recorded as moved from "Work" gives
    // "working, moved from Work"; without a session id the move can't be looked up.
    std::string text = session.status == "busy" ? "working" : "idle";
    if (session.sessionId)
        if (auto found = moved.find(*session.sessionId); found != moved.end())
            text += ", moved from " + found->second;
    return text;
}

RunningRow running(const messaging::SessionRecord& session, const std::vector<profiles::ClaudeProfile>& profiles,
                   const messaging::TrellConfig& config, const MovedSessions& moved) {
    RunningRow row{.id = session.id(),
                   .busy = session.status == "busy",
                   .name = session.name,
                   .detail = detail(session, moved),
                   .mayMessage = mayMessage(config, session.accountID, session.name),
                   .mayMessageAccessibleName = mayMessageAccessibleName(session.name)};
    // Moving needs a second profile, a session id to hand over, and a profile whose sessions
    // directory equals the session's accountID. If one of these is missing, the move fields keep
    // their defaults.
    if (profiles.size() > 1 && session.sessionId) {
        auto source = std::find_if(profiles.begin(), profiles.end(), [&](const profiles::ClaudeProfile& p) {
            return p.sessionsDir() == session.accountID;
        });
        if (source != profiles.end()) {
            row.canMove = true;
            row.moveFrom = source->id();
            row.moveSession = *session.sessionId;
            row.moveAccessibleName = "Move " + session.name + " to another account";
        }
    }
    return row;
}

std::optional<IdleGroup> idle(const AccountLists& lists, const messaging::TrellConfig& config, const ShowAll& showAll) {
    const auto& all = lists.idle;
    if (all.empty())
        return std::nullopt;
    const auto& key = lists.account.sessionsDir;
    // The smaller of the two sizes keeps the loop inside a list shorter than idleCutOff.
    const std::size_t shown = showAll.contains(key) ? all.size() : std::min(all.size(), idleCutOff);
    // The label counts the whole list and so reads the same before and after expanding. With 12
    // sessions and 5 of them shown, it says 12 and showMore gets 7.
    IdleGroup group{.label = "Not running (" + std::to_string(all.size()) + ")"};
    for (std::size_t i = 0; i < shown; ++i) {
        const auto& session = all[i];
        group.rows.push_back(IdleRow{.id = session.sessionId,
                                     .title = session.title,
                                     .openAccessibleName = "Open " + session.title + " in Claude",
                                     .mayMessage = mayMessage(config, key, session.title),
                                     .mayMessageAccessibleName = mayMessageAccessibleName(session.title)});
    }
    if (shown < all.size())
        group.more = showMore(all.size() - shown);
    return group;
}

namespace {

// Must stay in step with the marker chosen in computer: both test for "busy" and "inactive" and
// treat other states, unknown ones included, as idle.
std::string stateWord(const std::string& state) {
    if (state == "busy")
        return "working";
    if (state == "inactive")
        return "not running";
    return "idle";
}

} // namespace

ComputerSection computer(const relay::PairedMac& mac, const std::vector<relay::RemoteSession>& reported, bool online,
                         const ShowAll& showAll) {
    ComputerSection section{.pairId = mac.pairId, .name = mac.peerName, .presence = online ? "online" : "offline"};
    if (reported.empty())
        section.empty = online ? "Asking for its sessions…" : "It needs to be awake with Ambervale running.";
    // When whole is false the list is longer than remoteCutOff, so the unsigned subtraction for
    // showMore can't wrap. An empty list counts as whole and gets no such line.
    const bool whole = showAll.contains(mac.pairId) || reported.size() <= remoteCutOff;
    const std::size_t shown = whole ? reported.size() : remoteCutOff;
    for (std::size_t i = 0; i < shown; ++i) {
        const auto& session = reported[i];
        RemoteRow row{.id = session.cliSessionId, .title = session.title};
        row.marker = session.state == "inactive" ? Marker::inactive
                     : session.state == "busy"   ? Marker::busy
                                                 : Marker::idle;
        // A session without a profile shows its state alone; one with profile "Work" reads "Work,
        // not running" when inactive.
        row.caption =
            session.profile.empty() ? stateWord(session.state) : session.profile + ", " + stateWord(session.state);
        row.bringAccessibleName = "Bring " + session.title + " here";
        section.rows.push_back(std::move(row));
    }
    if (!whole)
        section.more = showMore(reported.size() - remoteCutOff);
    return section;
}

EventMark eventMark(TrellEvent::Kind kind) {
    switch (kind) {
    case TrellEvent::Kind::forwarded:
        return {"arrow.left.arrow.right", Tint::green};
    case TrellEvent::Kind::rejected:
        return {"arrow.uturn.backward", Tint::orange};
    case TrellEvent::Kind::dropped:
        return {"minus.circle", Tint::secondary};
    case TrellEvent::Kind::sent:
        return {"paperplane", Tint::green};
    case TrellEvent::Kind::received:
        return {"tray.and.arrow.down", Tint::green};
    case TrellEvent::Kind::warning:
        return {"exclamationmark.triangle", Tint::orange};
    case TrellEvent::Kind::error:
        return {"xmark.octagon", Tint::red};
    case TrellEvent::Kind::info:
        // Leaves the switch for the neutral mark at the end, which also covers a value outside the
        // enumeration.
        break;
    }
    return {"info.circle", Tint::secondary};
}

Activity activity(const std::vector<TrellEvent>& events, std::int64_t forwarded, std::int64_t rejected) {
    // The counts are totals handed in, not derived from events, so they can differ from the number
    // of rows.
    Activity out{.counts = std::to_string(forwarded) + " delivered, " + std::to_string(rejected) + " not delivered"};
    for (const auto& event : events) {
        // Skipped before the row limit is tested, so info events take no places from the others. A
        // list of nothing but info events ends with the empty text.
        if (event.kind == TrellEvent::Kind::info)
            continue;
        // Rows follow the order of events, so a caller who wants the latest ones shown has to pass
        // those first.
        if (out.rows.size() == activityRows)
            break;
        out.rows.push_back(
            EventRow{.id = event.id, .mark = eventMark(event.kind), .text = event.text, .date = event.date});
    }
    if (out.rows.empty())
        out.empty = "No messages yet.";
    return out;
}

} // namespace ambervale::app::sessionspage
