#pragma once
// The running copy's end of the instance socket (see SingleInstance.h): accepts connections of this
// user only, reads one request line per connection (size- and time-limited), answers it and reports
// it through a signal on the GUI thread.

#include "app/shell/SingleInstance.h"

#include <QLocalServer>
#include <QObject>
#include <QStringList>

#include <filesystem>

namespace ambervale::app {

class InstanceServer final : public QObject {
    Q_OBJECT

public:
    explicit InstanceServer(QObject* parent = nullptr);
    ~InstanceServer() override;

    // Listens on `socketPath`, replacing a socket file left by an earlier copy (the caller holds
    // the lock, so nobody else can be listening there).
    Result<void> listen(const std::filesystem::path& socketPath);

signals:
    // Links handed over by another start; empty when it asked only for the panel.
    void openRequested(const QStringList& urls);
    void quitRequested();
    // A main-window section or a window id another start asked for ("--show <id>").
    void showRequested(const QString& id);

private:
    void accept();
    QLocalServer server_;
    std::filesystem::path socketPath_;
};

} // namespace ambervale::app
