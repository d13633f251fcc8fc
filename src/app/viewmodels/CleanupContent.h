#pragma once
// What the cleanup window shows: the accounts it offers and the one it opens on, the summary, the
// four kind rows with their lists, the choices, the outcome and the buttons, over the window's
// state and the account's cleanup plan.

#include "core/common/DateText.h"
#include "core/common/Time.h"
#include "core/profiles/ClaudeProfile.h"
#include "core/sessions/SessionCleanup.h"
#include "core/sessions/SessionMover.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace ambervale::app::cleanup {

using Kind = sessions::SessionCleanup::Kind;
using Plan = sessions::SessionCleanup::Plan;
using AppSession = sessions::AppSession;

inline constexpr int windowWidth = 560;
inline constexpr const char* title = "Clean up sessions";
// The stepper of "Sessions not used lately".
inline constexpr int minDays = 7;
inline constexpr int maxDays = 365;
inline constexpr int dayStep = 7;
inline constexpr const char* daysSuffix = " days";
// A kind's list shows this many sessions at most.
inline constexpr std::size_t listedLines = 30;

// The accounts that can be chosen: those with both a Claude desktop and a Claude Code part, in order.
std::vector<profiles::ClaudeProfile> choosable(const std::vector<profiles::ClaudeProfile>& all);
// The account the window shows when it appears: the preset, else the current one, else the first
// choosable account, else none (empty).
std::string shownAccount(const std::optional<std::string>& preset, const std::string& current,
                         const std::vector<profiles::ClaudeProfile>& choosable);
// The choosable account of `id`, or null.
const profiles::ClaudeProfile* profile(const std::vector<profiles::ClaudeProfile>& choosable, const std::string& id);

// Every kind but `unused`.
std::set<Kind> initialSelection();
// The sessions to clean: the plan's sessions of each selected kind, in the kinds' order.
std::vector<AppSession> chosen(const Plan& plan, const std::set<Kind>& selected);

// "Claude <name>".
std::string pickerEntry(const profiles::ClaudeProfile& profile);
// "Claude <name> lists <n> Code session(s). Running, starred and allowed sessions, …".
std::string summary(const profiles::ClaudeProfile& profile, std::size_t listed);

struct Line {
    std::string id; // the record's session id
    std::string title;
    std::string when; // the last activity, relative to now
};

struct KindRow {
    Kind kind;
    std::string title;
    std::string count;
    std::string description;
    bool checked = false;
    bool enabled = false;              // the plan holds sessions of the kind
    std::optional<std::string> toggle; // "Show" or "Hide"; none without sessions
    bool stepper = false;              // `unused` only
    bool expanded = false;
    std::vector<Line> lines;         // while expanded: the first 30
    std::optional<std::string> more; // "and <n> more"
};
std::string description(Kind kind);
KindRow kindRow(Kind kind, const Plan& plan, const std::set<Kind>& selected, const std::set<Kind>& expanded,
                TimePoint now, const DateLocale& where = {});

template <typename Value> struct Choice {
    Value value;
    std::string title;
};
// Bound to `delete`: archive (false) or the Trash (true).
std::vector<Choice<bool>> deleteChoices();
// Bound to `when`, shown while the account's Claude desktop runs: false for when it next closes,
// true for now.
std::vector<Choice<bool>> whenChoices(const profiles::ClaudeProfile& profile);
extern const char* const whenNote;

struct Outcome {
    bool ok = false;
    std::string message;
    bool operator==(const Outcome&) const = default;
};

struct Buttons {
    std::string dismiss; // "Done" after a cleanup that went through, else "Cancel"
    std::string cleanUp; // "Clean Up <n> Session(s)", or "Clean Up" with nothing chosen
    bool cleanUpEnabled = false;
};
Buttons buttons(std::size_t chosenCount, bool working, const std::optional<Outcome>& outcome);

} // namespace ambervale::app::cleanup
