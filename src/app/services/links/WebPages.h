#pragma once
// The web pages the program sends the user to: each address comes from the application's
// information file (`information`) when it names one there, else from the built-in value.

#include "app/model/InfoValues.h"

#include <string>

namespace ambervale::app::WebPages {

inline constexpr const char* claudeDownloadKey = "ClaudeDownloadURL";
inline constexpr const char* builtInClaudeDownload = "https://claude.ai/download";
inline constexpr const char* githubCLIKey = "GitHubCLIURL";
inline constexpr const char* builtInGitHubCLI = "https://cli.github.com/";
inline constexpr const char* homeKey = "AmbervaleHomeURL";
inline constexpr const char* builtInHome = "https://ambervale.app/";
inline constexpr const char* guideKey = "AmbervaleGuideURL";
inline constexpr const char* builtInGuide = "https://ambervale.app/guide";
inline constexpr const char* privacyKey = "AmbervalePrivacyURL";
inline constexpr const char* builtInPrivacy = "https://ambervale.app/privacy";
inline constexpr const char* termsKey = "AmbervaleTermsURL";
inline constexpr const char* builtInTerms = "https://ambervale.app/terms";
inline constexpr const char* supportKey = "AmbervaleSupportURL";
inline constexpr const char* builtInSupport = "https://ambervale.app/support";
inline constexpr const char* howItWorksKey = "AmbervaleHowItWorksURL";
inline constexpr const char* builtInHowItWorks = "https://ambervale.app/how-it-works";

// Claude's download page.
std::string claudeDownload(const InfoValues& information);
// The GitHub CLI's page.
std::string githubCLI(const InfoValues& information);
// The product's pages: home, user guide, privacy policy, terms of use, support, and how it works.
std::string home(const InfoValues& information);
std::string guide(const InfoValues& information);
std::string privacy(const InfoValues& information);
std::string terms(const InfoValues& information);
std::string support(const InfoValues& information);
std::string howItWorks(const InfoValues& information);

} // namespace ambervale::app::WebPages
