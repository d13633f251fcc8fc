#pragma once
// The one observable model of the application: everything the menu, the windows and the
// notifications show, the long-lived services, and the application's timers. It lives on the GUI
// thread. Every tracked field is stored only when the new value differs from the old one, and each
// real change is announced once through changed(field); screens redraw on that signal.
//
// Lifetime: work that reaches the model from another thread (the messaging service's snapshots and
// send results, background scans, command look-ups) is handed over by a queued call that checks
// the model still exists. The destructor shuts the messaging service down first, so no callback of
// the service can reach a destroyed model.

#include "app/model/InfoValues.h"
#include "app/model/MainSection.h"
#include "app/model/MessagingService.h"
#include "app/model/Scheduler.h"
#include "app/model/SessionMoves.h"
#include "app/services/relay/RelayService.h"
#include "app/services/updates/Updater.h"
#include "core/common/Defaults.h"
#include "core/common/Time.h"
#include "core/doctor/Doctor.h"
#include "core/messaging/SessionWatcher.h"
#include "core/messaging/TrellConfig.h"
#include "core/messaging/TrellSnapshot.h"
#include "core/profiles/AccountInfo.h"
#include "core/profiles/ClaudeProfile.h"
#include "core/profiles/DesktopInstances.h"
#include "core/profiles/ProfileCreation.h"
#include "core/profiles/ProfileRemoval.h"
#include "core/profiles/ProfileStatus.h"
#include "core/sessions/SessionCleanup.h"
#include "core/sessions/SessionMover.h"
#include "core/usage/UsageRecord.h"
#include "core/usage/UsageScanner.h"
#include "core/usage/UsageTotals.h"
#include "platform/DesktopPlatform.h"
#include "platform/DesktopWindows.h"
#include "platform/FileReveal.h"
#include "platform/LoginItem.h"
#include "platform/Notifier.h"
#include "platform/ProcessTable.h"
#include "platform/ProcessTree.h"
#include "platform/RunningApplications.h"
#include "platform/SchemeHandlers.h"
#include "platform/TerminalFocus.h"
#include "platform/Trash.h"

#include <QImage>
#include <QObject>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace ambervale::app {

class NotificationRouter;
class PluginBoard;
class RelayService;
class ReturnLinks;

// The preset of the move-session window.
struct MoveRequest {
    std::string from;                   // account id of the source account
    std::optional<std::string> session; // Claude Code session id to preselect
    bool operator==(const MoveRequest&) const = default;
};

class AppModel final : public QObject {
    Q_OBJECT

public:
    enum class Field {
        config,
        snapshot,
        profiles,
        statuses,
        cliPath,
        lastError,
        lastNotes,
        launchAtLogin,
        settingsTab,
        instances,
        accounts,
        photos,
        claudeAppInstalled,
        claudeCLIInstalled,
        mainSection,
        readInboxCount,
        doctorChecks,
        doctorRunning,
        doctorCheckedAt,
        usage,
        usageLoading,
        sidebarSessions,
        cleanupProfile,
        moveRequest,
        usageUpdatedAt,
        autoFixWrongAccount,
    };
    Q_ENUM(Field)

    // A question for the user: a title, a text and the choices offered besides Cancel.
    struct Question {
        std::string title;
        std::string text;
        std::vector<std::string> choices;
    };

