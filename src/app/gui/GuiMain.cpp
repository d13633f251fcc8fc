// The display path of Veltrane: the tray application with its model and the messaging service.
// Built as the module "veltrane-gui" that Veltrane loads only when it has a display, so the headless
// service never maps Qt.

#include "app/model/AppModel.h"
#include "app/shell/Application.h"
#include "app/shell/Composition.h"
#include "app/shell/SingleInstance.h"
#include "app/shell/Snapshot.h"
#include "app/shell/StartArguments.h"
#include "core/profiles/ProfileManager.h"
#include "platform/linux/LinuxProcessTable.h"

#include <QApplication>
#include <QTimer>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

extern "C" __attribute__((visibility("default"))) int veltrane_run_with_display(int argc, char** argv) {
    // No child process of the run may inherit the user's Claude and GitHub CLI settings.
    ambervale::profiles::ProfileManager::clearClaudeSettings();
    std::signal(SIGPIPE, SIG_IGN);

    using namespace ambervale::app;
    using ambervale::Result;
    const auto arguments = StartArguments::parse(std::vector<std::string>(argv + 1, argv + argc));

    // One running copy per user: a second start of this program hands its links over and ends here,
    // before any window system is touched.
    std::unique_ptr<InstanceLock> lock;
    if (!arguments.snapshotFolder) {
        Claim claim = claimSingleInstance(arguments.urls, {}, arguments.show);
        if (claim.outcome == Claim::Outcome::handedOver)
            return 0;
        if (claim.outcome == Claim::Outcome::failed) {
            std::fprintf(stderr, "Veltrane: %s\n", claim.message.c_str());
            return 1;
        }
        if (claim.replaced)
            std::fprintf(stderr, "Veltrane: replaced the copy of another executable (pid %d)%s\n", int(*claim.replaced),
                         claim.killed ? ", which had to be killed" : "");
        lock = std::move(claim.lock);
    }

    // The snapshot renders off screen at one pixel per point, with or without a display.
    if (arguments.snapshotFolder) {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        for (const char* scaling : {"QT_SCALE_FACTOR", "QT_SCREEN_SCALE_FACTORS", "QT_DEVICE_PIXEL_RATIO"})
            ::unsetenv(scaling);
    }

    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Veltrane"));
    QApplication::setQuitOnLastWindowClosed(false);

    auto processes = std::make_shared<ambervale::platform::LinuxProcessTable>();
    AppModel model(!arguments.snapshotFolder, Composition::system(Composition::trellService(processes), processes));
    if (arguments.snapshotFolder) {
        // Renders, writes and ends the process.
        Snapshot::run(model, *arguments.snapshotFolder, [processes] {
            return std::make_unique<AppModel>(false,
                                              Composition::system(Composition::trellService(processes), processes));
        });
    }
    QObject::connect(&app, &QCoreApplication::aboutToQuit, &model, [&model] { model.endRun(); });

    Application application(model);
    Application::quitOnStopSignals(model);
    application.startInterface();
    application.runStartUpTask(arguments.show, arguments.snapshotFolder.has_value());
    if (auto served = lock ? application.serve(*lock) : Result<void>(); !served.ok())
        std::fprintf(stderr, "Veltrane: %s\n", served.error().message.c_str());
    if (!arguments.urls.empty()) {
        QStringList urls;
        for (const auto& url : arguments.urls)
            urls << QString::fromStdString(url);
        QTimer::singleShot(0, &application, [&application, urls] { application.openURLs(urls); });
    }
    return app.exec();
}
