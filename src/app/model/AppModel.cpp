/*
 * Holds the application's state on the GUI thread and ties the messaging service, the timers and
 * the long-lived parts to it. Construction runs in a fixed order, ending with start() when
 * background work is wanted. Service callbacks come in through hop(), and receive() turns each
 * snapshot into stored fields, trusted versions, a notification and the read count. Changes go the
 * other way: a setter or trustCurrentVersions() alters config_, then persist() saves it and passes
 * it to the service. At the end, endRun() stops the service once and gives the URL schemes back,
 * and quit() then ends the event loop.
 */
#include "app/model/AppModel.h"

#include "app/model/NotificationRouter.h"
#include "app/services/links/ReturnLinks.h"
#include "app/services/plugins/PluginBoard.h"
#include "app/services/relay/Backend.h"
#include "app/services/relay/RelayService.h"
#include "app/services/updates/Updater.h"
#include "core/common/Paths.h"
#include "core/common/Process.h"
#include "core/common/Text.h"
#include "core/messaging/ConfigStore.h"
#include "core/messaging/EventLog.h"
#include "core/messaging/Registry.h"
#include "core/plugins/PluginFollowStore.h"
#include "core/profiles/ProfileManager.h"

#include <QCoreApplication>

#include <algorithm>
#include <cstdlib>
#include <unistd.h>

namespace ambervale::app {

namespace {

constexpr Seconds watchInterval{3.0};
constexpr Seconds mainInterval{10.0};
constexpr Seconds usageDelay{5.0};
constexpr Seconds doctorDelay{20.0};
constexpr Seconds launchRefreshDelay{0.8};
constexpr Seconds usageRescanAfter{300.0};
constexpr std::size_t notificationBodyLimit = 300;

} // namespace

AppModel::AppModel(bool startTrell, Services services, QObject* parent)
    : QObject(parent), services_(std::move(services)) {
    // The settings and the long-lived parts first, in this order.
    launchAtLogin_ = services_.loginItem->isEnabled();
    // Filled in before the Updater is built from these services. A quit supplied by the caller is
    // kept; the QPointer makes this default do nothing once the model is gone.
    if (!services_.updates.quit)
        services_.updates.quit = [self = QPointer<AppModel>(this)] {
            if (self)
                self->quit();
        };
    updater_ = new Updater(*services_.defaults, *services_.scheduler, services_.updates, this);
    if (!services_.relay.scheduler)
        services_.relay.scheduler = services_.scheduler;
    relay_ = new RelayService(services_.relay, this);
    plugins_ = new PluginBoard(plugins::PluginFollowStore::file(), std::nullopt,
                               {.scheduler = services_.scheduler, .claudeCLI = services_.claudeCLI}, this);
    returnLinks_ = new ReturnLinks(this);
    notificationRouter_ = new NotificationRouter(this);
    usageScanner_ = std::make_shared<usage::UsageScanner>(
        services_.usageCache ? services_.usageCache : std::optional(usage::UsageScanner::defaultCacheFile()));
    autoFixWrongAccount_ = services_.defaults->boolean("autoFixWrongAccount").valueOr(true);

    // Then the messaging configuration, then the profiles once.
    config_ = messaging::ConfigStore::load();
    // service_ is still null during this first reading, so updateService() has to tolerate that.
    // The service below is then created with config_ as it stands after the reading.
    loadProfilesNow();

    // Then the messaging service, with a handler that hands each snapshot to the GUI thread.
    QPointer<AppModel> self(this);
    // The snapshot is captured by value because the queued call runs after this handler has
    // returned.
    service_ = services_.messaging(config_, [self](const messaging::TrellSnapshot& snapshot) {
        hop(self, [snapshot](AppModel& model) { model.receive(snapshot); });
    });

    // Last, the parts that read the model get it.
    relay_->setModel(this);
    plugins_->setModel(this);
    returnLinks_->setModel(this);

    if (startTrell)
        start();
}

AppModel::~AppModel() {
    shutdownService();
}

void AppModel::start() {
    // The router gets its model before it is attached to the notifier, so a click that arrives at
    // once has something to act on.
    notificationRouter_->setModel(this);
    notificationRouter_->attach(*services_.notifier);

    Scheduler& scheduler = *services_.scheduler;
    // Each task is bound to the model as its context: the scheduler drops it once the model is gone.
    scheduler.every(watchInterval, this, [this] { watchSessions(); });
    service_->start();
    returnLinks_->start();
    // The relay starts here only when the information names a back end and at least one computer
    // is paired.
    if (Backend::hasRelay(services_.information) && !relay_->paired().empty())
        relay_->start();

    QPointer<AppModel> self(this);
    // Installed before the updater starts, so that no update can begin installing without the run
    // being ended first.
    updater_->beforeInstall = [self] {
        if (self)
            self->endRun();
    };
    updater_->start();

    scheduler.after(doctorDelay, this, [this] { runDoctor(); });
    scheduler.after(usageDelay, this, [this] { refreshUsage(); });
    scheduler.every(mainInterval, this, [this] { mainTick(); });
    lookUpCommands();
}

// The call is queued even when made from the GUI thread, so fn never runs inside the caller. Calls
// posted from one thread run in the order they were posted.
void AppModel::hop(QPointer<AppModel> model, std::function<void(AppModel&)> fn) {
    // Posted to the application object, which outlives the model; the pointer is read only on the
    // GUI thread, where the model is destroyed.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [model, fn = std::move(fn)] {
            if (model)
                fn(*model);
        },
        Qt::QueuedConnection);
}

