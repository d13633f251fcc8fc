/*
 * Runs the messaging service: a periodic tick decides whether it listens and which accounts it is
 * registered in, and each line arriving on its socket is checked, routed and sent on. Work is
 * queued to one event loop, where the configuration, snapshot and registrations are used without a
 * lock; the paths on disk have a lock because shutdown may need them from another thread. A tick
 * reads the sessions, settles version trust, then listens and registers, or tears everything down.
 * A message passes the loop check, session refresh, sender check and rate limit before it is
 * routed. Shutdown raises a counter that makes earlier tasks skip themselves.
 */
#include "core/messaging/TrellService.h"

#include "core/common/Text.h"
#include "core/common/Uuid.h"
#include "core/messaging/ConfigStore.h"
#include "core/messaging/PeerMessage.h"
#include "core/messaging/Registry.h"
#include "core/messaging/Texts.h"
#include "core/messaging/UnixSocketClient.h"
#include "core/messaging/UnixSocketListener.h"

#include <algorithm>
#include <climits>
#include <set>
#include <sys/epoll.h>
#include <unistd.h>

namespace ambervale::messaging {

namespace fs = std::filesystem;

namespace {

// The leading whole number of a version part ("12" of "12rc1"), or -1 when it has none.
long long numberOf(std::string_view part) {
    // Stays at -1 until a digit is seen, so "rc1" gives -1 and ranks below "0".
    long long value = -1;
    for (char c : part) {
        if (c < '0' || c > '9')
            break;
        value = (value < 0 ? 0 : value) * 10 + (c - '0');
        // Stopping just past a trillion keeps a long run of digits from overflowing the
        // multiplication above; the remaining digits are ignored.
        if (value > 1'000'000'000'000LL)
            break;
    }
    return value;
}

// The parts are views into the caller's text, which must outlive them. The result has at least one
// part, even for an empty text, and "2.1." gives "2", "1" and an empty part.
std::vector<std::string_view> partsOf(std::string_view version) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (true) {
        const std::size_t dot = version.find('.', start);
        parts.push_back(version.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
        if (dot == std::string_view::npos)
            return parts;
        start = dot + 1;
    }
}

// Negative, zero or positive as `a` is older than, as old as or newer than `b`: dotted parts as whole
// numbers (a missing part counts as 0), then plain text order to break a tie.
int compareVersions(std::string_view a, std::string_view b) {
    const auto pa = partsOf(a);
    const auto pb = partsOf(b);
    // "2.1.10" against "2.1.9" is decided at the third part, 10 against 9, where plain text order
    // would say the opposite. "2.1" against "2.1.0" ties on the numbers, and text order then makes
    // the shorter one older.
    for (std::size_t i = 0; i < std::max(pa.size(), pb.size()); ++i) {
        const long long x = i < pa.size() ? numberOf(pa[i]) : 0;
        const long long y = i < pb.size() ? numberOf(pb[i]) : 0;
        if (x != y)
            return x < y ? -1 : 1;
    }
    return a.compare(b);
}

} // namespace

// Picks the newest version by its numbers, wherever it stands in the list, so the order in which
// versions came to be trusted does not matter. The early return is needed because an empty list
// has no largest element to dereference.
std::string TrellService::claimedVersion(const std::vector<std::string>& trusted) {
    if (trusted.empty())
        return std::string(texts::defaultTrustedVersion);
    return *std::max_element(trusted.begin(), trusted.end(),
                             [](const std::string& a, const std::string& b) { return compareVersions(a, b) < 0; });
}

// The service has to be owned by a shared_ptr from the outset, because its tasks and callbacks
// reach it through weak_from_this().
std::shared_ptr<TrellService> TrellService::create(TrellConfig config, ChangeHandler onChange, Options options) {
    return std::shared_ptr<TrellService>(new TrellService(std::move(config), std::move(onChange), std::move(options)));
}

// The start time is read while the members are being initialised, before the body has filled in a
// missing clock, so it needs its own fallback to the system clock. After the body, the clock and
// the line builder are both set and the rest of the code uses them untested.
TrellService::TrellService(TrellConfig config, ChangeHandler onChange, Options options)
    : loop_(std::make_shared<EventLoop>("Veltrane.svc")), config_(std::move(config)), onChange_(std::move(onChange)),
      options_(std::move(options)), log_(options_.logFile ? EventLog(*options_.logFile) : EventLog()),
      view_(options_.folderWatch), pid_(static_cast<std::int32_t>(::getpid())),
      startedAt_((options_.clock ? options_.clock : &Clock::system())->now()) {
    if (!options_.clock)
        options_.clock = &Clock::system();
    if (!options_.buildLine)
        options_.buildLine = [](std::string_view socket, std::string_view name, std::string_view text,
                                const std::optional<std::string>& chain) {
            return PeerMessage::envelope(socket, name, text, chain);
        };
    takeAccounts();
}

TrellService::~TrellService() {
    // No task of ours can run now (each holds the service while it runs), so the state is ours.
    loop_->cancelTimer();
    // A nonzero changeWatch_ means both watches were set up, so both are removed together. Once
    // the service was abandoned the loop may still be stuck in a task, and waiting for it here
    // could block the destructor.
    if (changeWatch_ != 0 && !abandoned_)
        loop_->sync([this] {
            loop_->unwatch(changeWatch_);
            loop_->unwatch(endedWatch_);
        });
    // Quiet, so no event about leaving the accounts is written while the object is going away.
    teardown(true);
}

// The shutdown count is noted when work is queued and compared when its turn comes. Work queued at
// count 0 is skipped once shutdown has made it 1, while work queued afterwards carries 1 and runs.
// The task holds the service weakly, so queued work does not keep it alive, and `skipped` lets a
// caller who waits for an answer still get one.
void TrellService::enqueue(std::function<void(TrellService&)> work, std::function<void()> skipped) {
    const std::uint64_t epoch = shutdowns_.load();
    loop_->async([weak = weak_from_this(), epoch, work = std::move(work), skipped = std::move(skipped)] {
        auto self = weak.lock();
        if (!self || self->shutdowns_.load() != epoch) {
            if (skipped)
                skipped();
            return;
        }
        work(*self);
    });
}

void TrellService::start() {
    enqueue([](TrellService& s) {
        s.note(TrellEvent::Kind::info, texts::started(s.pid_));
        // The first tick runs now, in this task, so that work queued after start() sees its outcome.
        s.tick();
        // The timer also holds the service weakly; a strong hold would keep the service alive for
        // as long as the timer exists.
        s.loop_->startTimer(
            s.options_.tickInterval,
            [weak = s.weak_from_this()] {
                if (auto self = weak.lock())
                    self->tick();
            },
            false);
    });
}

void TrellService::update(TrellConfig config) {
    enqueue([config = std::move(config)](TrellService& s) mutable {
        // Compared before the assignment below, while the old name is still there. Under a new
        // name no leftovers have been looked for yet, so the next tick has to search again.
        if (config.trellName != s.config_.trellName)
            s.cleanedStale_ = false;
        // The whole configuration is replaced. Versions that autoTrustCompatible had added stay
        // trusted only if the new value carries them.
        s.config_ = std::move(config);
        s.takeAccounts();
        s.tick();
    });
}

void TrellService::refresh() {
    enqueue([](TrellService& s) { s.tick(); });
}

void TrellService::shutdown() {
    // Ahead of queued work, so a receiver that blocks one delivery cannot hold up the exit behind
    // more deliveries; the work it overtakes is skipped.
    ++shutdowns_;
    // A true result is taken to mean that the loop did the teardown itself, which leaves nothing
    // to do here.
    const bool done = loop_->syncFirstFor(
        [weak = weak_from_this()] {
            if (auto self = weak.lock()) {
                self->loop_->cancelTimer();
                self->teardown();
            }
        },
        options_.shutdownLimit);
    if (done)
        return;
    // A task is stuck (a file system that does not answer, say): leave every account from here. The
    // task may still finish later; it then writes nothing more.
    abandoned_ = true;
    loop_->cancelTimer();
    // From here on only the recorded paths are used, under their lock, and not registered_ or
    // listener_, which the stuck task may be changing at this moment.
    std::lock_guard guard(diskLock_);
    for (const auto& entry : entriesOnDisk_) {
        std::error_code ignored;
        fs::remove(entry, ignored);
    }
    entriesOnDisk_.clear();
    if (socketOnDisk_)
        ::unlink(socketOnDisk_->c_str());
    socketOnDisk_.reset();
}

// Copies the paths of the registry entries and the socket to where shutdown can read them from
// another thread. The record is rebuilt from registered_ and listener_, so it has to be refreshed
// after a change to either; otherwise a shutdown that cannot wait would leave files behind or look
// for ones already gone.
void TrellService::recordOnDisk() {
    std::lock_guard guard(diskLock_);
    entriesOnDisk_.clear();
    for (const auto& [folder, registration] : registered_)
        entriesOnDisk_.push_back(Registry::entryPath(registration.account.sessionsDir, pid_));
    if (listener_)
        socketOnDisk_ = listener_->path();
    else
        socketOnDisk_.reset();
}

// The copy is made on the loop, where the snapshot is changed, so it cannot catch a task halfway
// through.
TrellSnapshot TrellService::settle() {
    TrellSnapshot copy;
    loop_->sync([&] { copy = snapshot_; });
    return copy;
}

void TrellService::sendFromUser(SessionRecord target, std::string text, SendCompletion completion) {
    // Shared because two callbacks need the same completion. Only one of them runs: the send
    // itself, or the skip after a shutdown or the end of the service.
    auto shared = std::make_shared<SendCompletion>(std::move(completion));
    enqueue([target = std::move(target), text = std::move(text),
             shared](TrellService& s) { s.userMessage(target, text, *shared); },
            [shared] {
                if (*shared)
                    (*shared)(Error(std::string(texts::notRunning)));
            });
}

// --- the tick ---

std::vector<AccountConfig> TrellService::joinedAccounts() const {
    std::vector<AccountConfig> joined;
    for (const auto& account : config_.accounts) {
        // With an error code, a folder that is missing or cannot be examined counts as not a
        // directory instead of throwing. Its account drops out of this tick and is tried again on
        // the next.
        std::error_code ec;
        if (account.enabled && fs::is_directory(account.sessionsDir, ec))
            joined.push_back(account);
    }
    return joined;
}

std::vector<SessionRecord> TrellService::liveSessions(const std::vector<AccountConfig>& accounts) {
    std::vector<SessionRecord> sessions;
    for (const auto& account : accounts) {
        for (const auto& record : view_.live(account.sessionsDir, pid_, *options_.processes)) {
            // Other running copies of this program register under the same name; they are not sessions.
            if (record.name == config_.trellName && Registry::isTrellProcess(record.pid, *options_.processes))
                continue;
            sessions.push_back(record);
        }
    }
    return sessions;
}

// Keeps the enabled accounts and their folders at hand for refreshSessions, which runs for each
// message that gets past the loop check. Unlike joinedAccounts, it does not test whether a folder
// exists.
void TrellService::takeAccounts() {
    enabledAccounts_.clear();
    enabledFolders_.clear();
    for (const auto& account : config_.accounts) {
        if (!account.enabled)
            continue;
        enabledAccounts_.push_back(account);
        enabledFolders_.emplace_back(account.sessionsDir);
    }
    // A different set of accounts gives a different session list even when no folder has changed,
    // so the list must not be reused.
    sessionsFromView_ = false;
}

void TrellService::watchForChanges() {
    if (changesWatched_)
        return;
    // Set before the attempt, so that it is made once. If a descriptor is missing, changeWatch_
    // stays 0 and refreshSessions goes to the view for each message.
    changesWatched_ = true;
    const int changes = options_.folderWatch ? options_.folderWatch->changeDescriptor() : -1;
    const int ended = options_.processes->endedDescriptor();
    if (changes < 0 || ended < 0)
        return;
    // Edge-triggered: each notice or process end wakes the loop once, and the next message takes it.
    // What a session did before it sent its message is seen before the message is read: the loop
    // reports ready descriptors in the order they became ready.
    const auto flag = [weak = weak_from_this()](std::uint32_t) {
        if (auto self = weak.lock())
            self->changesPending_ = true;
    };
    changeWatch_ = loop_->watch(changes, EPOLLIN | EPOLLET, flag);
    endedWatch_ = loop_->watch(ended, EPOLLIN | EPOLLET, flag);
    // Both watches stand or neither does. With one alone, changes of the other sort would raise no
    // flag, and refreshSessions could take an outdated list for a current one.
    if (changeWatch_ == 0 || endedWatch_ == 0) {
        loop_->unwatch(changeWatch_);
        loop_->unwatch(endedWatch_);
        changeWatch_ = endedWatch_ = 0;
    }
}

void TrellService::refreshSessions() {
    watchForChanges();
    // With both descriptors watched, a message after which nothing changed needs no look at the
    // notices or the process table at all.
    const bool quiet = changeWatch_ != 0 && !changesPending_ &&
                       !view_.wouldRead(enabledFolders_, pid_, options_.processes->knownGeneration());
    if (!quiet) {
        changesPending_ = false;
        view_.refresh(enabledFolders_, pid_, *options_.processes);
    }
    // The list is rebuilt when the view's generation has moved on, or when sessionsFromView_ was
    // cleared because a tick made the last list or the accounts were taken anew. Otherwise the
    // list from the previous message still holds.
    if (sessionsFromView_ && view_.generation() == sessionsGeneration_)
        return;
    snapshot_.sessions = liveSessions(enabledAccounts_);
    sessionsFromView_ = true;
    sessionsGeneration_ = view_.generation();
}

// Decides the state afresh each time, so it can be run from any earlier state. The running branch
// can be repeated because an existing listener is kept, and the other branches because a teardown
// with nothing up has nothing to remove.
void TrellService::tick() {
    // By now shutdown has removed the files from another thread, and a further tick would write
    // them again.
    if (abandoned_)
        return;
    const auto joined = joinedAccounts();
    // Every tick reads the folders in full, whatever the change notices said.
    std::vector<fs::path> folders;
    // Disabled accounts are included, because the clean-up below reads the folders of all
    // configured accounts.
    for (const auto& account : config_.accounts)
        folders.emplace_back(account.sessionsDir);
    view_.retainOnly(folders);
    view_.invalidate();
    if (!cleanedStale_) {
        // A socket that a live session names is never a leftover, whichever account it is in.
        std::set<std::string> liveSockets;
        for (const auto& account : config_.accounts)
            for (const auto& record : view_.live(account.sessionsDir, 0, *options_.processes))
                if (record.socketPath)
                    liveSockets.insert(*record.socketPath);
        const std::set<std::string> names{config_.trellName, std::string(TrellConfig::formerName)};
        for (const auto& account : config_.accounts)
            Registry::removeStaleTrellEntries(account.sessionsDir, names, config_.socketDir, *options_.processes,
                                              liveSockets);
        // Done once for a given name; update clears the flag when the name changes.
        cleanedStale_ = true;
    }
    snapshot_.sessions = liveSessions(joined);
    // This list was built from the joined accounts, not by refreshSessions, so the next message
    // has to build its own.
    sessionsFromView_ = false;
    // Must come before untrustedList: a version accepted here is already in trustedVersions when
    // the list is made, and so does not pause the service in this tick.
    autoTrustCompatible(snapshot_.sessions);
    std::vector<std::string> untrusted;
    for (const auto& entry : untrustedList(snapshot_.sessions))
        untrusted.push_back(entry.text());
    snapshot_.untrustedVersions = untrustedList(snapshot_.sessions);

    std::error_code ec;
    // The order of these tests decides which status shows when several apply. With messaging
    // disabled and a single account joined, the status is disabled and not waiting.
    if (!config_.enabled) {
        teardown();
        snapshot_.status = TrellStatus::disabled();
    } else if (joined.size() < 2) {
        teardown();
        snapshot_.status = TrellStatus::waitingForSecondAccount();
    } else if (!fs::is_directory(config_.socketDir, ec)) {
        teardown();
        snapshot_.status = TrellStatus::waitingForSocketDir(config_.socketDir);
    } else if (config_.pauseOnUnknownVersion && !untrusted.empty()) {
        // The warning is given on the way into the pause, not on each tick that stays paused. If
        // the list changes meanwhile, the status follows without another event.
        if (snapshot_.status.kind() != TrellStatus::Case::paused)
            note(TrellEvent::Kind::warning, texts::pausedForVersions(join(untrusted, ", ")));
        teardown();
        snapshot_.status = TrellStatus::pausedForVersions(join(untrusted, ", "));
    } else {
        // Listening comes first because each registry entry names the listener's path. The other
        // way round, sessions could find an entry whose socket does not exist yet.
        Result<void> result = ensureListening();
        if (result)
            result = registerIn(joined);
        if (result) {
            snapshot_.status = TrellStatus::running();
        } else {
            // Noted before the teardown, so the cause stands ahead of the event about leaving the
            // accounts. The next tick tries again from the start.
            note(TrellEvent::Kind::error, result.error().message);
            teardown();
            snapshot_.status = TrellStatus::failed(result.error().message);
        }
    }
    // note() changes the snapshot without telling anyone, so the handler hears once per tick, when
    // status, sessions and accounts agree.
    publish();
}

Result<void> TrellService::ensureListening() {
    // An existing listener keeps the path and line limit it was created with until a teardown
    // drops it.
    if (listener_)
        return success();
    const std::string path = (fs::path(config_.socketDir) / (std::to_string(pid_) + ".sock")).string();
    // Twice the message limit (a wrapped message grows by its escapes), saturating rather than
    // overflowing for a limit near the top of its range.
    const std::int64_t limit = std::max<std::int64_t>(0, config_.maxMessageBytes);
    // The default limit of 64000 doubles to 128000, so the floor of 256000 below decides; a limit
    // of 200000 gives 400000. A negative limit counts as 0 and also ends at the floor.
    const std::int64_t doubled = limit > INT64_MAX / 2 ? INT64_MAX : 2 * limit;
    const auto maxLine = static_cast<std::size_t>(std::max<std::int64_t>(256000, doubled));
    ListenerOptions listenerOptions = options_.listener;
    listenerOptions.loop = loop_;
    // The listener runs on the service's loop: its notices and lines are handled where they arise.
    // Both hold the service weakly, and what arrives once a shutdown was asked for is dropped.
    const std::uint64_t epoch = shutdowns_.load();
    listenerOptions.onNotice = [weak = weak_from_this(), epoch](const ConnectionNotice& notice) {
        if (auto self = weak.lock(); self && self->shutdowns_.load() == epoch)
            self->connectionNotice(notice);
    };
    auto created = UnixSocketListener::create(path, maxLine, listenerOptions);
    if (!created)
        return created.error();
    listener_ = std::move(created.value());
    // Started only once listener_ is set, because handle ignores lines while there is no listener.
    listener_->start([weak = weak_from_this(), epoch](std::string line, const PeerCredentials& peer) {
        if (auto self = weak.lock(); self && self->shutdowns_.load() == epoch)
            self->handle(line, peer);
    });
    snapshot_.socketPath = path;
    recordOnDisk();
    note(TrellEvent::Kind::info, texts::listeningOn(path));
    return success();
}

Result<void> TrellService::registerIn(const std::vector<AccountConfig>& joined) {
    if (!listener_)
        return success();
    // Accounts that are no longer joined are left before any are written. Erasing hands back the
    // next element, which is why the loop advances by hand.
    for (auto it = registered_.begin(); it != registered_.end();) {
        const bool stillJoined = std::any_of(joined.begin(), joined.end(),
                                             [&](const AccountConfig& a) { return a.sessionsDir == it->first; });
        if (stillJoined) {
            ++it;
            continue;
        }
        // Uses the account as it was when registered, since config_ may no longer contain it.
        Registry::removeEntry(it->second.account.sessionsDir, pid_);
        note(TrellEvent::Kind::info, texts::left(it->second.account.label));
        it = registered_.erase(it);
    }
    recordOnDisk();
    const std::string version = claimedVersion(config_.trustedVersions);
    const std::string cwd = ConfigStore::directory().string();
    for (const auto& account : joined) {
        // One id per folder for the life of the service. A teardown does not clear these, so an
        // account that is left and joined again keeps its session id.
        auto& sessionID = sessionIDs_[account.sessionsDir];
        if (sessionID.empty())
            sessionID = makeUUID();
        // Checked for each account, because shutdown can give up waiting between two writes.
        if (abandoned_)
            return Error("the service was shut down");
        // Recorded before the write, so a shutdown that cannot wait removes a file written just now.
        {
            std::lock_guard guard(diskLock_);
            entriesOnDisk_.push_back(Registry::entryPath(account.sessionsDir, pid_));
        }
        // Called on each running tick, for accounts already registered too, so that a changed name
        // or claimed version is passed on to the registry.
        auto written =
            Registry::writeEntry(account.sessionsDir, config_.trellName, pid_, sessionID, procStart(), startedAt_,
                                 listener_->path(), version, cwd, options_.processes->pidDomain(), *options_.clock);
        // The first failure ends the round, and the tick then tears down the accounts registered
        // so far.
        if (!written)
            return written.error();
        // Tested before the assignment below, so joining is noted once and not on each tick.
        if (!registered_.contains(account.sessionsDir))
            note(TrellEvent::Kind::info, texts::joined(account.label, config_.trellName));
        registered_[account.sessionsDir] = {account, config_.trellName};
    }
    // Accounts registered on an earlier tick were recorded above and then appended again in the
    // loop, so the record is rebuilt to name each once.
    recordOnDisk();
    snapshot_.joinedAccounts.clear();
    for (const auto& account : joined)
        snapshot_.joinedAccounts.push_back(account.label);
    return success();
}

void TrellService::teardown(bool quietly) {
    // The entries go before the listener stops, so that sessions are not pointed at a socket that
    // has already closed.
    for (const auto& [folder, registration] : registered_)
        Registry::removeEntry(registration.account.sessionsDir, pid_);
    // Has to run before the clear below, because it asks whether there was any account to leave.
    if (!registered_.empty() && !quietly)
        note(TrellEvent::Kind::info, std::string(texts::leftAllAccounts));
    registered_.clear();
    snapshot_.joinedAccounts.clear();
    if (listener_) {
        listener_->stop();
        listener_.reset();
        snapshot_.socketPath.reset();
    }
    // After a restart each receiver gets the full send timeout again.
    slowReceivers_.clear();
    recordOnDisk();
}

// Worked out on first use and kept, since the start of a running process does not change.
const std::string& TrellService::procStart() {
    if (!procStart_)
        procStart_ = Registry::procStartText(pid_, *options_.processes);
    return *procStart_;
}

// The log is written first because the event is then moved into the snapshot. The body goes to the
// log alone. Callers publish themselves once their other changes are made.
void TrellService::note(TrellEvent::Kind kind, std::string text, const std::optional<std::string>& body) {
    TrellEvent event(kind, std::move(text), options_.clock->now());
    log_.write(event, body);
    snapshot_.addEvent(std::move(event));
}

// The handler runs on the service's loop, so ticks and messages wait until it returns.
void TrellService::publish() {
    if (onChange_)
        onChange_(snapshot_);
}

// --- version trust ---

void TrellService::autoTrustCompatible(const std::vector<SessionRecord>& sessions) {
    if (!config_.autoTrustCompatibleVersions)
        return;
    const auto& trusted = config_.trustedVersions;
    const auto& protocols = config_.supportedPeerProtocols;
    // Holds the versions in the order they were first met, so they are trusted and noted in
    // session order and not in the map's text order.
    std::vector<std::string> order;
    std::map<std::string, std::vector<const SessionRecord*>> byVersion;
    for (const auto& session : sessions) {
        if (!session.version || std::find(trusted.begin(), trusted.end(), *session.version) != trusted.end())
            continue;
        auto& group = byVersion[*session.version];
        if (group.empty())
            order.push_back(*session.version);
        group.push_back(&session);
    }
    for (const auto& version : order) {
        // A version passes only when each live session running it does: one session without a
        // socket fails the version for all. The probe stands last because it reaches out to
        // another process, while the other tests only look at the record.
        const bool passes =
            std::all_of(byVersion[version].begin(), byVersion[version].end(), [&](const SessionRecord* s) {
                // A missing protocol becomes -1, which fails unless -1 is itself listed as
                // supported.
                const std::int64_t protocol = s->peerProtocol.value_or(-1);
                return s->hasRequiredFields &&
                       std::find(protocols.begin(), protocols.end(), protocol) != protocols.end() && s->socketPath &&
                       UnixSocketClient::probe(*s->socketPath);
            });
        if (passes) {
            // The version is added to this service's own configuration; the snapshot's list is
            // where the change handler can see it.
            config_.trustedVersions.push_back(version);
            snapshot_.autoTrusted.push_back(version);
            note(TrellEvent::Kind::info, texts::versionTrusted(version));
        } else {
            note(TrellEvent::Kind::warning, texts::versionFailedCheck(version));
        }
    }
}

// Each session gives at most one entry, and its version is looked at first: with both an untrusted
// version and an unsupported protocol, only the version is listed. A session that states neither
// gives no entry, so it does not pause the service.
std::vector<UntrustedEntry> TrellService::untrustedList(const std::vector<SessionRecord>& sessions) const {
    const auto& trusted = config_.trustedVersions;
    const auto& protocols = config_.supportedPeerProtocols;
    std::map<std::string, UntrustedEntry> list; // by text: duplicates once, sorted as plain text
    for (const auto& session : sessions) {
        std::optional<UntrustedEntry> entry;
        if (session.version && std::find(trusted.begin(), trusted.end(), *session.version) == trusted.end())
            entry = UntrustedEntry::ofVersion(*session.version);
        else if (session.peerProtocol &&
                 std::find(protocols.begin(), protocols.end(), *session.peerProtocol) == protocols.end())
            entry = UntrustedEntry::ofProtocol(*session.peerProtocol);
        if (entry)
            list.emplace(entry->text(), *entry);
    }
    std::vector<UntrustedEntry> out;
    for (auto& [text, entry] : list)
        out.push_back(std::move(entry));
    return out;
}

// --- messages ---

std::string TrellService::labelOf(const SessionRecord& session, std::string_view fallback) const {
    const AccountConfig* account = config_.account(session.accountID);
    return account ? account->label : std::string(fallback);
}

// Returns the owning session when the claimed socket belongs to another process, and nothing when
// the pid matches or no live session has that socket. The first session with the socket decides.
std::optional<SessionRecord> TrellService::impostorCheck(const std::vector<SessionRecord>& sessions,
                                                         const std::string& socket, std::int32_t pid) const {
    for (const auto& session : sessions)
        if (session.socketPath == socket)
            return session.pid == pid ? std::nullopt : std::optional<SessionRecord>(session);
    return std::nullopt;
}

// Sending happens on the loop, so a receiver that does not read holds up everything else. One that
// has used up the timeout is remembered and from then on gets attempts without waiting, until one
// succeeds; it therefore costs the full wait once and not for each message.
Result<void> TrellService::sendLine(const std::string& line, const std::string& socket) {
    if (line.empty())
        return Error(std::string(texts::couldNotEncode));
    if (slowReceivers_.contains(socket)) {
        auto sent = UnixSocketClient::sendWithoutWaiting({line}, socket);
        if (sent)
            slowReceivers_.erase(socket);
        return sent;
    }
    // A steady clock, so that a change of the system time cannot distort the measured wait.
    const auto started = std::chrono::steady_clock::now();
    // With a timeout of 10 seconds, a failure after 9 or more marks the receiver as slow. The sum
    // is done in whole seconds, so a timeout of 5 gives 4. A failure sooner than that leaves it
    // unmarked.
    auto sent = UnixSocketClient::send({line}, socket, options_.sendTimeoutSeconds);
    // A send that failed only once its time was up met a receiver that does not read.
    if (!sent && options_.sendTimeoutSeconds > 0 &&
        std::chrono::steady_clock::now() - started >= std::chrono::seconds(options_.sendTimeoutSeconds) * 9 / 10)
        slowReceivers_.insert(socket);
    return sent;
}

void TrellService::connectionNotice(const ConnectionNotice& notice) {
    const TimePoint now = options_.clock->now();
    // Each pair of notice kind and process id has its own entry, which limits it to about one
    // event a minute. A new pair starts at the zero time, which stands for not noted yet.
    auto& last = lastNotice_[{static_cast<int>(notice.kind), notice.peer.pid}];
    // The last condition matters when the clock is set back: without it, notices would be held off
    // until the clock had caught up again.
    if (last != TimePoint{} && now - last < std::chrono::minutes(1) && now >= last)
        return;
    last = now;
    // Keeps the map from growing without end as process ids come and go. The cost is that a pair
    // may be noted again within its minute. `last` refers into the map and must not be used after
    // this.
    if (lastNotice_.size() > 1024)
        lastNotice_.clear();
    using Kind = ConnectionNotice::Kind;
    switch (notice.kind) {
    case Kind::refusedTooManyFromPeer:
        note(TrellEvent::Kind::dropped, texts::connectionRefused(notice.peer.pid, texts::tooManyConnectionsFromPeer));
        break;
    case Kind::closedIdlestForNew:
        note(TrellEvent::Kind::dropped, texts::connectionClosed(notice.peer.pid, texts::idlestMadeWay));
        break;
    case Kind::closedUnfinishedLine:
        note(TrellEvent::Kind::dropped, texts::connectionClosed(notice.peer.pid, texts::lineNotFinishedInTime));
        break;
    }
    publish();
}

// The answer carries the hop chain already advanced for the message it answers, so the loop check
// still applies if it is sent on. A sender without a socket gets no answer.
void TrellService::answer(const SessionRecord& sender, const std::string& reason, const std::string& hopChain) {
    if (!sender.socketPath || !listener_)
        return;
    // A failed answer is not worth an event: the sender is gone or not reading.
    (void)sendLine(
        options_.buildLine(listener_->path(), config_.trellName, std::string(texts::notDelivered) + reason, hopChain),
        *sender.socketPath);
}

// Serves both a refusal by the router and a delivery that failed. It is counted and noted whether
// or not the answer gets through, and the caller publishes.
void TrellService::reject(const SessionRecord& sender, const std::string& reason, const std::string& hopChain) {
    ++snapshot_.rejected;
    note(TrellEvent::Kind::rejected, texts::rejectedFrom(sender.name, reason));
    answer(sender, reason, hopChain);
}

void TrellService::handle(const std::string& line, const PeerCredentials& peer) {
    if (!listener_ || abandoned_)
        return;
    const auto message = PeerMessage::parse(line);
    // A line that cannot be parsed leaves no event and no answer.
    if (!message)
        return;
    // Comes before the other checks because it needs only the message itself: a looping message
    // costs no session refresh and none of its sender's allowance.
    const auto next = PeerMessage::nextHopChain(message->hopChain);
    if (!next) {
        note(TrellEvent::Kind::dropped, std::string(texts::loopDropped));
        publish();
        return;
    }
    // The live view is brought up to date first, so the checks below see what a rescan would.
    refreshSessions();

    // A line may claim any session's socket; only that session's own process may use it. An impostor
    // is dropped before the allowance is charged, so it costs the real sender nothing.
    if (message->fromSocket) {
        if (const auto owner = impostorCheck(snapshot_.sessions, *message->fromSocket, peer.pid)) {
            note(TrellEvent::Kind::dropped, texts::claimsAnotherSocket(owner->name, *message->fromSocket, peer.pid));
            publish();
            return;
        }
    }
    // Only a live session's socket is a sender key: made-up addresses are dropped by the routing
    // below without ever getting a key of their own.
    const bool knownSender =
        message->fromSocket && std::any_of(snapshot_.sessions.begin(), snapshot_.sessions.end(),
                                           [&](const SessionRecord& s) { return s.socketPath == message->fromSocket; });
    // Charged before routing, so a message that the router then drops or rejects has used up
    // allowance too.
    if (knownSender && !limiter_.allow(*message->fromSocket, config_.maxMessagesPerMinute, options_.clock->now())) {
        note(TrellEvent::Kind::dropped, texts::dropped(texts::rateLimitReached(*message->fromSocket)));
        publish();
        return;
    }

    const TimePoint now = options_.clock->now();
    const auto outcome = router_.route(*message, snapshot_.sessions, config_, listener_->path(), now);
    // Gives the log a body only when logMessageText is on. Drops and rejections are noted without
    // their text either way.
    const auto body = [&](const std::string& text) {
        return config_.logMessageText ? std::optional<std::string>(text) : std::nullopt;
    };
    if (const auto* drop = outcome.as<RouteOutcome::Drop>()) {
        note(TrellEvent::Kind::dropped, texts::dropped(drop->reason));
    } else if (const auto* rejected = outcome.as<RouteOutcome::Reject>()) {
        reject(rejected->sender, rejected->reason, *next);
    } else if (const auto* toUser = outcome.as<RouteOutcome::ToUser>()) {
        const std::string label = labelOf(toUser->sender, texts::unknownAccount);
        // The inbox gets the whole text whatever logMessageText says, as that setting concerns the
        // log.
        snapshot_.addInboxMessage(InboxMessage{makeUUID(), now, toUser->sender.name, label, toUser->text});
        note(TrellEvent::Kind::received, texts::receivedEvent(toUser->sender.name, label, toUser->text.size()),
             body(toUser->text));
    } else if (const auto* deliver = outcome.as<RouteOutcome::Deliver>()) {
        // This label becomes part of the text the receiving session reads, hence a worded fallback
        // and not the "?" used for the destination.
        const std::string senderLabel = labelOf(deliver->sender, texts::anotherAccount);
        const std::string delivered = texts::deliveredText(deliver->sender.name, senderLabel, deliver->text);
        const std::string wire = options_.buildLine(listener_->path(), config_.trellName, delivered, *next);
        const auto sent = sendLine(wire, deliver->destination.socketPath.value_or(""));
        if (sent) {
            // Counted only after the send succeeded; a failed one counts as rejected, and its
            // sender is told why.
            ++snapshot_.forwarded;
            // The size reported is that of the sender's own text, without the prefix added for
            // delivery.
            note(TrellEvent::Kind::forwarded,
                 texts::forwardedEvent(deliver->sender.name, senderLabel, deliver->destination.name,
                                       labelOf(deliver->destination, texts::unknownAccount), deliver->text.size()),
                 body(deliver->text));
        } else {
            reject(deliver->sender, texts::couldNotReach(deliver->destination.name, sent.error().message), *next);
        }
    }
    publish();
}

// Each way out goes through `finish`, so a caller that gave a completion hears exactly once. An
// empty completion is allowed.
void TrellService::userMessage(const SessionRecord& target, const std::string& text, const SendCompletion& completion) {
    auto finish = [&](Result<void> result) {
        if (completion)
            completion(std::move(result));
    };
    if (!listener_ || abandoned_)
        return finish(Error(std::string(texts::notRunning)));
    if (!target.socketPath)
        return finish(Error(std::string(texts::noInbox)));
    // There is no incoming chain to extend here, so the line built from this text starts its chain
    // with PeerMessage::hopID.
    const std::string wrapped = texts::fromTheUser(text, config_.trellName);
    const std::string line =
        options_.buildLine(listener_->path(), config_.trellName, wrapped, std::string(PeerMessage::hopID));
    // A failure is reported to the completion alone, with no event and no change to the snapshot.
    if (auto sent = sendLine(line, *target.socketPath); !sent)
        return finish(Error(texts::userCouldNotReach(target.name, sent.error().message)));
    const TimePoint now = options_.clock->now();
    // The router is told only after the send worked, so it does not remember a message the target
    // did not get.
    router_.noteUserMessage(*target.socketPath, config_, now);
    note(TrellEvent::Kind::sent, texts::sentEvent(target.name, labelOf(target, texts::unknownAccount), text.size()),
         config_.logMessageText ? std::optional<std::string>(text) : std::nullopt);
    publish();
    // Comes last, so the snapshot with the sent event has been published by the time the caller
    // hears of success.
    finish(success());
}

} // namespace ambervale::messaging
