/*
 * Asks the desktop's file manager over D-Bus to show one item, then tells the caller's callback
 * whether that call succeeded. The callback runs from the event loop, after `reveal` has returned.
 */
#include "platform/qt/DBusFileReveal.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QStringList>
#include <QUrl>

namespace ambervale::platform {

DBusFileReveal::DBusFileReveal(QDBusConnection bus, QObject* parent) : QObject(parent), bus_(std::move(bus)) {}

QString DBusFileReveal::fileURI(const std::string& path) {
    return QUrl::fromLocalFile(QString::fromStdString(path)).toString(QUrl::FullyEncoded);
}

void DBusFileReveal::reveal(const std::string& path, std::function<void(bool shown)> done) {
    QDBusMessage call = QDBusMessage::createMethodCall(service, objectPath, interfaceName, QStringLiteral("ShowItems"));
    // The second argument is the start-up notification id; we have none to hand on.
    call.setArguments({QStringList{fileURI(path)}, QString()});
    auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(call, timeoutMilliseconds), this);
    // The watcher is a child of this object, so destroying the object before the answer arrives
    // drops `done` uncalled. A timeout counts as an error and gives false.
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [done = std::move(done)](QDBusPendingCallWatcher* w) {
        const QDBusPendingReply<> reply = *w;
        w->deleteLater();
        if (done)
            done(!reply.isError());
    });
}

} // namespace ambervale::platform
