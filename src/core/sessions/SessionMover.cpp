#include "core/sessions/SessionMover.h"

#include <filesystem>
#include <system_error>

namespace ambervale::sessions {

std::vector<SessionMover::AppSession> SessionMover::appSessions(const profiles::ClaudeProfile& /*profile*/) {
    // Claude desktop's Code-tab records are read by the session-moving code; until it is in place
    // no account lists any.
    return {};
}

std::optional<std::string> SessionMover::historyFile(const std::string& cliSessionId, const std::string& configDir) {
    // An id is one file name: anything that could step out of the projects folder finds nothing.
    if (cliSessionId.empty() || cliSessionId.find('/') != std::string::npos || cliSessionId == "." ||
        cliSessionId == "..")
        return std::nullopt;
    std::error_code ec;
    const std::filesystem::path projects = std::filesystem::path(configDir) / "projects";
    for (std::filesystem::directory_iterator it(projects, ec), end; !ec && it != end; it.increment(ec)) {
        std::filesystem::path candidate = it->path() / (cliSessionId + ".jsonl");
        if (it->is_directory(ec) && std::filesystem::is_regular_file(candidate, ec))
            return candidate.string();
    }
    return std::nullopt;
}

} // namespace ambervale::sessions
