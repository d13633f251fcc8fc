#pragma once
// What the Accounts page says, from plain values: its list rows, which account is selected, the
// remove button's state and the removal sheet's texts. The page's widgets keep the selection and
// the sheet's two options; everything they show comes from here.

#include "core/common/Result.h"
#include "core/profiles/ClaudeProfile.h"

#include <optional>
#include <string>
#include <vector>

namespace ambervale::app::accountspage {

// "Claude and Claude Code", "Claude" or "Claude Code", after the account's parts.
std::string kindText(const profiles::ClaudeProfile& profile);

struct Row {
    std::string id;   // the account id: the row's identity
    std::string name; // display name
    std::string kind; // kindText
    bool operator==(const Row&) const = default;
};
std::vector<Row> rows(const std::vector<profiles::ClaudeProfile>& profiles);

// The first account whose id is `selection`; never another one.
const profiles::ClaudeProfile* selected(const std::vector<profiles::ClaudeProfile>& profiles,
                                        const std::optional<std::string>& selection);
// What the page selects when it is shown (and again when the refresh it starts lands): an existing
// selection stays; none becomes `selecting` when given, else the first account's id, else none.
std::optional<std::string> selectionOnShow(const std::optional<std::string>& selection,
                                           const std::optional<std::string>& selecting,
                                           const std::vector<profiles::ClaudeProfile>& profiles);
// After a removal: the first account's id, none without accounts.
std::optional<std::string> selectionAfterRemoval(const std::vector<profiles::ClaudeProfile>& profiles);

inline constexpr const char* chooseAccount = "Choose an account";
inline constexpr const char* addTitle = "Add Account";
inline constexpr const char* addTooltip = "Add a Claude account";
inline constexpr const char* removeTooltip = "Remove this account from Ambervale";

struct RemoveButton {
    bool enabled = false; // an account other than the default one is selected
    std::string accessibleName;
    bool operator==(const RemoveButton&) const = default;
};
RemoveButton removeButton(const profiles::ClaudeProfile* selected);

// The removal sheet of one account.
struct RemovalSheet {
    std::string title;
    std::string body;
    std::optional<std::string> trashDesktop; // the toggle's label; none without a Claude desktop part
    std::optional<std::string> trashCode;    // none without a Claude Code part
    bool operator==(const RemovalSheet&) const = default;
};
inline constexpr int sheetWidth = 460;
RemovalSheet removalSheet(const profiles::ClaudeProfile& profile);

// What a finished removal leaves in the model's error and notes: its notes and no error, or its
// error alone with the notes as they were.
struct Feedback {
    std::optional<std::string> lastError;
    std::vector<std::string> lastNotes;
    bool operator==(const Feedback&) const = default;
};
Feedback removalFeedback(const Result<std::vector<std::string>>& result, const std::vector<std::string>& notesBefore);

} // namespace ambervale::app::accountspage
