/*
 * Fills the service structs that the model, the relay and the updater run on with Linux, Qt and
 * X11 objects and with lambdas that forward to free or static functions. system() is the widest
 * entry: it takes the messaging factory and the process table from its caller, makes the other
 * parts, gets two of them from updates() and relay(), and ends in withSystemDefaults(), which
 * fills members that are still empty. The scheduler made in system() is also given to relay(), so
 * both use the same one. The QCoreApplication must exist before system() runs, because the
 * program's path and arguments are read from it.
 */
#include "app/shell/Composition.h"

#include "app/model/TrellServiceLink.h"
#include "app/services/relay/Backend.h"
#include "app/shell/Dialogs.h"
#include "core/common/Paths.h"
#include "core/common/Process.h"
#include "core/messaging/TrellService.h"
#include "core/profiles/ProfileManager.h"
#include "core/relay/PairedMacsStore.h"
#include "core/relay/RelayKeychain.h"
#include "core/relay/SessionPackage.h"
#include "core/updates/ReleaseKey.h"
#include "platform/linux/AppInfo.h"
#include "platform/linux/ComputerName.h"
#include "platform/linux/FreedesktopTrash.h"
#include "platform/linux/InotifyFolderWatch.h"
#include "platform/linux/LinuxDesktopPlatform.h"
#include "platform/linux/LinuxProcessTable.h"
#include "platform/linux/LinuxProcesses.h"
#include "platform/linux/NotificationSettings.h"
#include "platform/linux/ProcessHandle.h"
#include "platform/linux/SessionLauncher.h"
#include "platform/linux/SystemSecretStore.h"
#include "platform/linux/TmuxFocus.h"
#include "platform/linux/XdgAutostart.h"
#include "platform/linux/XdgSchemeHandlers.h"
#include "platform/qt/DBusFileReveal.h"
#include "platform/qt/DBusNotifier.h"
#include "platform/x11/X11DesktopWindows.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <cstdlib>
#include <unistd.h>

