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

} // namespace ambervale::app