    // What the model is built on. Tests hand in fakes; the shell composes the real ones
    // (shell/Composition).
    struct Services {
        MessagingServiceFactory messaging;
        std::shared_ptr<Scheduler> scheduler;
        std::shared_ptr<platform::Notifier> notifier;
        std::shared_ptr<platform::LoginItem> loginItem;
        // The desktop services the account operations use; none: private copies are not refreshed.
        std::shared_ptr<const platform::DesktopPlatform> desktop;
        std::shared_ptr<Defaults> defaults;
        std::string applicationPath; // the running program, for the "/Applications" rule of welcomeShown()
        std::function<std::optional<std::string>()> pellmoorCLI;
        std::function<std::optional<std::string>()> claudeCLI;
        // The process listing read once per profile refresh; none: ProfileManager::runningCommands.
        std::function<std::string()> processList;
        // What the model asks about processes (the session preview's liveness).
        std::shared_ptr<const platform::ProcessTable> processes;
        std::optional<std::filesystem::path> usageCache; // none: the scanner's default cache file
        // Asks where to save the CSV report, suggesting a file name; `chosen` gets the file later,
        // or none when cancelled. The shell installs a save dialog that does not block; unset:
        // nothing is asked or written.
        std::function<void(const std::string& suggestedName,
                           std::function<void(std::optional<std::filesystem::path>)> chosen)>
            chooseCSVFile;
        // Asks the user `question` in a window that does not block and goes when `owner` does;
        // `answer` gets the chosen choice's index later, or none (cancelled, closed). The shell
        // installs a message box; unset: nothing is asked and nothing is answered.
        std::function<void(QObject* owner, const Question& question,
                           std::function<void(std::optional<std::size_t>)> answer)>
            ask;
        // The desktop's windows and input; none: the "unknown" desktop (nothing is in front).
        std::shared_ptr<platform::DesktopWindows> windows;
        // This user's running programs, found, quit and brought forward with their identity
        // checked; none: nothing is ever found running.
        std::shared_ptr<platform::RunningApplications> applications;
        std::shared_ptr<platform::ProcessTree> processTree;
        // Which program opens the links of a URL scheme; none: return links take no scheme.
        std::shared_ptr<platform::SchemeHandlers> schemes;
        // Terminal tab and pane selection for a clicked session, tried in order.
        std::vector<std::shared_ptr<platform::TerminalFocus>> terminalFocus;
        // Opens a new terminal window when a clicked session's place cannot be found.
        std::function<void()> openTerminal;
        // Shows a file selected in the desktop's file manager; none: its folder is opened instead.
        std::shared_ptr<platform::FileReveal> reveal;
        // Asks for an account photo without waiting: `done` gets the chosen image file or none
        // (cancelled). Unset: the account details ask with a file dialog of their own.
        std::function<void(const std::string& message, std::function<void(std::optional<std::filesystem::path>)> done)>
            choosePhoto;
        // Opens the desktop's notification settings; unset: this desktop has none we know.
        std::function<void()> openNotificationSettings;
        // The environment new accounts are planned and made in (the user's shell); none: this
        // process's, read at each use.
        std::optional<Environment> environment;
        // Where removed sessions go (the user's Trash).
        std::shared_ptr<platform::Trash> trash;
        // The information file's values (the web pages, the relay back end); none: the built-in ones.
        InfoValues information;
        // An account's Claude desktop Code-tab sessions; none: SessionMover::appSessions.
        std::function<std::vector<sessions::AppSession>(const profiles::ClaudeProfile&)> appSessions;
        // Fills the machine's facts of a setup check, off the GUI thread; none: the machine is not
        // looked at and the checks see only what the model knows.
        std::function<void(doctor::Doctor::Facts&)> gatherFacts;
        // What the updater checks, downloads and installs with; unset parts: no update path (the
        // program runs from no bundle), and a quit is the model's own.
        UpdaterServices updates;
        // The relay's secret store, files, computer name and back end; unset parts: no relay client
        // (the scheduler defaults to the model's).
        RelayService::Services relay;
    };

    // Loads the configuration, reads the profiles once and creates the messaging service. With
    // `startTrell` it also starts the service, the timers and the delayed start-up tasks;
    // without, nothing runs on its own.
    AppModel(bool startTrell, Services services, QObject* parent = nullptr);
    ~AppModel() override;

    AppModel(const AppModel&) = delete;
    AppModel& operator=(const AppModel&) = delete;

