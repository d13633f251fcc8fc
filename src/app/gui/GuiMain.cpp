// The display path of Veltrane: the tray application with its model and the messaging service.
// Built as the module "veltrane-gui" that Veltrane loads only when it has a display, so the headless
// service never maps Qt.

#include "app/AppModel.h"
#include "app/ReturnLinks.h"
#include "app/TrellServiceLink.h"
#include "core/profiles/ProfileManager.h"

#include <QApplication>
#include <QSocketNotifier>

#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace {

int stopPipe[2] = {-1, -1};

void onStopSignal(int) {
    const char byte = 1;
    (void)!::write(stopPipe[1], &byte, 1);
}

// SIGTERM and SIGINT end the event loop from within it (through a pipe the loop watches), so the
// orderly quit below runs on the GUI thread like any other quit.
void quitOnStopSignals(QApplication& app) {
    if (::pipe2(stopPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    auto* notifier = new QSocketNotifier(stopPipe[0], QSocketNotifier::Read, &app);
    QObject::connect(notifier, &QSocketNotifier::activated, &app, [] { QCoreApplication::quit(); });
    struct sigaction action {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);
}

} // namespace

extern "C" __attribute__((visibility("default"))) int veltrane_run_with_display(int argc, char** argv) {
    // No child process of the run may inherit the user's Claude and GitHub CLI settings.
    ambervale::profiles::ProfileManager::clearClaudeSettings();
    std::signal(SIGPIPE, SIG_IGN);

    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Veltrane"));
    QApplication::setQuitOnLastWindowClosed(false);
    quitOnStopSignals(app);

    using ambervale::app::AppModel;
    AppModel model(true, AppModel::Services::system(ambervale::app::TrellServiceLink::factory()));
    QObject::connect(&app, &QCoreApplication::aboutToQuit, &model, [&model] {
        model.shutdownService();
        model.returnLinks().giveBack();
    });
    return app.exec();
}
