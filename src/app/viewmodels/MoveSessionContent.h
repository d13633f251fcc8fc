#pragma once
// What the move-session window shows: the accounts it offers, the target it suggests, the session
// it chooses, the facts and cost lines, the target labels, the choice rows for the original and
// for the target, the confirmation, the headers and when "Move Session" is enabled. The choices
// carry the raw values of the move's modes ("removeNow", "removeWhenClosed", "keep"; "addToApp",
// "terminal").

#include "core/common/Time.h"
#include "core/messaging/SessionRecord.h"
#include "core/profiles/ClaudeProfile.h"
#include "core/sessions/SessionMover.h"
#include "core/usage/UsageRecord.h"

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace ambervale::app::movesession {

inline constexpr int windowWidth = 540;
inline constexpr const char* noSessions = "No Code sessions";
inline constexpr const char* untitledHeader = "Move a session";
inline constexpr const char* deleteTitle = "Delete it instead of archiving";
inline constexpr const char* confirmCaption =
    "Code, files and data it holds will be read by that account and its organization. Check that the owner of "
    "this work allows it.";

// The accounts offered as source and target: those with a Claude Code part, in order.
std::vector<profiles::ClaudeProfile> movable(const std::vector<profiles::ClaudeProfile>& all);
const profiles::ClaudeProfile* profile(const std::vector<profiles::ClaudeProfile>& movable, const std::string& id);

// A money amount: "$%.0f" from 100 up, "$%.2f" below.
std::string money(double dollars);
// The last path component of a working folder.
std::string folderName(const std::string& cwd);

// The source account when the window starts: the request's, else the current one, else the first.
std::string sourceAccount(const std::optional<std::string>& requested, const std::string& current,
                          const std::vector<profiles::ClaudeProfile>& movable);
// The session chosen after a reload: the preselected one when it is a candidate, else the first
// candidate, else none (empty).
std::string chosenSession(const std::optional<std::string>& preselect, const std::vector<std::string>& candidates);
// The target after a reload: the current one while it names another existing account; otherwise the
// other account with the most headroom (budget less this week's cost; ties to the earlier one), or
// none (empty).
std::string suggestedTarget(const std::string& fromID, const std::string& toID,
                            const std::vector<profiles::ClaudeProfile>& movable,
                            const std::map<std::string, double>& budgets,
                            const std::map<std::string, double>& weekCosts);
// The original's mode after a reload: "removeNow" becomes "removeWhenClosed" while the source's
// Claude desktop is closed.
std::string originalAfterReload(const std::string& original, bool sourceRunning);

// The dollars of the session's records since the start of this week.
double weekCost(const std::vector<usage::UsageRecord>& records, TimePoint now);
// "<folder> · <cost> this week", then " · working now" or " · open, idle" for a live session.
std::string facts(const std::string& cwd, double weekCost, const std::optional<messaging::SessionRecord>& live);
// The target picker's entry: the name, with "(<left> left this week)" or "(over budget)" under a budget.
std::string budgetLabel(const profiles::ClaudeProfile& profile, const std::optional<double>& budget, double weekCost);
// "The first reply in <To> reads the whole conversation again: …"; none without a cost.
std::optional<std::string> firstReplyLine(const std::string& to,
                                          const std::optional<sessions::SessionMover::ReplyCost>& cost);

// "Move “<title>”" with a chosen session, else "Move a session".
std::string header(const std::optional<std::string>& sessionTitle);
// "<title>  ·  <folder>".
std::string sessionEntry(const std::string& title, const std::string& cwd);
std::string originalHeading(const std::string& from);
std::string afterHeading(const std::string& to);
std::string confirmTitle(const std::string& to);
std::string deleteCaption(const std::string& from);
// "Moving", or "Moving “<title>”".
std::string progressTitle(const std::optional<std::string>& sessionTitle);

struct Choice {
    std::string value; // the raw value of the mode the row sets
    std::string title;
    std::string detail;
    bool operator==(const Choice&) const = default;
};
// The rows for the original: with a Code-tab record and the source's Claude desktop running, "now"
// and "when it closes"; otherwise one "Remove it"; "Keep it" last.
std::vector<Choice> originalChoices(bool hasAppRecord, bool sourceRunning, std::size_t sourceLive,
                                    const std::string& from);
// Whether the "Delete it instead of archiving" box shows: unless the original is kept.
bool showsDelete(const std::string& original);
std::vector<Choice> afterChoices(bool targetRunning, const std::string& to);

// "Move Session" needs a session, a target and the confirmation.
bool canMove(bool hasSession, bool hasTarget, bool confirmed);

} // namespace ambervale::app::movesession
