/*
 * Picks the address to open for each web page: every function here passes its own key and built-in
 * address to one shared lookup, which prefers what the application's information names. Nothing is
 * cached, so each call looks the value up again.
 */
#include "app/services/links/WebPages.h"

#include "platform/Opener.h"

namespace ambervale::app {

namespace {

// A value that is no URL would be opened as a file: the built-in one stands in for it.
std::string page(const InfoValues& information, const char* key, const char* builtIn) {
    // An empty `information` counts as naming nothing; calling it here without the test would
    // fail.
    auto value = information ? information(key) : std::nullopt;
    // A missing key and a value that `isURL` turns down end the same way, so callers get an
    // address without checking for failure.
    return value && platform::isURL(*value) ? *value : std::string(builtIn);
}

} // namespace

std::string WebPages::claudeDownload(const InfoValues& information) {
    return page(information, claudeDownloadKey, builtInClaudeDownload);
}

std::string WebPages::githubCLI(const InfoValues& information) {
    return page(information, githubCLIKey, builtInGitHubCLI);
}

std::string WebPages::home(const InfoValues& information) {
    return page(information, homeKey, builtInHome);
}

std::string WebPages::guide(const InfoValues& information) {
    return page(information, guideKey, builtInGuide);
}

std::string WebPages::privacy(const InfoValues& information) {
    return page(information, privacyKey, builtInPrivacy);
}

std::string WebPages::terms(const InfoValues& information) {
    return page(information, termsKey, builtInTerms);
}

std::string WebPages::support(const InfoValues& information) {
    return page(information, supportKey, builtInSupport);
}

std::string WebPages::howItWorks(const InfoValues& information) {
    return page(information, howItWorksKey, builtInHowItWorks);
}

} // namespace ambervale::app
