/*
 * Looks up the relay's address and client key, and reports whether both are present and the
 * address parses. An empty environment variable counts as unset, so it never hides the information
 * file's value.
 */
#include "app/services/relay/Backend.h"

#include <QUrl>

#include <cstdlib>

namespace ambervale::app {

std::optional<std::string> Backend::value(const InfoValues& information, const std::string& infoKey,
                                          const std::string& env) {
    if (const char* fromEnvironment = std::getenv(env.c_str()); fromEnvironment && *fromEnvironment)
        return std::string(fromEnvironment);
    // A default-constructed `information` holds no function and calling it would throw, so it is
    // tested first.
    if (auto fromInfo = information ? information(infoKey) : std::nullopt; fromInfo && !fromInfo->empty())
        return fromInfo;
    return std::nullopt;
}

bool Backend::hasRelay(const InfoValues& information) {
    auto url = value(information, urlKey, urlVariable);
    if (!url || !QUrl(QString::fromStdString(*url), QUrl::StrictMode).isValid())
        return false;
    return value(information, keyKey, keyVariable).has_value();
}

} // namespace ambervale::app
