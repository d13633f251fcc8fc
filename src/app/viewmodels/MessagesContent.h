#pragma once
// What the messages window says and offers, from the configuration and the service's snapshot: the
// sessions one can write to, the "To" picker's sections, the chosen target, whether Send is usable,
// and the result and caption lines.

#include "core/common/Result.h"
#include "core/messaging/SessionRecord.h"
#include "core/messaging/TrellConfig.h"
#include "core/messaging/TrellSnapshot.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ambervale::app::messages {

// The snapshot's live sessions sorted by their account's label ("?" for an account the
// configuration does not hold), then by name, both in code-point order; the sort keeps the
// snapshot's order among equals.
std::vector<messaging::SessionRecord> sessions(const std::vector<messaging::SessionRecord>& live,
                                               const messaging::TrellConfig& config);

struct PickerItem {
    std::string name; // the session's name, shown as it is
    std::string id;   // SessionRecord::id()
};
struct PickerSection {
    std::string header; // the account's label, shown as it is
    std::vector<PickerItem> items;
};
inline constexpr std::string_view noChoice = "Choose a session";
// One section per enabled account of the configuration, in its order, that has a session in `sorted`.
std::vector<PickerSection> picker(const std::vector<messaging::SessionRecord>& sorted,
                                  const messaging::TrellConfig& config);

// The first of `sorted` whose id is `targetID`.
std::optional<messaging::SessionRecord> target(const std::vector<messaging::SessionRecord>& sorted,
                                               const std::optional<std::string>& targetID);

// Send is usable with a target, a text that is not only white space and line breaks, and no send
// under way.
bool canSend(bool hasTarget, std::string_view text, bool sending);
// The line after a send: the failure as the trell says it, or "Sent to <name>."
std::string resultText(const Result<void>& sent, std::string_view sentTo);
std::string caption(std::string_view trellName);
inline constexpr std::string_view noReplies = "No replies yet.";

} // namespace ambervale::app::messages
