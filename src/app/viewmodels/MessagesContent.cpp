/*
 * Prepares what the messages window lists and says. The list that sessions sorts is the one meant
 * for picker and target: picker groups it by account and hands out session ids, and target turns
 * such an id back into its record. canSend then decides whether sending is possible, and
 * resultText words the outcome. Nothing is stored here, so a target is looked up afresh in each
 * list.
 */
#include "app/viewmodels/MessagesContent.h"

#include <algorithm>

namespace ambervale::app::messages {

std::vector<messaging::SessionRecord> sessions(const std::vector<messaging::SessionRecord>& live,
                                               const messaging::TrellConfig& config) {
    // Returns a view of the label to avoid a copy at each comparison; the view must not outlive
    // the account it points into.
    auto labelOf = [&config](const messaging::SessionRecord& s) -> std::string_view {
        const auto* account = config.account(s.accountID);
        return account ? std::string_view(account->label) : std::string_view("?");
    };
    std::vector<messaging::SessionRecord> sorted = live;
    // std::string compares bytes, which for UTF-8 is code-point order.
    std::stable_sort(sorted.begin(), sorted.end(), [&](const auto& a, const auto& b) {
        const auto la = labelOf(a), lb = labelOf(b);
        if (la != lb)
            return la < lb;
        return a.name < b.name;
    });
    return sorted;
}

std::vector<PickerSection> picker(const std::vector<messaging::SessionRecord>& sorted,
                                  const messaging::TrellConfig& config) {
    std::vector<PickerSection> sections;
    // Accounts drive the outer loop, so sections follow the configuration while the items inside
    // keep the order of the sorted list. Sessions of a disabled or unknown account land in no
    // section, though target can still find them by id.
    for (const auto& account : config.accounts) {
        if (!account.enabled)
            continue;
        PickerSection section{account.label, {}};
        for (const auto& s : sorted)
            if (s.accountID == account.sessionsDir)
                section.items.push_back({s.name, s.id()});
        if (!section.items.empty())
            sections.push_back(std::move(section));
    }
    return sections;
}

std::optional<messaging::SessionRecord> target(const std::vector<messaging::SessionRecord>& sorted,
                                               const std::optional<std::string>& targetID) {
    if (!targetID)
        return std::nullopt;
    // A session that has ended is no longer in the list, so its id yields no target even though
    // one was chosen.
    for (const auto& s : sorted)
        if (s.id() == *targetID)
            return s;
    return std::nullopt;
}

bool canSend(bool hasTarget, std::string_view text, bool sending) {
    // For an empty text all_of is true, so it counts as blank too. The characters are compared one
    // by one, independent of the locale; other Unicode spaces count as text.
    const bool blank = std::all_of(text.begin(), text.end(), [](char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
    });
    return hasTarget && !blank && !sending;
}

std::string resultText(const Result<void>& sent, std::string_view sentTo) {
    if (!sent)
        return sent.error().message;
    return "Sent to " + std::string(sentTo) + ".";
}

std::string caption(std::string_view trellName) {
    return "The session sees your message as coming from \"" + std::string(trellName) +
           "\". Its reply comes back here, and as a notification.";
}

} // namespace ambervale::app::messages