    // Tracked fields.
    const messaging::TrellConfig& config() const { return config_; }
    const messaging::TrellSnapshot& snapshot() const { return snapshot_; }
    const std::vector<profiles::ClaudeProfile>& profiles() const { return profiles_; }
    const std::map<std::string, profiles::ProfileStatus>& statuses() const { return statuses_; }
    const std::optional<std::string>& cliPath() const { return cliPath_; }
    const std::optional<std::string>& lastError() const { return lastError_; }
    const std::vector<std::string>& lastNotes() const { return lastNotes_; }
    bool launchAtLogin() const { return launchAtLogin_; }
    SettingsTab settingsTab() const { return settingsTab_; }
    const std::vector<profiles::DesktopInstance>& instances() const { return instances_; }
    const std::map<std::string, profiles::AccountInfo>& accounts() const { return accounts_; }
    const std::map<std::string, QImage>& photos() const { return photos_; }
    bool claudeAppInstalled() const { return claudeAppInstalled_; }
    bool claudeCLIInstalled() const { return claudeCLIInstalled_; }
    MainSection mainSection() const { return mainSection_; }
    int readInboxCount() const { return readInboxCount_; }
    const std::vector<doctor::Doctor::Check>& doctorChecks() const { return doctorChecks_; }
    bool doctorRunning() const { return doctorRunning_; }
    const std::optional<TimePoint>& doctorCheckedAt() const { return doctorCheckedAt_; }
    const std::map<std::string, usage::UsageRecords>& usage() const { return usage_; }
    bool usageLoading() const { return usageLoading_; }
    const std::map<std::string, std::vector<sessions::AppSession>>& sidebarSessions() const { return sidebarSessions_; }
    // How many Code-tab sessions each account's Claude desktop lists, those without a history
    // included; read with sidebarSessions and announced with it.
    const std::map<std::string, std::size_t>& sidebarListed() const { return sidebarListed_; }
    const std::optional<std::string>& cleanupProfile() const { return cleanupProfile_; }
    const std::optional<MoveRequest>& moveRequest() const { return moveRequest_; }
    const std::optional<TimePoint>& usageUpdatedAt() const { return usageUpdatedAt_; }
    bool autoFixWrongAccount() const { return autoFixWrongAccount_; }

    // Setters the screens use; each stores and announces only a different value.
    void setConfig(messaging::TrellConfig value);
    void setLastError(std::optional<std::string> value);
    // The failure's sentence, or none after a success.
    void setLastError(const Result<void>& outcome);
    void setLastNotes(std::vector<std::string> value);
    void setSettingsTab(SettingsTab value);
    void setMainSection(MainSection value);
    void setCleanupProfile(std::optional<std::string> value);
    void setMoveRequest(std::optional<MoveRequest> value);
    // What the command look-up found; the snapshot mode sets it directly, as nothing runs in the background.
    void setClaudeCLIInstalled(bool value);
    // A different value is also written to the user default "autoFixWrongAccount".
    void setAutoFixWrongAccount(bool value);

    // Derived values.
    // Inbox messages the user has not seen yet.
    int unreadInboxCount() const;
    // Checks at warning or problem level.
    int doctorIssues() const;
    std::optional<QImage> photo(const std::string& accountID) const;

    // Accounts (AppModelAccounts.cpp). Each runs off the GUI thread with the model's desktop services
    // (and Trash); the answer comes back on the GUI thread while the model lives.
    using AccountAnswer = std::function<void(Result<std::vector<std::string>> notes)>;
    // Shows the file or folder at `path` selected in the file manager; when none takes it, its
    // parent folder is opened.
    void reveal(const std::string& path);
    // The environment of Services::environment, else this process's.
    Environment environment() const;
    // Makes a new account (ProfileManager::create) in environment(), on the system clock.
    void createProfile(profiles::NewProfileRequest request, AccountAnswer done);
    // Removes an account (ProfileManager::remove).
    void removeProfile(profiles::ClaudeProfile profile, profiles::ProfileManager::RemoveOptions options,
                       AccountAnswer done);
    // Gives the account its own copy of Claude desktop: its notes or its error go to lastNotes or
    // lastError, then the profiles are re-read and `done` runs.
    void adoptCopy(const profiles::ClaudeProfile& profile, std::function<void()> done = {});

