/*
 * Offers a link to the handlers in a fixed order, where the first true ends the search and names
 * the route.
 */
#include "app/shell/UrlRouting.h"

namespace ambervale::app {

UrlRoute routeURL(const QUrl& url, const UrlHandlers& handlers) {
    if (!url.isValid() || url.scheme().isEmpty())
        return UrlRoute::dropped;
    // Calling an empty std::function throws, so an unset handler is passed over.
    if (handlers.returnLinks && handlers.returnLinks(url))
        return UrlRoute::returnLink;
    if (handlers.relay && handlers.relay(url)) {
        if (handlers.openJoin)
            handlers.openJoin();
        return UrlRoute::pairing;
    }
    return UrlRoute::dropped;
}

std::vector<UrlRoute> routeURLs(const QStringList& urls, const UrlHandlers& handlers) {
    std::vector<UrlRoute> routes;
    // Strict parsing leaves malformed text as an invalid URL, which routeURL drops.
    for (const QString& text : urls)
        routes.push_back(routeURL(QUrl(text, QUrl::StrictMode), handlers));
    return routes;
}

} // namespace ambervale::app
