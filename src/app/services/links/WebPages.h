#pragma once
// The web pages the program sends the user to: each address comes from the application's
// information file when it names one there, else from the built-in value. Read afresh on every call.

#include <string>

namespace ambervale::app::WebPages {

inline constexpr const char* claudeDownloadKey = "ClaudeDownloadURL";
inline constexpr const char* builtInClaudeDownload = "https://claude.ai/download";
inline constexpr const char* githubCLIKey = "GitHubCLIURL";
inline constexpr const char* builtInGitHubCLI = "https://cli.github.com/";

// Claude's download page.
std::string claudeDownload();
// The GitHub CLI's page.
std::string githubCLI();

} // namespace ambervale::app::WebPages
