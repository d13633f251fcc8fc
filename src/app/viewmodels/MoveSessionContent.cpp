/*
 * Supplies the defaults, choices and wording for moving a session from one account to another. The
 * list made by movable is the basis for the account picks: sourceAccount and suggestedTarget
 * choose from it, the latter by the room left in each weekly budget. weekCost yields the sums that
 * facts and budgetLabel print. The choice ids are plain strings shared between functions, so
 * originalChoices, originalAfterReload and showsDelete must keep the same spelling.
 */
#include "app/viewmodels/MoveSessionContent.h"

#include "core/usage/UsageFormat.h"
#include "core/usage/UsageReport.h"
#include "core/usage/UsageTotals.h"

#include <algorithm>
#include <filesystem>

namespace ambervale::app::movesession {

namespace {

const char* const open = "\u201C";
const char* const close = "\u201D";

} // namespace

std::vector<profiles::ClaudeProfile> movable(const std::vector<profiles::ClaudeProfile>& all) {
    std::vector<profiles::ClaudeProfile> out;
    // Only profiles with a Claude Code side can give or take a session; the order of the input is
    // kept.
    std::copy_if(all.begin(), all.end(), std::back_inserter(out),
                 [](const profiles::ClaudeProfile& p) { return p.code.has_value(); });
    return out;
}

const profiles::ClaudeProfile* profile(const std::vector<profiles::ClaudeProfile>& movable, const std::string& id) {
    auto it =
        std::find_if(movable.begin(), movable.end(), [&](const profiles::ClaudeProfile& p) { return p.id() == id; });
    // The pointer leads into the caller's vector, so it is valid only while that vector lives and
    // is not changed. Callers must allow for null when the id is not in the list.
    return it == movable.end() ? nullptr : &*it;
}

std::string money(double dollars) {
    return usage::UsageFormat::dollars(dollars);
}

std::string folderName(const std::string& cwd) {
    std::string trimmed = cwd;
    // Trailing slashes go first, or the last component would be empty: "/work/app//" becomes
    // "/work/app" and gives "app". The size test leaves a lone "/" in place.
    while (trimmed.size() > 1 && trimmed.back() == '/')
        trimmed.pop_back();
    const auto slash = trimmed.rfind('/');
    // A path without a slash is its own name, and for "/" the part after the slash would be empty,
    // so both are returned whole.
    if (slash == std::string::npos || trimmed.size() == 1)
        return trimmed;
    return trimmed.substr(slash + 1);
}

std::string sourceAccount(const std::optional<std::string>& requested, const std::string& current,
                          const std::vector<profiles::ClaudeProfile>& movable) {
    // A requested account is taken as it is, without a look at the movable list, and so is the
    // current one. The result is empty only if neither is given and no account is movable, or if
    // the request itself is empty.
    if (requested)
        return *requested;
    if (!current.empty())
        return current;
    return movable.empty() ? std::string() : movable.front().id();
}

std::string chosenSession(const std::optional<std::string>& preselect, const std::vector<std::string>& candidates) {
    // Unlike a requested account, a preselected session must be among the candidates; a stale one
    // falls back to the first, and no candidates give an empty string.
    if (preselect && std::find(candidates.begin(), candidates.end(), *preselect) != candidates.end())
        return *preselect;
    return candidates.empty() ? std::string() : candidates.front();
}

std::string suggestedTarget(const std::string& fromID, const std::string& toID,
                            const std::vector<profiles::ClaudeProfile>& movable,
                            const std::map<std::string, double>& budgets,
                            const std::map<std::string, double>& weekCosts) {
    // A target already picked is kept as long as it is movable and differs from the source, so a
    // user's choice is not replaced by a roomier account.
    if (toID != fromID && profile(movable, toID))
        return toID;
    auto headroom = [&](const std::string& id) {
        auto budget = budgets.find(id);
        auto cost = weekCosts.find(id);
        // A missing budget or cost counts as 0. Budget 20 with cost 5 leaves 15, while an account
        // without a budget that cost 5 has -5 and ranks below it.
        return (budget == budgets.end() ? 0.0 : budget->second) - (cost == weekCosts.end() ? 0.0 : cost->second);
    };
    std::string best;
    double bestRoom = 0;
    for (const auto& p : movable) {
        if (p.id() == fromID)
            continue;
        const double room = headroom(p.id());
        // The empty test accepts the first candidate even with negative room, which the starting
        // value 0 would otherwise shut out. The strict comparison lets the earlier account win a
        // tie. With no account but the source, the result stays empty.
        if (best.empty() || room > bestRoom) {
            best = p.id();
            bestRoom = room;
        }
    }
    return best;
}

std::string originalAfterReload(const std::string& original, bool sourceRunning) {
    // originalChoices offers "removeNow" only while the source runs, so once it has closed that
    // selection would match no row. It moves to "removeWhenClosed"; the other choices pass
    // through.
    return original == "removeNow" && !sourceRunning ? "removeWhenClosed" : original;
}

double weekCost(const std::vector<usage::UsageRecord>& records, TimePoint now) {
    const TimePoint start = usage::UsageReport::weekStart(now);
    std::vector<usage::UsageRecord> week;
    std::copy_if(records.begin(), records.end(), std::back_inserter(week),
                 [&](const usage::UsageRecord& r) { return r.time >= start; });
    return usage::UsageTotals::of(week).cost;
}

std::string facts(const std::string& cwd, double weekCost, const std::optional<messaging::SessionRecord>& live) {
    std::string line = folderName(cwd) + " \u00B7 " + money(weekCost) + " this week";
    // Any status other than "busy" reads as idle; without a live session the line ends after the
    // cost.
    if (live)
        line += live->status == "busy" ? " \u00B7 working now" : " \u00B7 open, idle";
    return line;
}

std::string budgetLabel(const profiles::ClaudeProfile& profile, const std::optional<double>& budget, double weekCost) {
    if (!budget)
        return profile.displayName();
    // Exactly nothing left already reads "over budget": a budget of 20 with a cost of 12 leaves 8,
    // with a cost of 20 it is over. An account without a budget shows its name alone.
    const double left = *budget - weekCost;
    return profile.displayName() + " (" + (left > 0 ? money(left) + " left this week" : "over budget") + ")";
}

std::optional<std::string> firstReplyLine(const std::string& to,
                                          const std::optional<sessions::SessionMover::ReplyCost>& cost) {
    if (!cost)
        return std::nullopt;
    return "The first reply in " + to + " reads the whole conversation again: about " +
           usage::UsageFormat::tokens(cost->tokens) + " tokens, roughly " + money(cost->dollars) +
           ". Run /compact in the session first to make that smaller.";
}

std::string header(const std::optional<std::string>& sessionTitle) {
    // The quote is wrapped in std::string because two plain character pointers cannot be added.
    return sessionTitle ? "Move " + std::string(open) + *sessionTitle + close : untitledHeader;
}

std::string sessionEntry(const std::string& title, const std::string& cwd) {
    return title + "  \u00B7  " + folderName(cwd);
}

std::string originalHeading(const std::string& from) {
    return "The original in " + from;
}

std::string afterHeading(const std::string& to) {
    return "Then, in " + to;
}

std::string confirmTitle(const std::string& to) {
    return "The whole conversation moves to " + to;
}

std::string deleteCaption(const std::string& from) {
    return "Its entry and its history in " + from +
           " go to the Trash, so it can't be reopened there. Archiving keeps a way back.";
}

std::string progressTitle(const std::optional<std::string>& sessionTitle) {
    return sessionTitle ? "Moving " + std::string(open) + *sessionTitle + close : "Moving";
}

std::vector<Choice> originalChoices(bool hasAppRecord, bool sourceRunning, std::size_t sourceLive,
                                    const std::string& from) {
    std::vector<Choice> rows;
    // Removing at once needs both an app record and a running app; otherwise there is nothing to
    // restart and a single removal row is enough.
    if (hasAppRecord && sourceRunning) {
        std::string stops;
        // With no live sessions the clause is left out; 1 gives "1 running session stops", 2 give
        // "2 running sessions stop".
        if (sourceLive > 0)
            stops = "; its " + std::to_string(sourceLive) +
                    (sourceLive == 1 ? " running session stops" : " running sessions stop") + " for a moment";
        rows.push_back(
            {"removeNow", "Remove it now",
             "Claude " + from + " restarts to drop it" + stops + ". Not for the Claude you're chatting in."});
        rows.push_back({"removeWhenClosed", "Remove it when Claude " + from + " next closes",
                        "It stays in the sidebar until then. Don't keep using it."});
    } else {
        // The id is the same as in the other branch though the label differs, so a selection stays
        // valid when the source opens or closes.
        rows.push_back({"removeWhenClosed", "Remove it",
                        hasAppRecord ? "Claude " + from + " isn't open, so it's removed right away."
                                     : "Stops it in its terminal; the history stays on disk."});
    }
    rows.push_back({"keep", "Keep it", "Both copies stay. Use only one of them."});
    return rows;
}

bool showsDelete(const std::string& original) {
    // Every id but "keep" counts as a removal, so a new choice that leaves the original alone has
    // to be excluded here.
    return original != "keep";
}

std::vector<Choice> afterChoices(bool targetRunning, const std::string& to) {
    // Both rows are offered whether or not the target runs; only the first one's explanation
    // changes, so a selected id stays valid.
    return {{"addToApp", "Add it to Claude " + to,
             targetRunning ? "It appears in the Code sidebar right away. Nothing is interrupted."
                           : "Claude " + to + " isn't open: it's in the Code sidebar when you open it."},
            {"terminal", "Open it in Terminal", "Continues right away with claude --resume, as " + to + "."}};
}

bool canMove(bool hasSession, bool hasTarget, bool confirmed) {
    return hasSession && hasTarget && confirmed;
}

} // namespace ambervale::app::movesession
