#include "app/services/links/WebPages.h"

#include "platform/Opener.h"
#include "platform/linux/AppInfo.h"

namespace ambervale::app {

namespace {

// A value that is no URL would be opened as a file: the built-in one stands in for it.
std::string page(const char* key, const char* builtIn) {
    auto value = platform::AppInfo::string(key);
    return value && platform::isURL(*value) ? *value : std::string(builtIn);
}

} // namespace

std::string WebPages::claudeDownload() {
    return page(claudeDownloadKey, builtInClaudeDownload);
}

std::string WebPages::githubCLI() {
    return page(githubCLIKey, builtInGitHubCLI);
}

std::string WebPages::home() {
    return page(homeKey, builtInHome);
}

std::string WebPages::guide() {
    return page(guideKey, builtInGuide);
}

std::string WebPages::privacy() {
    return page(privacyKey, builtInPrivacy);
}

std::string WebPages::terms() {
    return page(termsKey, builtInTerms);
}

std::string WebPages::support() {
    return page(supportKey, builtInSupport);
}

std::string WebPages::howItWorks() {
    return page(howItWorksKey, builtInHowItWorks);
}

} // namespace ambervale::app