void AppModel::lookUpCommands() {
    // One after the other, each off the GUI thread.
    services_.scheduler->offThread(this, services_.pellmoorCLI, [this](std::optional<std::string> path) {
        store(cliPath_, std::move(path), Field::cliPath);
        services_.scheduler->offThread(this, services_.claudeCLI, [this](std::optional<std::string> claude) {
            store(claudeCLIInstalled_, claude.has_value(), Field::claudeCLIInstalled);
        });
    });
}

void AppModel::mainTick() {
    refreshProfiles(true);
    plugins_->followTick();
    // The age is checked only on main ticks. With a scan stamped at 5 s and ticks every 10 s, the
    // tick at 300 s sees 295 and waits, and the one at 310 s sees 305 and rescans.
    if (services_.scheduler->now() - lastUsageScan_ > usageRescanAfter)
        refreshUsage();
}

void AppModel::applicationLaunched() {
    services_.scheduler->after(launchRefreshDelay, this, [this] { refreshProfiles(true); });
}

// Setters.

void AppModel::setConfig(messaging::TrellConfig value) {
    // Changes the model's copy only; persist() must follow for the file and the service to get it.
    store(config_, std::move(value), Field::config);
}
void AppModel::setLastError(std::optional<std::string> value) {
    store(lastError_, std::move(value), Field::lastError);
}
void AppModel::setLastError(const Result<void>& outcome) {
    setLastError(outcome ? std::nullopt : std::optional<std::string>(outcome.error().message));
}
void AppModel::setLastNotes(std::vector<std::string> value) {
    store(lastNotes_, std::move(value), Field::lastNotes);
}
void AppModel::setSettingsTab(SettingsTab value) {
    store(settingsTab_, value, Field::settingsTab);
}
void AppModel::setMainSection(MainSection value) {
    store(mainSection_, value, Field::mainSection);
}
void AppModel::setCleanupProfile(std::optional<std::string> value) {
    store(cleanupProfile_, std::move(value), Field::cleanupProfile);
}
void AppModel::setMoveRequest(std::optional<MoveRequest> value) {
    store(moveRequest_, std::move(value), Field::moveRequest);
}
void AppModel::setClaudeCLIInstalled(bool value) {
    store(claudeCLIInstalled_, value, Field::claudeCLIInstalled);
}

