#pragma once
// The running copy's end of the instance socket (see SingleInstance.h): accepts connections of this
// user only, reads one request line per connection (size- and time-limited), answers it (a refused
// one with its reason) and reports it through a signal on the GUI thread. At most `maxConnections`
// are open at once (past them the oldest is closed), and a server that stopped listening (the
// system refused it a descriptor) listens again.

#include "app/shell/SingleInstance.h"

#include <QLocalServer>
#include <QLocalSocket>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QTimer>

#include <deque>
#include <filesystem>

namespace ambervale::app {

class InstanceServer final : public QObject {
    Q_OBJECT

public:
    explicit InstanceServer(QObject* parent = nullptr);
    ~InstanceServer() override;

    static constexpr int maxConnections = 32;
    static constexpr int relistenMs = 1000;

    // Listens on `socketPath`, replacing a socket file left by an earlier copy (the caller holds
    // the lock, so nobody else can be listening there).
    Result<void> listen(const std::filesystem::path& socketPath);
    bool isListening() const { return server_.isListening(); }

signals:
    // Links handed over by another start; empty when it asked only for the panel.
    void openRequested(const QStringList& urls);
    void quitRequested();
    // A main-window section or a window id another start asked for ("--show <id>").
    void showRequested(const QString& id);

private:
    void accept();
    void serve(QLocalSocket* socket);
    void keepListening();
    QLocalServer server_;
    std::filesystem::path socketPath_;
    std::deque<QPointer<QLocalSocket>> open_; // oldest first
    QTimer watch_;
};

} // namespace ambervale::app
