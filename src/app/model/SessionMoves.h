#pragma once
// The values of moving a session between accounts, as the model and the move window use them: a
// session that can be moved, what happens in the target account, what happens to the original;
// and when a cleanup of a running Claude desktop happens.

#include "core/common/Time.h"

#include <array>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace ambervale::app {

// One session of an account that can be moved; identified by its Claude Code session id.
struct MoveCandidate {
    std::string cliSessionId;             // the Claude Code session id (the name of its history file)
    std::string title;                    // the Code-tab record's title, or the live session's name
    std::string cwd;                      // the session's working folder
    std::optional<std::string> appRecord; // its Code-tab record; none for a session only in a terminal
    TimePoint lastActivity{};

    const std::string& id() const { return cliSessionId; }
    bool operator==(const MoveCandidate&) const = default;
};

// What happens in the target account once the conversation is copied.
enum class AfterMove {
    addToApp, // added to the target account's Claude desktop Code tab
    terminal, // opened in a terminal as the target account
};
inline constexpr std::array<AfterMove, 2> allAfterMoves = {AfterMove::addToApp, AfterMove::terminal};
// "addToApp", "terminal".
std::string_view id(AfterMove value);
std::optional<AfterMove> afterMove(std::string_view rawValue);

// What happens to the original session in the source account.
enum class OriginalMode {
    removeNow,        // at once; a running Claude desktop of the source is quit first and opened again
    removeWhenClosed, // at once when the source's Claude desktop is closed, else once it closes
    keep,             // left alone
};
inline constexpr std::array<OriginalMode, 3> allOriginalModes = {OriginalMode::removeNow,
                                                                 OriginalMode::removeWhenClosed, OriginalMode::keep};
// "removeNow", "removeWhenClosed", "keep".
std::string_view id(OriginalMode value);
std::optional<OriginalMode> originalMode(std::string_view rawValue);

// When a cleanup happens for an account whose Claude desktop is running.
enum class CleanupWhen {
    whenClosed, // queued, and done once that Claude desktop has closed
    now,        // that Claude desktop quit, the sessions cleared, and it opened again
};
inline constexpr std::array<CleanupWhen, 2> allCleanupWhens = {CleanupWhen::whenClosed, CleanupWhen::now};
// "whenClosed", "now".
std::string_view id(CleanupWhen value);
std::optional<CleanupWhen> cleanupWhen(std::string_view rawValue);

// A session's title or name from outside, quoted in a sentence of a move or a cleanup: on one line,
// cut in the middle past `quotedNameLength` characters, in straight double quotation marks.
inline constexpr std::size_t quotedNameLength = 60;
std::string quotedName(std::string_view name);

// What a cleanup did: whether all of it went as asked, and a sentence for the user.
struct CleanupOutcome {
    bool ok = false;
    std::string message;
    bool operator==(const CleanupOutcome&) const = default;
};

} // namespace ambervale::app

template <> struct std::hash<ambervale::app::MoveCandidate> {
    std::size_t operator()(const ambervale::app::MoveCandidate& candidate) const noexcept;
};
