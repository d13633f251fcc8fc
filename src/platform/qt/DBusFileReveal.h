#pragma once
// FileReveal through the desktop's file manager: org.freedesktop.FileManager1 `ShowItems` on the
// session bus, with the item's file URI. The call is asynchronous and limited to a few seconds, so a
// slow or absent file manager never holds the caller; without one on the bus the answer is false.

#include "platform/FileReveal.h"

#include <QDBusConnection>
#include <QObject>
#include <QString>

#include <string>

namespace ambervale::platform {

class DBusFileReveal final : public QObject, public FileReveal {
    Q_OBJECT

public:
    static constexpr const char* service = "org.freedesktop.FileManager1";
    static constexpr const char* objectPath = "/org/freedesktop/FileManager1";
    static constexpr const char* interfaceName = "org.freedesktop.FileManager1";
    // How long a file manager may take to answer (D-Bus activation may start one).
    static constexpr int timeoutMilliseconds = 8000;

    explicit DBusFileReveal(QDBusConnection bus = QDBusConnection::sessionBus(), QObject* parent = nullptr);

    void reveal(const std::string& path, std::function<void(bool shown)> done) override;

    // The percent-encoded file URI of an absolute path ("/h/a b#?" gives "file:///h/a%20b%23%3F").
    static QString fileURI(const std::string& path);

private:
    QDBusConnection bus_;
};

} // namespace ambervale::platform
