/*
 * Posts notifications to the desktop's server and hands the click data back to the handler when
 * one is clicked. Sending depends on what the server supports, so posts made before that is known
 * wait in a queue that the capabilities answer empties in order. A successful send with click data
 * is recorded under the server's unique name and the returned id; the action signal looks that
 * record up and the closed signal removes it. The work runs through the Qt event loop, without
 * locks.
 */
#include "platform/qt/DBusNotifier.h"

#include "core/common/Log.h"

#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QVariantMap>

namespace ambervale::platform {

namespace {

constexpr const char* defaultAction = "default";

QString fromUtf8(const std::string& text) {
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

} // namespace

DBusNotifier::DBusNotifier(QDBusConnection bus, QObject* parent) : QObject(parent), bus_(std::move(bus)) {
    // Naming the service makes Qt accept these signals only from the current owner of the name.
    bus_.connect(service, objectPath, interfaceName, "ActionInvoked", this,
                 SLOT(onActionInvoked(uint, QString, QDBusMessage)));
    bus_.connect(service, objectPath, interfaceName, "NotificationClosed", this,
                 SLOT(onNotificationClosed(uint, uint, QDBusMessage)));
}

// If a query is already under way, no second one starts; its answer fills the emptied value. Posts
// made until then wait.
void DBusNotifier::requestAuthorization() {
    capabilities_.reset();
    fetchCapabilities();
}

void DBusNotifier::setClickHandler(ClickHandler handler) {
    handler_ = std::move(handler);
}

// Works on one character at a time, so the ampersand of an entity it has just added is not escaped
// again.
QString DBusNotifier::escapeMarkup(const QString& text) {
    QString out;
    out.reserve(text.size());
    for (QChar c : text) {
        if (c == u'&')
            out += QStringLiteral("&amp;");
        else if (c == u'<')
            out += QStringLiteral("&lt;");
        else if (c == u'>')
            out += QStringLiteral("&gt;");
        else
            out += c;
    }
    return out;
}

void DBusNotifier::post(const Notification& notification) {
    if (capabilities_) {
        send(notification);
        return;
    }
    // Whether the body is read as markup is known only once the server has answered.
    waiting_.push_back(notification);
    fetchCapabilities();
}

// One query serves all waiting posts: three posts before the answer cause one call, then three
// sends.
void DBusNotifier::fetchCapabilities() {
    if (fetching_)
        return;
    fetching_ = true;
    QDBusMessage call = QDBusMessage::createMethodCall(service, objectPath, interfaceName, "GetCapabilities");
    auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* w) {
        QDBusPendingReply<QStringList> reply = *w;
        w->deleteLater();
        fetching_ = false;
        // Without an answer, assume markup: an escaped body reads a little oddly, an unescaped one
        // could be shown as something it is not.
        capabilities_ = reply.isValid() ? reply.value() : QStringList{QStringLiteral("body-markup")};
        // The queue is emptied before sending, so no notification can be sent twice.
        std::vector<Notification> queued;
        queued.swap(waiting_);
        for (const Notification& n : queued)
            send(n);
    });
}

// Needs `capabilities_` to be set: `post` checks it and the capabilities answer fills it before
// calling here.
void DBusNotifier::send(const Notification& notification) {
    const bool markup = capabilities_->contains(QStringLiteral("body-markup"));
    QString body = fromUtf8(notification.body);
    if (markup)
        body = escapeMarkup(body);

    // Null or empty click data gives neither an action nor a record, so a click on such a
    // notification does nothing here.
    const bool clickable = notification.clickData.is_object() && !notification.clickData.empty();
    QStringList actions;
    if (clickable)
        actions << QString::fromLatin1(defaultAction) << QStringLiteral("Open");

    QVariantMap hints;
    if (notification.sound && capabilities_->contains(QStringLiteral("sound")))
        hints.insert(QStringLiteral("sound-name"), QStringLiteral("message-new-instant"));
    if (!notification.sound)
        hints.insert(QStringLiteral("suppress-sound"), true);
    if (!notification.threadId.empty())
        hints.insert(QStringLiteral("x-veltrane-thread"), fromUtf8(notification.threadId));

    QDBusMessage call = QDBusMessage::createMethodCall(service, objectPath, interfaceName, "Notify");
    // The zero replaces no earlier notification, and -1 leaves the display time to the server.
    call << QStringLiteral("Ambervale") << uint(0) << QString() << fromUtf8(notification.title) << body << actions
         << hints << int(-1);
    auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(call), this);
    Json clickData = clickable ? notification.clickData : Json();
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, clickData = std::move(clickData)](QDBusPendingCallWatcher* w) mutable {
                QDBusPendingReply<uint> reply = *w;
                w->deleteLater();
                if (!reply.isValid()) {
                    log::warning("Notification not shown: " + reply.error().message().toStdString());
                    return;
                }
                // The reply's service is the unique name of the server that answered, not the
                // well-known name called. The signals carry the same form, so the keys match.
                if (!clickData.is_null())
                    track(reply.reply().service(), reply.value(), std::move(clickData));
            });
}

void DBusNotifier::track(const QString& server, uint id, Json clickData) {
    Key key{server, id};
    // A key enters `order_` only when it is new, so it stands there once even if its data is
    // replaced. With 256 records held, a 257th new key removes the one at the front.
    if (clicks_.insert_or_assign(key, std::move(clickData)).second)
        order_.push_back(key);
    while (order_.size() > maxTracked) {
        clicks_.erase(order_.front());
        order_.pop_front();
    }
}

void DBusNotifier::onActionInvoked(uint id, const QString& actionKey, const QDBusMessage& message) {
    if (actionKey != QLatin1String(defaultAction))
        return;
    auto it = clicks_.find(Key{message.service(), id});
    if (it == clicks_.end())
        return; // not ours, or from a server other than the one that showed it
    // A copy, because a handler that runs an event loop can let the closed signal erase the record
    // while the data is still in use.
    Json data = it->second;
    if (handler_)
        handler_(data);
}

void DBusNotifier::onNotificationClosed(uint id, uint /*reason*/, const QDBusMessage& message) {
    Key key{message.service(), id};
    if (clicks_.erase(key) > 0)
        std::erase(order_, key);
}

} // namespace ambervale::platform