    // Photos and colours (AppModelPhotos.cpp).
    // Stores the account's photo; the stored image joins `photos`.
    void setPhoto(const QImage& image, const profiles::ClaudeProfile& profile);
    // The same from an image file; "<file name> is not an image." for anything else.
    void setPhoto(const std::filesystem::path& file, const profiles::ClaudeProfile& profile);
    void removePhoto(const profiles::ClaudeProfile& profile);
    // Sets the Dock colour of the account's private copy (none: the standard icon), off the GUI
    // thread, then re-reads the profiles.
    void setColor(const std::optional<std::string>& color, const profiles::ClaudeProfile& profile);

    // Untracked parts.
    Updater& updater() const { return *updater_; }
    RelayService& relay() const { return *relay_; }
    PluginBoard& plugins() const { return *plugins_; }
    ReturnLinks& returnLinks() const { return *returnLinks_; }
    platform::Notifier& notifier() const { return *services_.notifier; }
    Defaults& defaults() const { return *services_.defaults; }
    Scheduler& scheduler() const { return *services_.scheduler; }
    // What the model was built on, for the parts it owns.
    const Services& services() const { return services_; }
    // The desktop services the account operations use; null in tests that give none.
    const platform::DesktopPlatform* desktop() const { return services_.desktop.get(); }
    // The same, shared with work that runs off the GUI thread and may outlive the model.
    std::shared_ptr<const platform::DesktopPlatform> sharedDesktop() const { return services_.desktop; }
    TimePoint lastUsageScan() const { return lastUsageScan_; }
    // A string value of the application's information file; none without one.
    std::optional<std::string> information(std::string_view key) const {
        return services_.information ? services_.information(key) : std::nullopt;
    }
    // The messaging service's event log ("trell.log"); it need not exist yet.
    std::filesystem::path logFile() const;
    // Opens a window by id; does nothing until the interface installs its opener.
    std::function<void(const std::string&)> openWindow = [](const std::string&) {};

    // Re-reads the accounts, their running instances, identities, photos and statuses, and adds
    // newly found Claude Code accounts to the messaging configuration (saved through persist() with
    // `save`, written directly without). The process listing and the file reads run off the GUI
    // thread; the results are stored on it, in the refresh's order, and then `then` runs. A refresh
    // asked for while one runs is merged into one more refresh after it (saving when any asked to).
    void refreshProfiles(bool save, std::function<void()> then = {});
    // Whether a refresh is reading right now.
    bool refreshing() const { return refresh_.running; }
    // Runs the queued session-record operations of accounts whose Claude desktop is closed, off the
    // GUI thread.
    void applyPendingArchives();

    // Accounts that need the user's attention: a copy open on the wrong account, two accounts
    // signed in to the same Claude account (reported once, by the one whose id sorts first).
    std::vector<std::string> warnings() const;

    // Sessions, allow lists and opening sessions (AppModelSessions.cpp).
    // The account's live sessions, those on its allow list first, each group in snapshot order;
    // Claude desktop's scheduled-task runs left out.
    std::vector<messaging::SessionRecord> sessions(const messaging::AccountConfig& account) const;
    // Puts the name on the account's allow list or takes it off (once, sorted) and saves; nothing
    // for an account the configuration does not hold.
    void setAllowed(const std::string& name, const messaging::AccountConfig& account, bool on);
    // The account's Code-tab sessions that are not running and are no scheduled task.
    std::vector<sessions::AppSession> idleSidebarSessions(const messaging::AccountConfig& account) const;
    // Opens the Code-tab session in the account's Claude desktop: at once when it runs, else after
    // opening it and waiting (up to 30 tries a second apart, then 3 s more).
    void openInClaude(const sessions::AppSession& session, const messaging::AccountConfig& account);
    // Brings the account's running Claude desktop forward, or makes its copy current and opens it.
    // Without `done` a failure goes to lastError (and success clears it); with it, `done` gets success
    // or the Error with the failure text and lastError is left alone.
    void openDesktop(const profiles::ClaudeProfile& profile, std::function<void(Result<void>)> done = {});
    // A main-window section ("accounts", "sessions", …) or a window id.
    void show(const std::string& id);
    // Brings this application to the front; does nothing until the interface installs it.
    std::function<void()> activateApplication = [] {};
    // Opens a web page, a mail link, a file or a folder with the desktop's programs, off the GUI
    // thread. A failure puts a sentence into lastError that never holds the target (a mail link may
    // carry an invite's secret), and the target is never logged.
    void open(const std::string& target);
    // Shows the window "bring" for one session of a paired computer, in place of one that shows
    // another session, with the bring form; the interface installs it. Does nothing until then.
    std::function<void(const relay::RemoteSession&, const relay::PairedMac&)> showBring =
        [](const relay::RemoteSession&, const relay::PairedMac&) {};
    // The bring window for the session chosen last (showBring), then the application is activated.
    void openBring(const relay::RemoteSession& session, const relay::PairedMac& mac);
    // Starts a new invite, then opens the window "invite" (or brings the open one forward, which
    // keeps what it shows) and activates the application.
    void openInvite();
    // Opens the window "join" for the join a pairing link has started, and activates the application.
    void openJoin();

