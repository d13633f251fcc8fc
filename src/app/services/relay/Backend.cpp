#include "app/services/relay/Backend.h"

#include "platform/linux/AppInfo.h"

#include <QUrl>

#include <cstdlib>

namespace ambervale::app {

std::optional<std::string> Backend::value(const std::string& infoKey, const std::string& env) {
    if (const char* fromEnvironment = std::getenv(env.c_str()); fromEnvironment && *fromEnvironment)
        return std::string(fromEnvironment);
    if (auto fromInfo = platform::AppInfo::string(infoKey); fromInfo && !fromInfo->empty())
        return fromInfo;
    return std::nullopt;
}

bool Backend::hasRelay() {
    auto url = value(urlKey, urlVariable);
    if (!url || !QUrl(QString::fromStdString(*url), QUrl::StrictMode).isValid())
        return false;
    return value(keyKey, keyVariable).has_value();
}

} // namespace ambervale::app
