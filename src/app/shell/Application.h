#pragma once
// The running copy's front door, once the model exists: the instance socket, links handed to the
// application, a second start that asks for the panel, and the stop signals. All on the GUI thread.

#include "app/model/AppModel.h"
#include "app/shell/InstanceServer.h"
#include "app/shell/UrlRouting.h"
#include "app/widgets/tray/MenuPanel.h"
#include "app/widgets/tray/StatusItem.h"

#include <QObject>
#include <QStringList>

namespace ambervale::app {

class Application final : public QObject {
    Q_OBJECT

public:
    // Installs the model's window opener, bring window and activation (Scenes).
    explicit Application(AppModel& model, QObject* parent = nullptr);
    ~Application() override;

    // Serves the instance socket of the held lock: handed links are routed, a bare start opens the
    // panel, a quit request ends the run.
    Result<void> serve(const InstanceLock& lock);

    // Links from the command line or from another start, each routed on its own.
    void openURLs(const QStringList& urls);
    // The user started the program again: the panel opens as if the tray icon had been clicked.
    void reopen();

    // Puts the program in the tray with its panel. Without a tray (no StatusNotifierWatcher or
    // system-tray host), the panel opens as an ordinary window at once.
    void startInterface();
    // The start-up task, once the windows can open (with or without a tray): `--show <id>` opens
    // that section or window; otherwise, on the first run, the welcome window opens 0.6 s later and
    // "welcomeShown" is recorded just before. Nothing in snapshot mode.
    void runStartUpTask(const std::optional<std::string>& show, bool snapshotMode);
    MenuPanel* panel() const { return panel_; }
    StatusItem* statusItem() const { return statusItem_; }
    UrlHandlers& urlHandlers() { return handlers_; }

    // SIGTERM, SIGINT and SIGHUP end the run from within the event loop (a pipe written by the
    // handler, read by a socket notifier), so the orderly quit runs on the GUI thread.
    static void quitOnStopSignals(AppModel& model);

private:
    AppModel& model_;
    InstanceServer* server_ = nullptr;
    UrlHandlers handlers_;
    MenuPanel* panel_ = nullptr;
    StatusItem* statusItem_ = nullptr;
};

} // namespace ambervale::app
