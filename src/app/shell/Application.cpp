/*
 * Connects outside events to the model: socket requests from other starts, links, tray and stop
 * signals all end in calls on AppModel or the panel. serve() and startInterface() create their
 * objects on first use, and the pointers stay null until then. Stop signals take a detour through
 * a file-level pipe, because a signal handler may not call into Qt or the model.
 */
#include "app/shell/Application.h"

#include "app/services/links/ReturnLinks.h"
#include "app/services/relay/RelayService.h"
#include "app/shell/Scenes.h"
#include "app/viewmodels/WelcomeContent.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace ambervale::app {

namespace {

// Read end, then write end; -1 means the pipe has not been created.
int stopPipe[2] = {-1, -1};

// May interrupt any code, so it does nothing but write(), which is async-signal-safe. A failed
// write on a full pipe loses nothing, as the bytes already waiting wake the reader.
void onStopSignal(int) {
    const char byte = 1;
    (void)!::write(stopPipe[1], &byte, 1);
}

} // namespace

Application::Application(AppModel& model, QObject* parent) : QObject(parent), model_(model) {
    Scenes::install(model_);
    handlers_.returnLinks = [this](const QUrl& url) { return model_.returnLinks().handle(url); };
    handlers_.relay = [this](const QUrl& url) { return model_.relay().handle(url); };
    handlers_.openJoin = [this] { model_.openJoin(); };
}

Application::~Application() {
    // The status item holds on to the panel it was given, so it goes first. The panel has no
    // parent and must be deleted here.
    delete statusItem_;
    delete panel_;
}

Result<void> Application::serve(const InstanceLock& lock) {
    // Connections are made once with the server; a repeated call only listens again, so no request
    // is handled twice.
    if (!server_) {
        server_ = new InstanceServer(this);
        connect(server_, &InstanceServer::openRequested, this, [this](const QStringList& urls) {
            if (urls.isEmpty()) {
                std::fprintf(stderr, "Veltrane: another start asked for the panel\n");
                reopen();
                return;
            }
            std::fprintf(stderr, "Veltrane: another start handed over %lld link(s)\n", qlonglong(urls.size()));
            openURLs(urls);
        });
        connect(server_, &InstanceServer::showRequested, this, [this](const QString& id) {
            std::fprintf(stderr, "Veltrane: another start asked to show %s\n", qPrintable(id));
            model_.show(id.toStdString());
        });
        connect(server_, &InstanceServer::quitRequested, this, [this] {
            std::fprintf(stderr, "Veltrane: another executable asked this copy to quit\n");
            model_.quit();
        });
    }
    return server_->listen(lock.socketPath());
}

void Application::openURLs(const QStringList& urls) {
    (void)routeURLs(urls, handlers_);
}

void Application::startInterface() {
    // The panel marks the interface as started, with or without a tray; without one, statusItem_
    // stays null.
    if (panel_)
        return;
    MenuActions actions = MenuActions::forModel(model_);
    if (QSystemTrayIcon::isSystemTrayAvailable()) {
        panel_ = new MenuPanel(model_, actions, MenuPanel::Style::popup);
        statusItem_ = new StatusItem(model_, *panel_, actions, this);
    } else {
        std::fprintf(stderr, "Veltrane: no system tray here; the panel opens as a window\n");
        panel_ = new MenuPanel(model_, actions, MenuPanel::Style::window);
        panel_->openAt(std::nullopt);
    }
}

void Application::runStartUpTask(const std::optional<std::string>& show, bool snapshotMode) {
    const auto task = welcome::startUp(show, snapshotMode, model_.defaults().boolean("welcomeShown").valueOr(false));
    switch (task.kind) {
    case welcome::StartUp::Kind::show:
        model_.show(task.id);
        break;
    case welcome::StartUp::Kind::nothing:
        break;
    case welcome::StartUp::Kind::welcome:
        model_.scheduler().after(Seconds(0.6), this, [this] {
            model_.welcomeShown();
            model_.openWindow("welcome");
            model_.activateApplication();
        });
        break;
    }
}

void Application::reopen() {
    // A request that arrives before startInterface() finds no panel and is dropped.
    if (panel_)
        panel_->openFromIcon();
}

void Application::quitOnStopSignals(AppModel& model) {
    // A later call reuses the pipe. If creating it fails, no handlers are installed and the
    // signals keep their current effect.
    if (stopPipe[0] < 0 && ::pipe2(stopPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    auto* notifier = new QSocketNotifier(stopPipe[0], QSocketNotifier::Read, &model);
    QObject::connect(notifier, &QSocketNotifier::activated, &model, [&model] {
        char drain[64];
        // The pipe is non-blocking, so read() returns -1 once it is empty and the loop ends. Three
        // quick signals can leave three bytes, drained here for a single quit(); bytes left behind
        // would fire the notifier again.
        while (::read(stopPipe[0], drain, sizeof drain) > 0) {
        }
        model.quit();
    });
    // Handlers go in last, when the pipe they write to and its reader exist.
    struct sigaction action {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int signal : {SIGTERM, SIGINT, SIGHUP})
        ::sigaction(signal, &action, nullptr);
}

} // namespace ambervale::app