    // Link to the messaging service.
    // Saves the configuration and hands it to the service (also after a failed save).
    void persist();
    // Sends the user's message to a live session; `done` gets success or the Error with the failure text.
    void send(const messaging::SessionRecord& to, const std::string& text, std::function<void(Result<void>)> done);
    // Trusts every Claude Code version the service reports as untrusted (not peer protocols).
    void trustCurrentVersions();
    void markInboxRead();
    // Fills the snapshot's sessions from the session registries, without the service.
    void previewScan();
    // Posts one notification now; the body is cut to 300 user-perceived characters.
    void notify(const std::string& title, const std::string& body);
    // Records "welcomeShown" and, when running from "/Applications" and not yet a login item,
    // turns launch at login on.
    void welcomeShown();
    void setLaunchAtLogin(bool enabled);
    // Stops the messaging service (synchronously); later calls do nothing.
    void shutdownService();
    // What every end of the run does first (the Quit command, a stop signal, another executable's
    // request, an update about to be installed): the messaging service stops and the URL schemes go
    // back to Claude desktop. Later calls do nothing more.
    void endRun();
    // Ends the run: endRun(), then the event loop ends (also when asked before it has started).
    void quit();

    // Moving sessions between accounts and the cleanup plan (AppModelMove.cpp).
    using AppSessionReader = std::function<std::vector<sessions::AppSession>(const profiles::ClaudeProfile&)>;
    // Whether the account's Claude desktop ran at the last profile refresh.
    bool desktopRunning(const profiles::ClaudeProfile& profile) const;
    // The account's live Claude Code sessions in the messaging service's last snapshot, in its order.
    std::vector<messaging::SessionRecord> liveSessions(const profiles::ClaudeProfile& profile) const;
    // The first of those whose Claude Code session id is `cliSessionId`.
    std::optional<messaging::SessionRecord> liveSession(const std::string& cliSessionId,
                                                        const profiles::ClaudeProfile& profile) const;
    // The account's usage records of one session, in their stored order.
    std::vector<usage::UsageRecord> usageRecords(const std::string& session,
                                                 const profiles::ClaudeProfile& profile) const;
    // The sessions of the account that can be moved, newest first: its Code-tab sessions with a
    // history (scheduled-task runs never), then its live sessions (of `live`) that have a history
    // and no record. Reads files: any thread.
    static std::vector<MoveCandidate> moveCandidates(const profiles::ClaudeProfile& profile,
                                                     const std::vector<messaging::SessionRecord>& live,
                                                     const std::vector<sessions::AppSession>& appSessions);
    // The same for the snapshot's sessions, read off the GUI thread; `done` runs on it.
    void moveCandidates(const profiles::ClaudeProfile& profile, std::function<void(std::vector<MoveCandidate>)> done);
    // Asks each of the account's running Claude desktop instances to quit (SIGTERM, only to a process
    // that is checked right before to still run that bundle on the account's data folder), waits up
    // to 20 s for them to end and 1 s more, then tells `done` whether every instance has ended.
    void quitDesktop(const profiles::ClaudeProfile& profile, std::function<void(bool everyInstanceEnded)> done);
    // Moves a session: checks nothing it affects is working, copies it into `to`, records where it
    // came from, deals with the original and continues in the target. Each finished step's text goes
    // to `step` as it happens, in order; then `done` gets success, or the Error whose text says why it
    // stopped (the steps reported before it stay reported).
    void performMove(const MoveCandidate& candidate, const profiles::ClaudeProfile& from,
                     const profiles::ClaudeProfile& to, OriginalMode original, bool deleteOriginal, AfterMove then,
                     std::function<void(const std::string&)> step, std::function<void(Result<void>)> done);
    // Records in "movedSessions" that the session came from `from` (an account's display name),
    // replacing its entry and keeping the others; a stored value that is not all strings is started
    // afresh. Any thread.
    static void recordMovedSession(Defaults& defaults, const std::string& cliSessionId, const std::string& from);
    // The cleanup plan of the account: its running sessions (the snapshot's and its registry's now)
    // and the names its allow list holds are left out. Reads the account's records on the calling
    // thread; the second form reads them off the GUI thread and hands the plan to `done`.
    sessions::SessionCleanup::Plan cleanupPlan(const profiles::ClaudeProfile& profile,
                                               const sessions::SessionCleanup::Options& options) const;
    void cleanupPlan(const profiles::ClaudeProfile& profile, const sessions::SessionCleanup::Options& options,
                     std::function<void(sessions::SessionCleanup::Plan)> done);
    // Clears the sessions of the account, or queues them until its Claude desktop closes, and hands
    // `done` what happened (on the GUI thread, while the model lives). Sessions live now (the
    // account's registry or the snapshot) are left out and count as not cleared. With Claude desktop
    // running: `whenClosed` queues; `now` refuses while a session of the account is working, else
    // quits it and clears only when every instance ended (otherwise queues, nothing reopened), then
    // opens it again. Closed: cleared at once, unless a process listing read right before shows it
    // running again, which queues. Fewer cleared than asked, or a queue that was not written, is
    // not ok. The file work runs off the GUI thread.
    void runCleanup(std::vector<sessions::AppSession> chosen, const profiles::ClaudeProfile& profile, bool toTrash,
                    CleanupWhen when, std::function<void(CleanupOutcome)> done);