namespace ambervale::app {

namespace {

// Passed to both the download and the install step, so the two work from the same identifier. When
// the information has no CFBundleIdentifier, the built-in one is used.
updates::Updates::Expected expectedApp() {
    return {.identifier =
                platform::AppInfo::string("CFBundleIdentifier").value_or(updates::Updates::builtInIdentifier)};
}

} // namespace

MessagingServiceFactory Composition::trellService(std::shared_ptr<const platform::ProcessTable> processes) {
    // The lambda holds its own reference to the process table, so the factory may outlive the
    // caller's pointer. Each call makes a new folder watch and a new service.
    return [processes](const messaging::TrellConfig& config,
                       MessagingService::SnapshotHandler onChange) -> std::unique_ptr<MessagingService> {
        messaging::TrellService::Options options{.processes = processes};
        options.folderWatch = platform::InotifyFolderWatch::create();
        return std::make_unique<TrellServiceLink>(
            messaging::TrellService::create(config, std::move(onChange), std::move(options)));
    };
}

AppModel::Services Composition::system(MessagingServiceFactory messaging,
                                       std::shared_ptr<const platform::ProcessTable> processes) {
    AppModel::Services s;
    s.messaging = std::move(messaging);
    s.processes = std::move(processes);
    s.scheduler = std::make_shared<QtScheduler>();
    s.notifier = std::make_shared<platform::DBusNotifier>();
    s.reveal = std::make_shared<platform::DBusFileReveal>();
    // Set before the login item, which is constructed from this path.
    s.applicationPath = QCoreApplication::applicationFilePath().toStdString();
    s.loginItem = std::make_shared<platform::XdgAutostart>(s.applicationPath);
    auto desktop = std::make_shared<platform::LinuxDesktopPlatform>();
    // An aliasing pointer: it points at what services() returns but shares ownership of the whole
    // LinuxDesktopPlatform. The platform therefore lives as long as somebody holds s.desktop,
    // although the local `desktop` ends with this function.
    s.desktop = std::shared_ptr<const platform::DesktopPlatform>(desktop, &desktop->services());
    s.defaults = std::make_shared<Defaults>(paths().defaultsFile());
    s.pellmoorCLI = [] { return profiles::ProfileManager::pellmoorCLI(); };
    s.claudeCLI = [] { return profiles::ProfileManager::claudeCLI(); };
    s.gatherFacts = [](doctor::Doctor::Facts& facts) { doctor::Doctor::gatherLocalFacts(facts); };
    // Set before the running applications, which are built over this same desktop object.
    s.windows = platform::x11::sessionDesktop();
    s.applications = std::make_shared<platform::LinuxRunningApplications>(s.windows);
    s.processTree = std::make_shared<platform::ProcProcessTree>();
    s.schemes = std::make_shared<platform::XdgSchemeHandlers>();
    s.terminalFocus = {std::make_shared<platform::TmuxFocus>()};
    s.openTerminal = [] {
        // The user's terminal ($TERMINAL), else the system's default one.
        const char* path = std::getenv("PATH");
        // The cast gives both list elements the type const char*, without which the braced list
        // has no common type. A $TERMINAL that is unset, empty or not found in PATH is passed
        // over, so TERMINAL=foo without a foo installed still reaches x-terminal-emulator. With
        // neither found, nothing is started.
        for (const char* name : {static_cast<const char*>(std::getenv("TERMINAL")), "x-terminal-emulator"}) {
            if (!name || !*name)
                continue;
            if (std::string found = findInSearchPath(name, path ? path : ""); !found.empty()) {
                (void)spawnDetached(found, {});
                return;
            }
        }
    };
    {
        // The environment is read once, here, and the lambda keeps its own copy of the resulting
        // command. The first element is the program and the others its arguments, so {"a", "b",
        // "c"} starts a with b and c. When there is no command, openNotificationSettings stays
        // unset.
        const char* desktops = std::getenv("XDG_CURRENT_DESKTOP");
        const char* path = std::getenv("PATH");
        if (auto command = platform::notificationSettingsCommand(desktops ? desktops : "", path ? path : ""))
            s.openNotificationSettings = [command = *command] {
                (void)spawnDetached(command.front(), std::vector<std::string>(command.begin() + 1, command.end()));
            };
    }
    // mid(1) drops the program's own name: a start as `prog --show main` hands the updater
    // {"--show", "main"}.
    std::vector<std::string> arguments;
    for (const QString& argument : QCoreApplication::arguments().mid(1))
        arguments.push_back(argument.toStdString());
    s.updates = updates(std::move(arguments));
    s.relay = relay(s.scheduler);
    // Done last, so that a null process table from the caller is filled in as well, along with the
    // trash, the information look-up and the two dialogs, which are not set above.
    return withSystemDefaults(std::move(s));
}

// A member is replaced only when it tests empty, so a caller can set its own parts and still get
// real ones for the rest.
AppModel::Services Composition::withSystemDefaults(AppModel::Services s) {
    if (!s.processes)
        s.processes = std::make_shared<platform::LinuxProcessTable>();
    if (!s.trash)
        s.trash = std::make_shared<platform::FreedesktopTrash>();
    if (!s.information)
        s.information = [](std::string_view key) { return platform::AppInfo::string(key); };
    // relay() has set this already; the check serves a caller whose relay services were put
    // together some other way.
    if (!s.relay.signalIfSame)
        s.relay.signalIfSame = signalIfSame;
    if (!s.chooseCSVFile)
        s.chooseCSVFile = Dialogs::chooseCSVFile;
    if (!s.ask)
        s.ask = Dialogs::ask;
    return s;
}

RelayService::Services Composition::relay(std::shared_ptr<Scheduler> scheduler) {
    RelayService::Services s;
    s.scheduler = std::move(scheduler);
    // It chooses where the secrets are on first use, off the GUI thread: that may wait for the
    // session bus and move file secrets.
    s.secrets = platform::openSystemSecretStore(paths().dataHome / "Veltrane" / "secrets", relay::relayKeychainService);
    s.pairedMacsFile = relay::PairedMacsStore::file();
    // This user's own 0700 "Veltrane-transfers" in the temporary folder, else a fresh private one;
    // never a folder someone else may have made (none at all when no private one can be made).
    if (auto transfers = relay::SessionPackage::transfersFolder())
        s.transfersFolder = *transfers;
    s.supportFolder = paths().supportDir();
    s.computerName = platform::computerName();
    // One look-up serves both back-end values below; each call adds its own key and the
    // environment variable that goes with it.
    const InfoValues information = [](std::string_view key) { return platform::AppInfo::string(key); };
    s.baseURL = Backend::value(information, Backend::urlKey, Backend::urlVariable);
    s.anonKey = Backend::value(information, Backend::keyKey, Backend::keyVariable);
    // A missing version becomes an empty string instead of an unset value.
    s.appVersion = platform::AppInfo::string("CFBundleShortVersionString").value_or("");
    // Read directly: the link's page has no environment override.
    s.pairingPageURL = platform::AppInfo::string("PairingPageURL");
    s.signalIfSame = signalIfSame;
    return s;
}

UpdaterServices Composition::updates(std::vector<std::string> arguments) {
    UpdaterServices s;
    s.latest = [] { return updates::Updates::latest(); };
    // The release key and the expected identity are bound here, so the updater passes nothing but
    // the release.
    s.download = [](const updates::Updates::Release& release) {
        return updates::Updates::download(release, updates::ReleaseKey::publicKey, expectedApp());
    };
    s.installAndRelaunch = [](const std::filesystem::path& newApp, const std::filesystem::path& oldApp,
                              pid_t pid) -> Result<void> {
        // The launcher lives only for this call. On success the returned job is dropped and just
        // the success is passed on; a failure keeps its error.
        platform::SessionLauncher launcher;
        auto job = updates::Updates::installAndRelaunch(newApp, oldApp, pid, launcher, expectedApp());
        if (!job)
            return job.error();
        return {};
    };
    // Queued instead of called directly, so the event loop quits after the handler that asked for
    // it has returned, and a call from another thread is carried over to the application's thread.
    s.quit = [] {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [] { QCoreApplication::quit(); }, Qt::QueuedConnection);
    };
    s.bundle = platform::AppInfo::bundle();
    // The version is read only for a program that runs from a bundle; otherwise bundleVersion
    // keeps its default.
    if (s.bundle)
        s.bundleVersion = platform::AppInfo::string("CFBundleShortVersionString");
    s.arguments = std::move(arguments);
    s.pid = ::getpid();
    return s;
}

bool Composition::signalIfSame(std::int32_t pid, int signal,
                               const std::function<bool(std::uint64_t startTicks)>& isSame) {
    // The handle is opened first and the start time is read from it, so the check and the signal
    // concern one process. If pid 4000 was noted with start time 900 and now belongs to a process
    // started at 1200, `isSame` fails and nothing is sent. For a pid that cannot be opened,
    // `isSame` is not even asked.
    auto handle = platform::ProcessHandle::open(pid);
    if (!handle || !isSame(handle->startTicks()))
        return false;
    return handle->signal(signal);
}

} // namespace ambervale::app
