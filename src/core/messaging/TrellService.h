#pragma once
// The trell: the messaging service that lets Claude Code sessions of different accounts write to each
// other. In every joined account (enabled, sessions folder present) it writes a registry entry of its
// own in Claude Code's format, naming its socket, so each session sees it as one more peer; it
// listens on that socket, routes what sessions send by the addressed session name, delivers with a
// prefix naming the sender, answers what it cannot deliver, and puts messages for the user into an
// inbox. Every 15 seconds it re-joins and leaves accounts, rescans sessions, re-decides version trust
// and its status.
//
// Threads: all state lives on one event loop ("Veltrane.svc"), which also accepts and reads the
// socket's connections, so a received line is routed and delivered where it was read. start,
// update, refresh and sendFromUser queue their work and return; shutdown waits for it. The change
// handler and the completion of sendFromUser run on the loop: hand the value over and return, never
// call back into the service synchronously from there. The timer and the socket's line handler hold
// the service weakly, so neither keeps it alive.

#include "core/common/Result.h"
#include "core/common/Time.h"
#include "core/messaging/EventLog.h"
#include "core/messaging/EventLoop.h"
#include "core/messaging/RateLimiter.h"
#include "core/messaging/RegistryView.h"
#include "core/messaging/Router.h"
#include "core/messaging/TrellConfig.h"
#include "core/messaging/TrellSnapshot.h"
#include "core/messaging/UnixSocketListener.h"
#include "platform/FolderWatch.h"
#include "platform/ProcessTable.h"

#include <gsl/pointers>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace ambervale::messaging {

class TrellService : public std::enable_shared_from_this<TrellService> {
public:
    using ChangeHandler = std::function<void(const TrellSnapshot&)>;
    // Success, or an Error whose message is the sentence for the user.
    using SendCompletion = std::function<void(Result<void>)>;
    // Builds one wire line (PeerMessage::envelope by default); an empty result means it failed.
    using LineBuilder = std::function<std::string(std::string_view fromSocket, std::string_view fromName,
                                                  std::string_view text, const std::optional<std::string>& hopChain)>;

    struct Options {
        // What the service asks about processes (liveness, start times, executables); it cannot be left
        // out. Shared rather than borrowed: a task that a shutdown stopped waiting for still holds the
        // service, and may still ask the table, after whoever made the service has let it go.
        gsl::not_null<std::shared_ptr<const platform::ProcessTable>> processes;
        // Change notices of the sessions folders, so a message does not cost a read of every entry;
        // none: every message rescans every folder in full.
        std::shared_ptr<platform::FolderWatch> folderWatch;
        const Clock* clock = &Clock::system();
        std::chrono::steady_clock::duration tickInterval = std::chrono::seconds(15);
        // How long one delivery, answer or user message may wait for the receiver (the loop reads no
        // other connection meanwhile; senders' lines wait in their sockets). A receiver that let one
        // send time out is then only written to when it takes the message at once, until it does:
        // one blocked receiver costs the others one time limit, not one per message.
        int sendTimeoutSeconds = 5;
        // Connection limits of the socket (line deadline, total, per peer process); its loop is the
        // service's own.
        ListenerOptions listener;
        // How long shutdown waits for a task that is under way before it removes the entries and the
        // socket itself.
        std::chrono::milliseconds shutdownLimit{8000};
        // The event log file; the program's "trell.log" when absent.
        std::optional<std::filesystem::path> logFile;
        LineBuilder buildLine;
    };

    // Creates the service; it starts nothing and touches no file.
    static std::shared_ptr<TrellService> create(TrellConfig config, ChangeHandler onChange, Options options);
    // Without a shutdown first, quietly removes its entries and socket (no events, no publish).
    ~TrellService();
    TrellService(const TrellService&) = delete;
    TrellService& operator=(const TrellService&) = delete;

    // Records the start and runs the first tick at once, then every tick interval. Call once.
    void start();
    // Replaces the configuration whole and ticks at once.
    void update(TrellConfig config);
    void refresh();
    // Stops the timer and leaves every account (entries and socket gone), ahead of queued work, and
    // returns when that is done. Work queued before it finds the service stopped. When a task under
    // way does not end within the shutdown limit, the entries and the socket file are removed from
    // here and the service stays stopped. Never call it from the change handler or a completion.
    void shutdown();

    // Sends the user's text to a session (one found in the snapshot's sessions). The completion runs
    // on the service loop exactly once.
    void sendFromUser(SessionRecord target, std::string text, SendCompletion completion);

    std::filesystem::path logFile() const { return log_.file(); }

    // Waits until the work queued before this call has run; then returns a copy of the snapshot. For
    // tests and for callers that need the state after their own request; not from the loop itself.
    TrellSnapshot settle();