    // Usage (AppModelUsage.cpp). An account takes part when it has a Claude Code folder.
    std::vector<profiles::ClaudeProfile> usageProfiles() const;
    // Starts a background scan of every usage account unless one runs; returns at once.
    void refreshUsage();
    // The snapshot mode's scan: every usage account read now, on the calling thread (the scanner
    // still takes its lock); usage is replaced, lastUsageScan and usageUpdatedAt set to now and the
    // budgets are not checked. Returns the number of replies the model then holds.
    std::size_t scanUsageNow();
    // The account's estimated dollars in the period; none when the model holds no usage for it.
    std::optional<double> cost(const profiles::ClaudeProfile& profile, usage::UsagePeriod period) const;
    // Estimated dollars since Monday 00:00 of this ISO week; 0 for an account without usage.
    double weekCost(const profiles::ClaudeProfile& profile) const;
    // The account's records at or after the start of the period, in their stored order.
    usage::UsageRecords records(const profiles::ClaudeProfile& profile, usage::UsagePeriod period) const;
    // Posts the weekly budget notices that are due: 80% and 100%, each at most once a week.
    void checkBudgets();
    // Sets the account's weekly budget (an amount above 0) or clears it (none, 0 or less), then
    // checks budgets. An amount that is not finite is refused: false, and nothing changes.
    bool setBudget(std::optional<double> amount, const profiles::ClaudeProfile& profile);
    // The weekly budgets as stored, by account id; a stored value that is not all numbers is none.
    std::map<std::string, double> budgets() const;
    // Asks for a file and writes the CSV report of the last 30 days; a failed write sets lastError.
    void exportUsageCSV();

