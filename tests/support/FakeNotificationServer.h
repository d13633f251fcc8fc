#pragma once
// The server side of org.freedesktop.Notifications for tests, exported on a connection of its own on
// the private session bus that dbus-run-session starts: it records what it is asked to show and
// sends the signals a real server sends.

#include "platform/qt/DBusNotifier.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QObject>
#include <QStringList>
#include <QVariantMap>

#include <vector>

namespace ambervale::testing {

struct Shown {
    uint id;
    QString summary;
    QString body;
    QStringList actions;
    QVariantMap hints;
};

// The server side of org.freedesktop.Notifications, on a connection of its own.
class FakeNotificationServer : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

public:
    explicit FakeNotificationServer(QStringList capabilities) : capabilities_(std::move(capabilities)) {}

    std::vector<Shown> shown;

    void emitSignal(const QDBusConnection& from, const char* name, const QVariantList& args) const {
        QDBusMessage signal =
            QDBusMessage::createSignal(platform::DBusNotifier::objectPath, platform::DBusNotifier::interfaceName, name);
        signal.setArguments(args);
        from.send(signal);
    }

public slots:
    QStringList GetCapabilities() { return capabilities_; }
    uint Notify(const QString& /*app*/, uint /*replaces*/, const QString& /*icon*/, const QString& summary,
                const QString& body, const QStringList& actions, const QVariantMap& hints, int /*timeout*/) {
        uint id = uint(shown.size()) + 41;
        shown.push_back(Shown{id, summary, body, actions, hints});
        return id;
    }
    void CloseNotification(uint /*id*/) {}
    QString GetServerInformation(QString& vendor, QString& version, QString& specVersion) {
        vendor = QStringLiteral("test");
        version = QStringLiteral("1");
        specVersion = QStringLiteral("1.2");
        return QStringLiteral("fake");
    }

private:
    QStringList capabilities_;
};

} // namespace ambervale::testing
