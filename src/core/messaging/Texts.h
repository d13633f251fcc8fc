#pragma once
// Every fixed text of the messaging service's formats and decisions, in one place: file names, status
// words and sentences, routing reasons and the prefix a delivered message carries. Callers build their
// texts only through these, so a wording changes in exactly one spot.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace ambervale::messaging::texts {

// Names the service registers under.
inline constexpr std::string_view defaultTrellName = "Ambervale";
inline constexpr std::string_view formerTrellName = "Veltrane";

// Files.
inline constexpr std::string_view configFileName = "config.json";
inline constexpr std::string_view badConfigFileName = "config.json.bad";
inline constexpr std::string_view logFileName = "trell.log";
inline constexpr std::string_view rotatedLogFileName = "trell.log.1";
inline constexpr std::string_view defaultSocketDir = "/tmp/cc-socks";
inline constexpr std::string_view defaultTrustedVersion = "2.1.347";

// Status titles.
inline constexpr std::string_view statusStarting = "Starting\u2026";
inline constexpr std::string_view statusOff = "Off";
inline constexpr std::string_view statusWaiting = "Waiting";
inline constexpr std::string_view statusPaused = "Paused";
inline constexpr std::string_view statusError = "Error";
inline constexpr std::string_view statusRunning = "Running";

// Status sentences.
inline constexpr std::string_view waitingForSecondAccount = "Waiting for a second account.";
std::string waitingForSocketDir(std::string_view socketDir);
// `versions` is the untrusted list already joined with ", ".
std::string untestedVersions(std::string_view versions);

// Events of the service's life.
std::string started(std::int64_t pid);
std::string listeningOn(std::string_view socketPath);
std::string joined(std::string_view accountLabel, std::string_view trellName);
std::string left(std::string_view accountLabel);
inline constexpr std::string_view leftAllAccounts = "Left all accounts.";
// `versions` is the untrusted list already joined with ", ".
std::string pausedForVersions(std::string_view versions);
std::string versionTrusted(std::string_view version);
std::string versionFailedCheck(std::string_view version);
// How an unsupported peer protocol appears in the untrusted list.
std::string peerProtocolEntry(std::int64_t protocol);

// Events of a received message. A dropped message is logged as "Dropped " + reason + ".".
std::string dropped(std::string_view reason);
inline constexpr std::string_view loopDropped = "Dropped a message that already went through the trell (loop).";
std::string rateLimitReached(std::string_view senderKey);
// The sender key of a message without a sender socket.
inline constexpr std::string_view unknownSenderKey = "unknown";
std::string claimsAnotherSocket(std::string_view ownerName, std::string_view socketPath, std::int64_t pid);
std::string rejectedFrom(std::string_view senderName, std::string_view reason);
std::string forwardedEvent(std::string_view senderName, std::string_view senderLabel, std::string_view destinationName,
                           std::string_view destinationLabel, std::size_t bytes);
std::string receivedEvent(std::string_view senderName, std::string_view senderLabel, std::size_t bytes);
std::string sentEvent(std::string_view targetName, std::string_view targetLabel, std::size_t bytes);
// The reason a delivery failed, sent back to the sender.
std::string couldNotReach(std::string_view destinationName, std::string_view error);
inline constexpr std::string_view couldNotEncode = "the message could not be encoded";
// Every answer to a sender of an undelivered message starts with this.
inline constexpr std::string_view notDelivered = "[Ambervale] Not delivered: ";

// Events of connections to the service's socket.
std::string connectionRefused(std::int64_t pid, std::string_view why);
std::string connectionClosed(std::int64_t pid, std::string_view why);
inline constexpr std::string_view tooManyConnectionsFromPeer =
    "it already holds as many connections as one process may";
inline constexpr std::string_view idlestMadeWay = "every connection was taken and it had been idle longest";
inline constexpr std::string_view lineNotFinishedInTime = "it did not finish a line in time";

// A message from the user to a session: the text as the session receives it, and the completion's
// sentences.
std::string fromTheUser(std::string_view text, std::string_view trellName);
inline constexpr std::string_view notRunning = "The trell is not running.";
inline constexpr std::string_view noInbox = "That session has no inbox.";
std::string userCouldNotReach(std::string_view targetName, std::string_view error);

// Event log record: the line that carries a message body starts with this.
inline constexpr std::string_view logBodyLead = "    text: ";
inline constexpr std::string_view logContinuation = "    ";

// Reasons for dropping a message (logged only).
inline constexpr std::string_view noSenderAddress = "no sender address";
inline constexpr std::string_view fromTheTrellItself = "message from the trell itself";
inline constexpr std::string_view unknownSender = "sender is not a known session";

// Reasons for rejecting a message (sent back to the sender).
std::string notOnAllowList(std::string_view senderName);
std::string messageTooLarge(std::int64_t limitBytes);
std::string noLongerOnAllowList(std::string_view partnerName);
std::string sayWhoItIsFor();
std::string noLiveSessionNamed(std::string_view addressDisplay);
std::string addressNotOnAllowList(std::string_view addressDisplay);
// `choices` are the "@Label/name:" items, already joined with ", ".
std::string ambiguousName(std::string_view name, std::string_view choices);

// The prefix a delivered message carries: [from "<name>" in <account>] followed by the text. The name
// and label are made safe to quote on one line first (see `quotableName` and `oneLine`).
std::string deliveredText(std::string_view senderName, std::string_view senderAccountLabel, std::string_view text);
// The label shown for a session whose account is not in the configuration.
inline constexpr std::string_view unknownAccount = "?";
// The account shown in a delivery when the sender's account is not in the configuration.
inline constexpr std::string_view anotherAccount = "another account";

// Control characters and line or paragraph separators each become one space, so the text stays on
// the line it is put on.
std::string oneLine(std::string_view text);
// `oneLine`, with backslash and double quote escaped by a backslash, so that the text can sit between
// double quotes without closing them.
std::string quotableName(std::string_view text);

} // namespace ambervale::messaging::texts