    // Setup checks (AppModelDoctor.cpp).
    // Starts a run of the checks: the model's facts now, the machine's off the GUI thread, the list
    // stored on it. Runs are numbered; a result is stored only when its run started after the one
    // whose list is shown, so an older run that ends last never brings back a fixed finding, and
    // doctorRunning stays true while such a newer run is out.
    void runDoctor();
    // A whole run of the checks at once, on the calling thread, over `facts` as given (the model's
    // own are not added): the machine's facts are gathered into them (Services::gatherFacts), and
    // the list is stored as the newest completed run's, doctorCheckedAt now; doctorRunning is left
    // alone, and a run still out ends without replacing it. Blocks on child processes (gh): for the
    // snapshot, where nothing else runs.
    void runDoctorNow(doctor::Doctor::Facts facts);
    // Carries out a fix the user picked and checks again: 1 s after the repair (the profiles
    // re-read first), 3 s after a restarted Claude desktop was reopened. A restart is refused, with
    // lastError saying why, while one of the account's sessions is working. cleanUp is left to the
    // setup-check window, which opens the cleanup window itself.
    void apply(const doctor::Doctor::Fix& fix);

    // Session notifications.
    // One watch pass: the registries are scanned off the GUI thread; a pass asked for while one
    // runs is skipped.
    void watchSessions();
    // One test notification for each taking-part account with a live session.
    void sendTestNotifications();
    void openFromNotification(const Json& clickData);
    // An application was launched: the profiles are re-read 0.8 s later.
    void applicationLaunched();

signals:
    void changed(ambervale::app::AppModel::Field field);

private:
    // Writes the CSV report of the last 30 days to `file`; a failed write sets lastError.
    void writeUsageCSV(const std::filesystem::path& file);
    friend struct MoveFlow;
    friend struct CleanupFlow;
    template <typename T> void store(T& slot, T value, Field field) {
        if (slot == value)
            return;
        slot = std::move(value);
        emit changed(field);
    }
    // Runs `fn` on the GUI thread if the model still exists then; callable from any thread.
    static void hop(QPointer<AppModel> model, std::function<void(AppModel&)> fn);

    void start();
    void mainTick();
    // The setup checks (AppModelDoctor.cpp): the removable sessions of `left`, one account after
    // the other, then the rest of run `run` off the GUI thread.
    using RunningDesktops = std::vector<std::pair<std::string, std::int32_t>>;
    void countSidebars(std::uint64_t run, doctor::Doctor::Facts facts, RunningDesktops running,
                       std::vector<profiles::ClaudeProfile> left);
    void checkOffThread(std::uint64_t run, doctor::Doctor::Facts facts, RunningDesktops running);
    void refreshAndRecheck();
    // The profile refresh (AppModelProfiles.cpp).
    struct ProfileReading;
    struct RefreshState {
        bool running = false;
        bool again = false;                            // asked for while running
        bool againSave = false;                        // whether any merged request asked to save
        std::vector<std::function<void()>> thens;      // of the refresh that runs
        std::vector<std::function<void()>> againThens; // of the merged one after it
    };
    void applyReading(ProfileReading reading, bool save);
    // The first reading, during construction, before the event loop turns: the screens and the
    // snapshot mode need the accounts from the start.
    void loadProfilesNow();
    void fixWrongAccountCopies();
    bool hasBusySession(std::int32_t applicationPID) const;
    void waitForQuit(platform::RunningApplication app, std::string profileID, int look);
    void reopenOnOwnAccount(std::string profileID);
    // What a watch pass or a test reads off the GUI thread.
    struct SessionScan {
        std::vector<messaging::SessionRecord> sessions;
        std::optional<std::int32_t> frontPID;
    };
    static SessionScan scanSessions(const messaging::TrellConfig& config, const platform::ProcessTable& processes,
                                    const platform::DesktopWindows* windows);
    void notifyAbout(const messaging::SessionWatcher::Event& event, bool test, std::optional<std::int32_t> frontPID);
    std::set<std::string> scheduledRuns() const;
    const profiles::ClaudeProfile* profileFor(const messaging::AccountConfig& account) const;
    const profiles::ClaudeProfile* profileWithID(const std::string& id) const;
    // Hands the session's resume link to the account's running Claude desktop, as the moves do: the
    // bundle started again on the instance's data folder with the link, which the running one takes.
    void resumeInRunningApp(const profiles::DesktopInstance& instance, const std::string& cliSessionId);
    void waitForDesktop(std::string profileID, std::string cliSessionId, int tries);
    void finishRefresh();
    void receive(const messaging::TrellSnapshot& snapshot);
    void updateService();
    void lookUpCommands();
    std::set<std::string> runningProfileIDs() const;
    // The account's sessions live now: its registry read off the GUI thread (also for an account
    // outside messaging) and the snapshot's, each once; `done` runs on the GUI thread.
    void liveSessionsNow(const profiles::ClaudeProfile& profile,
                         std::function<void(std::vector<messaging::SessionRecord>)> done);
    void waitForQuitting(std::vector<platform::RunningApplication> apps, int pass, std::function<void(bool)> done);