void AppModel::setAutoFixWrongAccount(bool value) {
    // store() would ignore an equal value anyway; this check also spares the write to the
    // defaults. If that write fails, the new value stays in force for this run and the error is
    // shown.
    if (autoFixWrongAccount_ == value)
        return;
    store(autoFixWrongAccount_, value, Field::autoFixWrongAccount);
    if (auto saved = services_.defaults->set("autoFixWrongAccount", value); !saved.ok())
        setLastError(saved.error().message);
}

// Derived values.

int AppModel::unreadInboxCount() const {
    // receive() announces a new snapshot before it recomputes the read count, so a listener can
    // see the two out of step. With 5 read and a new inbox of 2, the difference is -3 and the
    // result 0.
    return std::max(0, int(snapshot_.inbox.size()) - readInboxCount_);
}

int AppModel::doctorIssues() const {
    return int(std::count_if(doctorChecks_.begin(), doctorChecks_.end(), [](const doctor::Doctor::Check& c) {
        return c.level == doctor::Doctor::Level::warning || c.level == doctor::Doctor::Level::problem;
    }));
}

std::optional<QImage> AppModel::photo(const std::string& accountID) const {
    auto it = photos_.find(accountID);
    if (it == photos_.end())
        return std::nullopt;
    return it->second;
}

// Link to the messaging service.

void AppModel::receive(const messaging::TrellSnapshot& snapshot) {
    // An equal snapshot announces nothing, but the steps below still run. Directly connected
    // listeners run inside this call, before those steps.
    store(snapshot_, snapshot, Field::snapshot);

    // Versions the service trusted by itself join the model's copy; the service already has them.
    bool trusted = false;
    for (const std::string& version : snapshot_.autoTrusted) {
        if (std::find(config_.trustedVersions.begin(), config_.trustedVersions.end(), version) ==
            config_.trustedVersions.end()) {
            config_.trustedVersions.push_back(version);
            trusted = true;
        }
    }
    // The list was changed in place, bypassing store(), so the signal is sent by hand. persist()
    // is not used because it would hand the configuration back to the service.
    if (trusted) {
        emit changed(Field::config);
        (void)messaging::ConfigStore::save(config_);
    }

    const auto& inbox = snapshot_.inbox;
    // Only the newest message is tested, and before the set is rebuilt. If the last inbox held A
    // and B and this one is C, D, A, one notification is posted, for C. Rebuilding the set
    // afterwards also drops the ids that have left the inbox.
    if (!inbox.empty() && !notifiedInbox_.contains(inbox.front().id))
        notify("Reply from " + inbox.front().from, inbox.front().text);
    notifiedInbox_.clear();
    for (const auto& message : inbox)
        notifiedInbox_.insert(message.id);

    // Seen messages are those from the one marked read onwards (the inbox is newest first).
    int seen = 0;
    if (readUpTo_) {
        auto it = std::find_if(inbox.begin(), inbox.end(), [&](const auto& m) { return m.id == *readUpTo_; });
        // With the inbox e, d, c, b, a and c marked read, the distance from c to the end is 3, so
        // 3 are seen and 2 unread. When the marked message is no longer in the inbox, every
        // message counts as unseen.
        seen = it == inbox.end() ? 0 : int(inbox.end() - it);
    }
    store(readInboxCount_, seen, Field::readInboxCount);
}

void AppModel::persist() {
    if (auto saved = messaging::ConfigStore::save(config_); !saved.ok())
        setLastError("Could not save settings: " + saved.error().message);
    updateService();
}

void AppModel::updateService() {
    // There is no service during the first profile reading, and after shutdown it must get no more
    // updates; config_ is still kept and saved in both cases.
    if (service_ && !serviceShutDown_)
        service_->update(config_);
}

void AppModel::send(const messaging::SessionRecord& to, const std::string& text,
                    std::function<void(Result<void>)> done) {
    services_.notifier->requestAuthorization();
    QPointer<AppModel> self(this);
    // The service's answer goes through hop(), so done runs on the GUI thread and is dropped when
    // the model is gone.
    service_->sendFromUser(to, text, [self, done = std::move(done)](Result<void> sent) {
        hop(self, [done, sent](AppModel&) {
            if (done)
                done(sent);
        });
    });
}

