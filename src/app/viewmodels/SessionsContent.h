#pragma once
// What the Sessions page says, from plain values: the messaging switch's help, the trell's status
// line, which accounts get a section, each running and idle row, the paired computers' sections and
// the message activity. The page's widgets only lay these out and keep the one piece of state that
// is theirs, the lists shown in full (`showAll`).

#include "core/common/Json.h"
#include "core/common/Time.h"
#include "core/messaging/SessionRecord.h"
#include "core/messaging/TrellConfig.h"
#include "core/messaging/TrellEvent.h"
#include "core/messaging/TrellStatus.h"
#include "core/profiles/ClaudeProfile.h"
#include "core/relay/PairedMac.h"
#include "core/relay/RemoteSession.h"
#include "core/sessions/SessionMover.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace ambervale::app::sessionspage {

// Keys of the lists the user asked to see whole: an account's sessions folder or a pair id.
using ShowAll = std::set<std::string>;
// Claude Code session id → where it came from.
using MovedSessions = std::map<std::string, std::string>;

// Rows of a list beyond these are behind a "Show N more" link.
inline constexpr std::size_t idleCutOff = 8;
inline constexpr std::size_t remoteCutOff = 10;

// The text under the messaging section when no account gets a section.
inline constexpr const char* noSessions = "No Claude Code sessions are running.";

// Messaging section.
inline constexpr const char* messageTitle = "Message a Session…";
inline constexpr const char* cleanUpTitle = "Clean Up Sessions…";
inline constexpr const char* switchTitle = "Sessions can message each other";
// The help under the switch; names the trell's current session name.
std::string switchHelp(const std::string& trellName);
// Waiting, paused and failed: their sentence; starting: "Starting…"; running and disabled: none.
std::optional<std::string> statusLine(const messaging::TrellStatus& status);

// "movedSessions" as stored: anything but an object of strings counts as empty.
MovedSessions movedSessions(const std::optional<Json>& stored);

// One account of the configuration with what the model lists for it.
struct AccountLists {
    messaging::AccountConfig account;
    std::vector<messaging::SessionRecord> running; // AppModel::sessions(account)
    std::vector<sessions::AppSession> idle;        // AppModel::idleSidebarSessions(account)
    bool operator==(const AccountLists&) const = default;
};
// The accounts that get a section, in stored order: enabled, with a running or an idle session.
std::vector<AccountLists> accounts(const std::vector<AccountLists>& all);
// The section's header: the label title-cased.
std::string accountHeader(const messaging::AccountConfig& account);

// The "May message" switch of a session name in an account (by its sessions folder).
struct MayMessage {
    bool on = false;
    bool known = false; // the configuration holds the account: switching has an effect
    bool operator==(const MayMessage&) const = default;
};
MayMessage mayMessage(const messaging::TrellConfig& config, const std::string& sessionsDir, const std::string& name);
inline constexpr const char* mayMessageTitle = "May message";
std::string mayMessageAccessibleName(const std::string& name);

// "working" or "idle", then ", moved from <where>" when the session id has an entry.
std::string detail(const messaging::SessionRecord& session, const MovedSessions& moved);

struct RunningRow {
    std::string id; // SessionRecord::id(): the row's identity
    bool busy = false;
    std::string name;
    std::string detail;
    // The move button: present when another account exists and the session has a source account
    // and a session id; the move window's preset is (moveFrom, moveSession).
    bool canMove = false;
    std::string moveFrom;    // the source's account id, "(default)" or its name
    std::string moveSession; // the Claude Code session id
    std::string moveAccessibleName;
    MayMessage mayMessage;
    std::string mayMessageAccessibleName;
    bool operator==(const RunningRow&) const = default;
};
RunningRow running(const messaging::SessionRecord& session, const std::vector<profiles::ClaudeProfile>& profiles,
                   const messaging::TrellConfig& config, const MovedSessions& moved);

struct IdleRow {
    std::string id; // the record's session id
    std::string title;
    std::string openAccessibleName;
    MayMessage mayMessage;
    std::string mayMessageAccessibleName;
    bool operator==(const IdleRow&) const = default;
};
struct IdleGroup {
    std::string label; // "Not running (N)"
    std::vector<IdleRow> rows;
    std::optional<std::string> more; // "Show N more"
    bool operator==(const IdleGroup&) const = default;
};
// None when the account has no idle session.
std::optional<IdleGroup> idle(const AccountLists& lists, const messaging::TrellConfig& config, const ShowAll& showAll);

// Paired computers.
enum class Marker { busy, idle, inactive };
struct RemoteRow {
    std::string id; // the session's Claude Code id
    Marker marker = Marker::idle;
    std::string title;
    std::string caption; // "<account>, <state word>", or the state word alone
    std::string bringAccessibleName;
    bool operator==(const RemoteRow&) const = default;
};
struct ComputerSection {
    std::string pairId;
    std::string name;
    std::string presence;             // "online" or "offline"
    std::optional<std::string> empty; // while the computer has listed nothing
    std::vector<RemoteRow> rows;
    std::optional<std::string> more;
    bool operator==(const ComputerSection&) const = default;
};
// `reported` is the computer's last list (empty when none came yet).
ComputerSection computer(const relay::PairedMac& mac, const std::vector<relay::RemoteSession>& reported, bool online,
                         const ShowAll& showAll);
inline constexpr const char* bringTitle = "Bring Here…";

// Message activity.
inline constexpr std::size_t activityRows = 8;
enum class Tint { green, orange, red, secondary };
struct EventMark {
    std::string symbol;
    Tint tint = Tint::secondary;
    bool operator==(const EventMark&) const = default;
};
EventMark eventMark(messaging::TrellEvent::Kind kind);
struct EventRow {
    std::string id;
    EventMark mark;
    std::string text;
    TimePoint date;
    bool operator==(const EventRow&) const = default;
};
struct Activity {
    std::string counts;               // "<n> delivered, <m> not delivered"
    std::optional<std::string> empty; // "No messages yet." when no message event is listed
    std::vector<EventRow> rows;       // the newest eight, info events left out
    bool operator==(const Activity&) const = default;
};
Activity activity(const std::vector<messaging::TrellEvent>& events, std::int64_t forwarded, std::int64_t rejected);

} // namespace ambervale::app::sessionspage