    Services services_;

    // Tracked.
    messaging::TrellConfig config_;
    messaging::TrellSnapshot snapshot_;
    std::vector<profiles::ClaudeProfile> profiles_;
    std::map<std::string, profiles::ProfileStatus> statuses_;
    std::optional<std::string> cliPath_;
    std::optional<std::string> lastError_;
    std::vector<std::string> lastNotes_;
    bool launchAtLogin_ = false;
    SettingsTab settingsTab_ = SettingsTab::general;
    std::vector<profiles::DesktopInstance> instances_;
    std::map<std::string, profiles::AccountInfo> accounts_;
    std::map<std::string, QImage> photos_;
    bool claudeAppInstalled_ = true;
    bool claudeCLIInstalled_ = true;
    MainSection mainSection_ = MainSection::accounts;
    int readInboxCount_ = 0;
    std::vector<doctor::Doctor::Check> doctorChecks_;
    bool doctorRunning_ = false;
    std::optional<TimePoint> doctorCheckedAt_;
    std::uint64_t doctorStarted_ = 0; // the number of the newest run started
    std::uint64_t doctorShown_ = 0;   // the number of the run whose list is shown
    std::map<std::string, usage::UsageRecords> usage_;
    bool usageLoading_ = false;
    std::map<std::string, std::vector<sessions::AppSession>> sidebarSessions_;
    std::map<std::string, std::size_t> sidebarListed_;
    std::optional<std::string> cleanupProfile_;
    std::optional<MoveRequest> moveRequest_;
    std::optional<TimePoint> usageUpdatedAt_;
    bool autoFixWrongAccount_ = true;

    // Untracked.
    Updater* updater_ = nullptr;
    RelayService* relay_ = nullptr;
    PluginBoard* plugins_ = nullptr;
    ReturnLinks* returnLinks_ = nullptr;
    NotificationRouter* notificationRouter_ = nullptr;
    messaging::SessionWatcher sessionWatcher_;
    std::shared_ptr<usage::UsageScanner> usageScanner_;
    TimePoint lastUsageScan_{}; // the distant past
    std::unique_ptr<MessagingService> service_;
    bool serviceShutDown_ = false;
    bool runEnded_ = false;
    TimePoint lastCopyCheck_{}; // the distant past
    RefreshState refresh_;
    bool watching_ = false;
    // Claude desktop processes being reopened on their own account.
    std::set<std::int32_t> fixing_;
    // Copies already repaired once (pid and start), so a copy that keeps opening on the wrong
    // account is never quit in a loop.
    std::set<std::pair<std::int32_t, unsigned long long>> repaired_;
    // Inbox ids seen at the last snapshot: a message is new when its id was not among them, which
    // holds even when the inbox is full and its size no longer grows.
    std::set<std::string> notifiedInbox_;
    // The newest message when the inbox was last marked read.
    std::optional<std::string> readUpTo_;
};

} // namespace ambervale::app