void AppModel::trustCurrentVersions() {
    bool added = false;
    for (const messaging::UntrustedEntry& entry : snapshot_.untrustedVersions) {
        if (!entry.version) // an unsupported peer protocol: trust cannot mend it
            continue;
        // The search covers versions added earlier in this loop, so a version reported by several
        // entries is added once.
        if (std::find(config_.trustedVersions.begin(), config_.trustedVersions.end(), *entry.version) !=
            config_.trustedVersions.end())
            continue;
        config_.trustedVersions.push_back(*entry.version);
        added = true;
    }
    if (added)
        emit changed(Field::config);
    persist();
}

std::filesystem::path AppModel::logFile() const {
    return service_ ? service_->logFile() : messaging::EventLog().file();
}

void AppModel::markInboxRead() {
    // The id is kept beside the count because receive() recomputes the count from it for each
    // snapshot. An empty inbox clears the mark.
    readUpTo_ = snapshot_.inbox.empty() ? std::nullopt : std::optional(snapshot_.inbox.front().id);
    store(readInboxCount_, int(snapshot_.inbox.size()), Field::readInboxCount);
}

void AppModel::previewScan() {
    std::vector<messaging::SessionRecord> found;
    const auto self = std::int32_t(::getpid());
    for (const auto& account : config_.accounts) {
        if (!account.enabled)
            continue;
        for (auto& record : messaging::Registry::scan(account.sessionsDir, self, *services_.processes)) {
            // Both conditions are needed: a user's session that merely carries the same name as
            // the service stays in the list.
            if (record.name == config_.trellName &&
                messaging::Registry::isTrellProcess(record.pid, *services_.processes))
                continue;
            found.push_back(std::move(record));
        }
    }
    // Written straight into snapshot_ rather than through store(), so the change is announced even
    // when the scan finds the same sessions.
    snapshot_.sessions = std::move(found);
    snapshot_.status = messaging::TrellStatus::running();
    emit changed(Field::snapshot);
}

void AppModel::notify(const std::string& title, const std::string& body) {
    services_.notifier->post(
        platform::Notification{.title = title, .body = prefixGraphemes(body, notificationBodyLimit), .sound = true});
}

void AppModel::welcomeShown() {
    (void)services_.defaults->set("welcomeShown", true);
    if (services_.loginItem->isEnabled())
        return;
    if (startsWith(services_.applicationPath, paths().systemApplications.string()))
        setLaunchAtLogin(true);
}

void AppModel::setLaunchAtLogin(bool enabled) {
    if (auto changedItem = services_.loginItem->setEnabled(enabled); !changedItem.ok())
        setLastError("Launch at login: " + changedItem.error().message);
    // Stores what the login item reports, not what was asked for, so after a failed change the
    // setting still shows the real state.
    store(launchAtLogin_, services_.loginItem->isEnabled(), Field::launchAtLogin);
}

void AppModel::shutdownService() {
    if (!service_ || serviceShutDown_)
        return;
    // Set before the call, so a second request made during the shutdown returns at once. The
    // service object itself is kept, and logFile() can still ask it for its path.
    serviceShutDown_ = true;
    service_->shutdown();
}

void AppModel::endRun() {
    // Separate from serviceShutDown_ because shutdownService() can also be called alone; the
    // schemes must still be given back when the run ends later.
    if (runEnded_)
        return;
    runEnded_ = true;
    shutdownService();
    returnLinks_->giveBack();
}

void AppModel::quit() {
    endRun();
    // QCoreApplication::quit() has no effect before the event loop runs. Queued, the call waits
    // for the loop and ends it then.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [] { QCoreApplication::quit(); }, Qt::QueuedConnection);
}

} // namespace ambervale::app
