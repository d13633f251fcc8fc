#pragma once
// Notifications through the desktop's notification server (org.freedesktop.Notifications on the
// session bus). Every call is asynchronous, so a slow or absent server never blocks the caller.
//
// Click data never leaves the process: it is kept here by notification id, together with the
// unique bus name of the server that issued the id. A click counts only when it comes from that
// same server for an id we issued; anything else on the bus is ignored.

#include "platform/Notifier.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QObject>
#include <QString>
#include <QStringList>

#include <deque>
#include <map>
#include <optional>
#include <utility>
#include <vector>

namespace ambervale::platform {

class DBusNotifier final : public QObject, public Notifier {
    Q_OBJECT

public:
    static constexpr const char* service = "org.freedesktop.Notifications";
    static constexpr const char* objectPath = "/org/freedesktop/Notifications";
    static constexpr const char* interfaceName = "org.freedesktop.Notifications";

    explicit DBusNotifier(QDBusConnection bus = QDBusConnection::sessionBus(), QObject* parent = nullptr);

    // The freedesktop protocol has no permission step; this only refreshes what the server supports.
    void requestAuthorization() override;
    void post(const Notification& notification) override;
    void setClickHandler(ClickHandler handler) override;

    // "&", "<" and ">" as entities, for servers that read the body as markup.
    static QString escapeMarkup(const QString& text);

    // How many clicked-notification records are kept at most; the oldest go first.
    static constexpr std::size_t maxTracked = 256;

private slots:
    void onActionInvoked(uint id, const QString& actionKey, const QDBusMessage& message);
    void onNotificationClosed(uint id, uint reason, const QDBusMessage& message);

private:
    using Key = std::pair<QString, uint>; // issuing server's unique name, notification id

    void fetchCapabilities();
    void send(const Notification& notification);
    void track(const QString& server, uint id, Json clickData);

    QDBusConnection bus_;
    std::optional<QStringList> capabilities_;
    bool fetching_ = false;
    std::vector<Notification> waiting_; // posted before the server said what it supports
    std::map<Key, Json> clicks_;
    std::deque<Key> order_;
    ClickHandler handler_;
};

} // namespace ambervale::platform
