/*
 * Computes what the cleanup window shows from its state and a cleanup plan, and performs no
 * cleanup itself. choosable narrows the accounts, and shownAccount and profile pick one of them.
 * chosen collects the sessions of the ticked kinds; the number of chosen sessions is what buttons
 * takes. kindRow describes one kind, whose ticked and expanded states are separate sets, so a list
 * can be open without being selected.
 */
#include "app/viewmodels/CleanupContent.h"

#include <algorithm>

namespace ambervale::app::cleanup {

namespace {

// The words bring their own leading space: 1 gives "1 Session", while 0 and 2 give "0 Sessions"
// and "2 Sessions".
std::string plural(std::size_t n, const char* one, const char* many) {
    return std::to_string(n) + (n == 1 ? one : many);
}

} // namespace

// A const at namespace scope is private to its source file by default; the header's extern
// declaration is what lets other files link to it.
const char* const whenNote = "Claude for Mac only accepts these changes while it's closed. Don't pick \"Now\" for "
                             "the Claude you're chatting in.";

std::vector<profiles::ClaudeProfile> choosable(const std::vector<profiles::ClaudeProfile>& all) {
    std::vector<profiles::ClaudeProfile> both;
    std::copy_if(all.begin(), all.end(), std::back_inserter(both),
                 [](const profiles::ClaudeProfile& p) { return p.desktop && p.code; });
    return both;
}

// Neither the preset nor the current id is checked against the choosable accounts, so profile may
// return null for the result.
std::string shownAccount(const std::optional<std::string>& preset, const std::string& current,
                         const std::vector<profiles::ClaudeProfile>& choosable) {
    if (preset)
        return *preset;
    if (!current.empty())
        return current;
    return choosable.empty() ? std::string() : choosable.front().id();
}

const profiles::ClaudeProfile* profile(const std::vector<profiles::ClaudeProfile>& choosable, const std::string& id) {
    auto it = std::find_if(choosable.begin(), choosable.end(),
                           [&](const profiles::ClaudeProfile& p) { return p.id() == id; });
    // Points into the caller's vector and is valid only as long as that vector is left unchanged.
    return it == choosable.end() ? nullptr : &*it;
}

std::set<Kind> initialSelection() {
    return {Kind::broken, Kind::empty, Kind::oldScheduledRuns};
}

std::vector<AppSession> chosen(const Plan& plan, const std::set<Kind>& selected) {
    std::vector<AppSession> out;
    // Walking allKinds, not the selected set, fixes the order of the result. Sessions within a
    // kind keep the plan's order.
    for (Kind kind : sessions::SessionCleanup::allKinds) {
        auto it = plan.byKind.find(kind);
        // A selected kind may have no entry in the plan; it then adds nothing.
        if (selected.contains(kind) && it != plan.byKind.end())
            out.insert(out.end(), it->second.begin(), it->second.end());
    }
    return out;
}

std::string pickerEntry(const profiles::ClaudeProfile& profile) {
    return "Claude " + profile.displayName();
}

std::string summary(const profiles::ClaudeProfile& profile, std::size_t listed) {
    return "Claude " + profile.displayName() + " lists " + plural(listed, " Code session", " Code sessions") +
           ". Running, starred and allowed sessions, and each scheduled task's latest run, are never touched.";
}

std::string description(Kind kind) {
    switch (kind) {
    case Kind::broken:
        return "Their history is gone, so they can't be opened.";
    case Kind::empty:
        return "Started but never used (older than an hour).";
    case Kind::oldScheduledRuns:
        return "Each run of a scheduled task is a session; the latest run of each task stays.";
    case Kind::unused:
        return "Not opened for this long.";
    }
    return {};
}

KindRow kindRow(Kind kind, const Plan& plan, const std::set<Kind>& selected, const std::set<Kind>& expanded,
                TimePoint now, const DateLocale& where) {
    // Stands in for a kind the plan lacks. Being static, it outlives the call, and `list` can
    // refer to it or to the plan's own vector without copying either.
    static const std::vector<AppSession> none;
    auto it = plan.byKind.find(kind);
    const auto& list = it == plan.byKind.end() ? none : it->second;
    // The count covers the kind's whole list, not just the lines shown. A row can be checked and
    // yet disabled, when its kind is selected but has no sessions.
    KindRow row{.kind = kind,
                .title = std::string(sessions::SessionCleanup::title(kind)),
                .count = std::to_string(list.size()),
                .description = description(kind),
                .checked = selected.contains(kind),
                .enabled = !list.empty(),
                .toggle = std::nullopt,
                .stepper = kind == Kind::unused,
                .expanded = expanded.contains(kind),
                .lines = {},
                .more = std::nullopt};
    if (!list.empty())
        row.toggle = row.expanded ? "Hide" : "Show";
    // A collapsed row keeps its count and toggle but leaves `lines` and `more` empty.
    if (!row.expanded)
        return row;
    for (std::size_t i = 0; i < list.size() && i < listedLines; ++i)
        row.lines.push_back({list[i].sessionId, list[i].title, relativeDate(list[i].lastActivity, now, where)});
    // With 34 sessions, 30 lines are followed by "and 4 more"; with exactly 30 nothing is added.
    // The test also keeps the unsigned subtraction from wrapping round.
    if (list.size() > listedLines)
        row.more = "and " + std::to_string(list.size() - listedLines) + " more";
    return row;
}

std::vector<Choice<bool>> deleteChoices() {
    return {{false, "Archive them (they stay in Claude's archive)"},
            {true, "Delete them (entries and history go to the Trash)"}};
}

std::vector<Choice<bool>> whenChoices(const profiles::ClaudeProfile& profile) {
    const std::string name = profile.displayName();
    return {{false, "When Claude " + name + " next closes (nothing is interrupted)"},
            {true, "Now: restart Claude " + name + " (its running sessions stop for a moment)"}};
}

Buttons buttons(std::size_t chosenCount, bool working, const std::optional<Outcome>& outcome) {
    // A failed outcome counts the same as none: the dismiss button stays "Cancel" and cleaning up
    // can be tried again. After a success it stays disabled, even with sessions still chosen.
    const bool succeeded = outcome && outcome->ok;
    return {.dismiss = succeeded ? "Done" : "Cancel",
            .cleanUp = chosenCount == 0 ? "Clean Up" : "Clean Up " + plural(chosenCount, " Session", " Sessions"),
            .cleanUpEnabled = chosenCount > 0 && !working && !succeeded};
}

} // namespace ambervale::app::cleanup
