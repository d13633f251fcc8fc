// Veltrane: the Ambervale tray application. With no display, or with --headless, it runs the
// messaging service alone.

#include "app/AppModel.h"
#include "app/Headless.h"
#include "app/ReturnLinks.h"
#include "app/TrellServiceLink.h"
#include "core/profiles/ProfileManager.h"

#include <QApplication>
#include <QSocketNotifier>

#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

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

int runWithDisplay(int argc, char** argv) {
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

} // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    for (const auto& argument : arguments) {
        if (argument == "--version") {
            std::puts("Veltrane (Ambervale) 0.1.0");
            return 0;
        }
    }
    if (ambervale::app::wantsHeadless(arguments, ambervale::currentEnvironment()))
        return ambervale::app::runHeadless();
    return runWithDisplay(argc, argv);
}