    // The version the entries claim: the highest of `trusted` in version order (dotted parts compared
    // as whole numbers), or the fallback when the list is empty.
    static std::string claimedVersion(const std::vector<std::string>& trusted);

private:
    TrellService(TrellConfig config, ChangeHandler onChange, Options options);

    struct Registration {
        AccountConfig account;
        std::string name;
    };

    // All of these run on the loop.
    void tick();
    std::vector<AccountConfig> joinedAccounts() const;
    std::vector<SessionRecord> liveSessions(const std::vector<AccountConfig>& accounts);
    // Brings snapshot_.sessions up to date for the enabled accounts, copying records only when the
    // view's answer changed since the last time.
    void refreshSessions();
    // Takes the enabled accounts and their folders from config_, for refreshSessions; after every
    // change of config_'s accounts.
    void takeAccounts();
    // Once: waits on the folder watch's and the process table's descriptors, when both have one.
    void watchForChanges();
    Result<void> ensureListening();
    Result<void> registerIn(const std::vector<AccountConfig>& joined);
    void teardown(bool quietly = false);
    void note(TrellEvent::Kind kind, std::string text, const std::optional<std::string>& body = std::nullopt);
    void publish();
    void handle(const std::string& line, const PeerCredentials& peer);
    void autoTrustCompatible(const std::vector<SessionRecord>& sessions);
    std::vector<UntrustedEntry> untrustedList(const std::vector<SessionRecord>& sessions) const;
    // A record among `sessions` that owns `socket` but was not written by process `pid`.
    std::optional<SessionRecord> impostorCheck(const std::vector<SessionRecord>& sessions, const std::string& socket,
                                               std::int32_t pid) const;
    Result<void> sendLine(const std::string& line, const std::string& socket);
    void connectionNotice(const ConnectionNotice& notice);
    // Records what is on disk (entries, socket), for a shutdown that cannot wait for the loop.
    void recordOnDisk();
    void answer(const SessionRecord& sender, const std::string& reason, const std::string& hopChain);
    void reject(const SessionRecord& sender, const std::string& reason, const std::string& hopChain);
    void userMessage(const SessionRecord& target, const std::string& text, const SendCompletion& completion);
    std::string labelOf(const SessionRecord& session, std::string_view fallback) const;
    const std::string& procStart();

    // Queues `work` for this service. Work that a shutdown overtook (queued before it, run after it) is
    // skipped, with `skipped` called in its place.
    void enqueue(std::function<void(TrellService&)> work, std::function<void()> skipped = nullptr);

    std::shared_ptr<EventLoop> loop_;
    // Counts shutdowns; read when work is queued and again when it runs.
    std::atomic<std::uint64_t> shutdowns_{0};
    // Set when a shutdown gave up waiting: nothing is written any more.
    std::atomic<bool> abandoned_{false};
    std::mutex diskLock_;
    std::vector<std::filesystem::path> entriesOnDisk_;
    std::optional<std::string> socketOnDisk_;
    // Everything below belongs to the loop.
    TrellConfig config_;
    ChangeHandler onChange_;
    Options options_;
    EventLog log_;
    Router router_;
    RateLimiter limiter_;
    RegistryView view_;
    TrellSnapshot snapshot_;
    // The enabled accounts and their sessions folders, as of the last takeAccounts.
    std::vector<AccountConfig> enabledAccounts_;
    std::vector<std::filesystem::path> enabledFolders_;
    // Whether snapshot_.sessions was last built by refreshSessions, from the view's answer at
    // sessionsGeneration_; cleared whenever something else sets the sessions or the accounts change.
    bool sessionsFromView_ = false;
    // The loop's watches of the folder watch's and the process table's descriptors (0: none), and
    // whether either fired since the view was last brought up to date.
    bool changesWatched_ = false;
    std::uint64_t changeWatch_ = 0;
    std::uint64_t endedWatch_ = 0;
    bool changesPending_ = true;
    std::uint64_t sessionsGeneration_ = 0;
    std::unique_ptr<UnixSocketListener> listener_;
    // Receivers whose last send timed out: written to only without waiting, until one succeeds.
    std::set<std::string> slowReceivers_;
    // When each kind of connection notice was last recorded for a pid, so a flood logs one per minute.
    std::map<std::pair<int, std::int64_t>, TimePoint> lastNotice_;
    std::map<std::string, Registration> registered_;
    std::map<std::string, std::string> sessionIDs_;
    std::int32_t pid_;
    TimePoint startedAt_;
    std::optional<std::string> procStart_;
    bool cleanedStale_ = false;
};

} // namespace ambervale::messaging
