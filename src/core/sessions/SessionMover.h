#pragma once
// Claude desktop Code-tab sessions and their Claude Code histories, as the application core needs
// them. Moving sessions between accounts builds on these.

#include "core/profiles/ClaudeProfile.h"

#include <optional>
#include <string>
#include <vector>

namespace ambervale::sessions::SessionMover {

// One Code-tab session record of Claude desktop.
struct AppSession {
    std::string recordPath;
    std::string sessionId;
    std::string cliSessionId; // the Claude Code session id
    std::string title;
    std::string cwd;
    std::optional<double> lastActivity;         // seconds since 1970
    std::optional<std::string> scheduledTaskId; // present while Claude desktop runs it as a scheduled task
    bool starred = false;
    int completedTurns = 0;
    std::optional<double> createdAt; // seconds since 1970

    bool operator==(const AppSession&) const = default;
};

// The account's Code-tab session records, newest first; empty when there are none. Never fails.
std::vector<AppSession> appSessions(const profiles::ClaudeProfile& profile);

// "<configDir>/projects/<project>/<cliSessionId>.jsonl" when such a file exists, else none.
std::optional<std::string> historyFile(const std::string& cliSessionId, const std::string& configDir);

} // namespace ambervale::sessions::SessionMover
