#pragma once
// Where a link handed to the application goes: first to the return links (sign-in and connector
// links), then to the relay (pairing links, after which the join window opens); anything else is
// dropped without a message. Each link is routed on its own, in the order given.

#include <QStringList>
#include <QUrl>

#include <functional>
#include <vector>

namespace ambervale::app {

enum class UrlRoute { returnLink, pairing, dropped };

struct UrlHandlers {
    std::function<bool(const QUrl&)> returnLinks; // true: a sign-in or connector link, done
    std::function<bool(const QUrl&)> relay;       // true: a pairing link whose join has started
    std::function<void()> openJoin;               // shows the join window
};

UrlRoute routeURL(const QUrl& url, const UrlHandlers& handlers);
std::vector<UrlRoute> routeURLs(const QStringList& urls, const UrlHandlers& handlers);

} // namespace ambervale::app
