#pragma once
// The words of the pairing windows: the invite's countdown and code, the join window's code boxes
// and what typing or pasting into them does, the paired computers page and the bring window's form
// and progress. Outside text (computer names, titles, file names) goes in as it came; the screens
// show it on one line as plain text.

#include "core/common/Time.h"
#include "core/relay/PairedMac.h"
#include "core/relay/RemoteSession.h"
#include "core/relay/SessionPackage.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ambervale::app::pairing {

// --- Invite window ---

// Whole seconds from `now` to `expires`, cut towards zero, never below 0.
std::int64_t secondsLeft(TimePoint now, TimePoint expires);
// "%d:%02d left": 899 s read "14:59 left"; at or after expiry "0:00 left".
std::string countdown(TimePoint now, TimePoint expires);
// The code as its first three characters, a space and the rest ("012 345").
std::string codeText(std::string_view code);
// "Copy Link", or "Copied" once the link was copied in this window.
std::string copyTitle(bool copied);
// The mail link that carries the invite link in its body, every reserved character of it
// percent-encoded (a raw "#" would end the body there and drop the secret).
std::string mailLink(std::string_view link);
std::string allowTitle(std::string_view claimer);     // "Allow “…” to pair?"
std::string enterCodeThere(std::string_view claimer); // "Enter this code on “…”."
std::string pairedWith(std::string_view name);        // "Paired with “…”"

// --- Join window ---

inline constexpr std::size_t codeLength = 6;
// What the code field keeps of a typed or pasted text: decimal digits of any script, as ASCII
// digits, in order, at most six. Letters, spaces, dashes and other numerals ("½", "Ⅻ") are dropped.
std::string codeDigits(std::string_view typed);
// One change of the code field.
struct CodeEntry {
    std::string code;                  // what the boxes show now
    std::optional<std::string> submit; // six digits to hand to the relay; the boxes are empty then
    bool operator==(const CodeEntry&) const = default;
};
CodeEntry enterCode(std::string_view typed);
// The character box `index` (0 to 5) shows; empty past the code's end.
std::string boxText(std::string_view code, std::size_t index);
// Whether box `index` is the next one to fill (drawn in the accent colour).
bool boxIsNext(std::string_view code, std::size_t index);
std::string enterCodeTitle(std::string_view peer); // "Enter the code shown on “…”"
// "<error> N tries left." ("1 try left.").
std::string triesLine(std::string_view error, int triesLeft);

// --- Paired computers page ---

namespace macs {
struct Row {
    std::string name;
    bool online = false;
    std::string presence; // "Online" or "Offline"
    std::string paired;   // "· paired <date>"
    bool allowPeerToBring = false;
    std::string unpairLabel; // the button's spoken label: "Unpair <name>"
    bool operator==(const Row&) const = default;
};
// `date` is `pairedAt` written as an abbreviated date in the user's locale.
Row row(const relay::PairedMac& mac, bool online, std::string_view date);
// "Unpair <name>?", "this Mac" in place of an empty name.
std::string unpairTitle(std::string_view name);
enum class Body { noRelay, empty, list };
Body body(bool hasRelay, std::size_t paired);
} // namespace macs

// --- Bring window ---

namespace bring {

// An account that can open the brought session: one with a Claude Code part.
struct Account {
    std::string id;          // "(default)" or the profile name
    std::string displayName; // "Default" or the title-cased name
    bool operator==(const Account&) const = default;
};

// The home folder a path on the other computer lies in: "/Users/<x>" or "/home/<x>"; anything else,
// and "/Users" or "/home" alone, give `localHome`.
std::string homeOf(std::string_view path, std::string_view localHome);
// The folder proposed here for the session's project.
std::string proposedFolder(const relay::RemoteSession& session, const relay::PairedMac& mac,
                           std::string_view localHome);
// The account preselected: the first whose display name is the session's account there, else the
// first offered; empty when none is offered.
std::string proposedAccount(const std::vector<Account>& accounts, std::string_view remoteProfile);

struct Choices {
    bool includeProject = true;
    bool includeSecrets = false;
    bool stopOriginal = true;
    std::string profileID;
};

// The form, top to bottom.
struct Form {
    std::string title;  // "Bring “…” here"
    std::string source; // "From <mac> · <folder>[ · N tokens of conversation]"
    // The project checkbox: its line, its caption, and the warning under it, if any.
    bool projectWaiting = false; // nothing known yet: "Project" with a spinner
    std::string projectLine;
    std::string projectCaption;
    std::optional<std::string> warning;
    std::vector<std::string> warningTip; // every left-out name, one per tooltip line
    bool showFolder = true;
    std::optional<std::string> secrets; // "1 secret file (.env)"; none: no secret files known
    std::vector<std::string> secretsTip;
    std::string stopLabel;                   // "Stop it on <mac>"
    std::vector<std::string> accountEntries; // "Claude <display name>", in order
    std::optional<std::string> costNote;
    bool canBring = true;
    bool operator==(const Form&) const = default;
};
Form form(const relay::RemoteSession& session, const relay::PairedMac& mac,
          const std::optional<relay::SessionPackage::ProjectInfo>& info, std::optional<std::int64_t> tokens,
          const std::vector<Account>& accounts, const Choices& choices);

// The progress of one transfer.
struct Progress {
    std::string title; // "Bringing “…”"
    std::vector<std::string> steps;
    std::optional<std::string> current;
    std::optional<double> fraction;
    std::optional<std::string> error;
    std::string button; // "Done" once finished, "Hide" before
    bool operator==(const Progress&) const = default;
};
Progress progress(const std::string& title, const std::vector<std::string>& steps,
                  const std::optional<std::string>& current, const std::optional<double>& fraction,
                  const std::optional<std::string>& error, bool finished);

} // namespace bring

} // namespace ambervale::app::pairing
