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
#include <set>
#include <stdexcept>
#include <unistd.h>

namespace ambervale::messaging {

namespace fs = std::filesystem;

namespace {

// The service's own sentences, apart from the formats' texts.
const std::string notDelivered = "[Ambervale] Not delivered: ";
const std::string fromTheUser = "[from the user, via Ambervale] ";
const std::string notRunning = "The trell is not running.";
const std::string noInbox = "That session has no inbox.";
const std::string loopDropped = "Dropped a message that already went through the trell (loop).";
const std::string arrow = " \u2192 ";

std::string inQuotes(std::string_view text) {
    return "\"" + std::string(text) + "\"";
}

std::string bytes(std::string_view text) {
    return std::to_string(text.size()) + " bytes";
}

// The leading whole number of a version part ("12" of "12rc1"), or -1 when it has none.
long long numberOf(std::string_view part) {
    long long value = -1;
    for (char c : part) {
        if (c < '0' || c > '9')
            break;
        value = (value < 0 ? 0 : value) * 10 + (c - '0');
        if (value > 1'000'000'000'000LL)
            break;
    }
    return value;
}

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
    for (std::size_t i = 0; i < std::max(pa.size(), pb.size()); ++i) {
        const long long x = i < pa.size() ? numberOf(pa[i]) : 0;
        const long long y = i < pb.size() ? numberOf(pb[i]) : 0;
        if (x != y)
            return x < y ? -1 : 1;
    }
    return a.compare(b);
}

} // namespace

std::string TrellService::claimedVersion(const std::vector<std::string>& trusted) {
    if (trusted.empty())
        return std::string(texts::defaultTrustedVersion);
    return *std::max_element(trusted.begin(), trusted.end(),
                             [](const std::string& a, const std::string& b) { return compareVersions(a, b) < 0; });
}

std::shared_ptr<TrellService> TrellService::create(TrellConfig config, ChangeHandler onChange, Options options) {
    if (!options.processes)
        throw std::invalid_argument("TrellService needs a process table");
    return std::shared_ptr<TrellService>(new TrellService(std::move(config), std::move(onChange), std::move(options)));
}

TrellService::TrellService(TrellConfig config, ChangeHandler onChange, Options options)
    : queue_(std::make_shared<SerialQueue>("Veltrane.svc")), config_(std::move(config)), onChange_(std::move(onChange)),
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
}

TrellService::~TrellService() {
    // No task of ours can run now (each holds the service while it runs), so the state is ours.
    queue_->cancelTimer();
    teardown(true);
}

void TrellService::enqueue(std::function<void(TrellService&)> work, std::function<void()> skipped) {
    const std::uint64_t epoch = shutdowns_.load();
    queue_->async([weak = weak_from_this(), epoch, work = std::move(work), skipped = std::move(skipped)] {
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
        s.note(TrellEvent::Kind::info, "Ambervale started (pid " + std::to_string(s.pid_) + ").");
        // The first tick runs now, in this task, so that work queued after start() sees its outcome.
        s.tick();
        s.queue_->startTimer(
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
        if (config.trellName != s.config_.trellName)
            s.cleanedStale_ = false;
        s.config_ = std::move(config);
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
    queue_->syncFirst([this] {
        queue_->cancelTimer();
        teardown();
    });
}

TrellSnapshot TrellService::settle() {
    TrellSnapshot copy;
    queue_->sync([&] { copy = snapshot_; });
    return copy;
}

void TrellService::sendFromUser(SessionRecord target, std::string text, SendCompletion completion) {
    auto shared = std::make_shared<SendCompletion>(std::move(completion));
    enqueue([target = std::move(target), text = std::move(text),
             shared](TrellService& s) { s.userMessage(target, text, *shared); },
            [shared] {
                if (*shared)
                    (*shared)(notRunning);
            });
}

// --- the tick ---

std::vector<AccountConfig> TrellService::joinedAccounts() const {
    std::vector<AccountConfig> joined;
    for (const auto& account : config_.accounts) {
        std::error_code ec;
        if (account.enabled && fs::is_directory(account.sessionsDir, ec))
            joined.push_back(account);
    }
    return joined;
}

std::vector<SessionRecord> TrellService::liveSessions(const std::vector<AccountConfig>& accounts) {
    std::vector<SessionRecord> sessions;
    for (const auto& account : accounts) {
        for (auto& record : view_.scan(account.sessionsDir, pid_, *options_.processes)) {
            // Other running copies of this program register under the same name; they are not sessions.
            if (record.name == config_.trellName && Registry::isTrellProcess(record.pid, *options_.processes))
                continue;
            sessions.push_back(std::move(record));
        }
    }
    return sessions;
}

void TrellService::tick() {
    const auto joined = joinedAccounts();
    // Every tick reads the folders in full, whatever the change notices said.
    std::vector<fs::path> folders;
    for (const auto& account : config_.accounts)
        folders.emplace_back(account.sessionsDir);
    view_.retainOnly(folders);
    view_.invalidate();
    if (!cleanedStale_) {
        // A socket that a live session names is never a leftover, whichever account it is in.
        std::set<std::string> liveSockets;
        for (const auto& account : config_.accounts)
            for (const auto& record : view_.scan(account.sessionsDir, 0, *options_.processes))
                if (record.socketPath)
                    liveSockets.insert(*record.socketPath);
        const std::set<std::string> names{config_.trellName, std::string(TrellConfig::formerName)};
        for (const auto& account : config_.accounts)
            Registry::removeStaleTrellEntries(account.sessionsDir, names, config_.socketDir, *options_.processes,
                                              liveSockets);
        cleanedStale_ = true;
    }
    snapshot_.sessions = liveSessions(joined);
    autoTrustCompatible(snapshot_.sessions);
    const auto untrusted = untrustedList(snapshot_.sessions);
    snapshot_.untrustedVersions = untrusted;

    std::error_code ec;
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
        if (snapshot_.status.kind() != TrellStatus::Case::paused)
            note(TrellEvent::Kind::warning, "Paused: untrusted Claude Code version " + join(untrusted, ", ") + ".");
        teardown();
        snapshot_.status = TrellStatus::pausedForVersions(join(untrusted, ", "));
    } else {
        Result<void> result = ensureListening();
        if (result)
            result = registerIn(joined);
        if (result) {
            snapshot_.status = TrellStatus::running();
        } else {
            note(TrellEvent::Kind::error, result.error().message);
            teardown();
            snapshot_.status = TrellStatus::failed(result.error().message);
        }
    }
    publish();
}

Result<void> TrellService::ensureListening() {
    if (listener_)
        return success();
    const std::string path = (fs::path(config_.socketDir) / (std::to_string(pid_) + ".sock")).string();
    const auto maxLine = static_cast<std::size_t>(std::max<std::int64_t>(256000, 2 * config_.maxMessageBytes));
    auto created = UnixSocketListener::create(path, maxLine);
    if (!created)
        return created.error();
    listener_ = std::move(created.value());
    // The reader threads reach the service only through the queue, both held weakly: a line that
    // arrives once the service is gone is dropped.
    listener_->start([queue = std::weak_ptr<SerialQueue>(queue_),
                      weak = weak_from_this()](std::string line, const PeerCredentials& peer) {
        if (auto q = queue.lock())
            q->async([weak, line = std::move(line), peer] {
                if (auto self = weak.lock())
                    self->handle(line, peer);
            });
    });
    snapshot_.socketPath = path;
    note(TrellEvent::Kind::info, "Listening on " + path + ".");
    return success();
}

Result<void> TrellService::registerIn(const std::vector<AccountConfig>& joined) {
    if (!listener_)
        return success();
    for (auto it = registered_.begin(); it != registered_.end();) {
        const bool stillJoined = std::any_of(joined.begin(), joined.end(),
                                             [&](const AccountConfig& a) { return a.sessionsDir == it->first; });
        if (stillJoined) {
            ++it;
            continue;
        }
        Registry::removeEntry(it->second.account.sessionsDir, pid_);
        note(TrellEvent::Kind::info, "Left " + it->second.account.label + ".");
        it = registered_.erase(it);
    }
    const std::string version = claimedVersion(config_.trustedVersions);
    const std::string cwd = ConfigStore::directory().string();
    for (const auto& account : joined) {
        auto& sessionID = sessionIDs_[account.sessionsDir];
        if (sessionID.empty())
            sessionID = makeUUID();
        auto written =
            Registry::writeEntry(account.sessionsDir, config_.trellName, pid_, sessionID, procStart(), startedAt_,
                                 listener_->path(), version, cwd, options_.processes->pidDomain(), *options_.clock);
        if (!written)
            return written.error();
        if (!registered_.contains(account.sessionsDir))
            note(TrellEvent::Kind::info, "Joined " + account.label + " as " + inQuotes(config_.trellName) + ".");
        registered_[account.sessionsDir] = {account, config_.trellName};
    }
    snapshot_.joinedAccounts.clear();
    for (const auto& account : joined)
        snapshot_.joinedAccounts.push_back(account.label);
    return success();
}

void TrellService::teardown(bool quietly) {
    for (const auto& [folder, registration] : registered_)
        Registry::removeEntry(registration.account.sessionsDir, pid_);
    if (!registered_.empty() && !quietly)
        note(TrellEvent::Kind::info, "Left all accounts.");
    registered_.clear();
    snapshot_.joinedAccounts.clear();
    if (listener_) {
        listener_->stop();
        listener_.reset();
        snapshot_.socketPath.reset();
    }
}

const std::string& TrellService::procStart() {
    if (!procStart_)
        procStart_ = Registry::procStartText(pid_, *options_.processes);
    return *procStart_;
}

void TrellService::note(TrellEvent::Kind kind, std::string text, const std::optional<std::string>& body) {
    TrellEvent event(kind, std::move(text), options_.clock->now());
    log_.write(event, body);
    snapshot_.addEvent(std::move(event));
}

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
        const bool passes =
            std::all_of(byVersion[version].begin(), byVersion[version].end(), [&](const SessionRecord* s) {
                const std::int64_t protocol = s->peerProtocol.value_or(-1);
                return s->hasRequiredFields &&
                       std::find(protocols.begin(), protocols.end(), protocol) != protocols.end() && s->socketPath &&
                       UnixSocketClient::probe(*s->socketPath);
            });
        if (passes) {
            config_.trustedVersions.push_back(version);
            snapshot_.autoTrusted.push_back(version);
            note(TrellEvent::Kind::info,
                 "Claude Code " + version + " passed the compatibility check and is now trusted.");
        } else {
            note(TrellEvent::Kind::warning, "Claude Code " + version + " did not pass the compatibility check.");
        }
    }
}

std::vector<std::string> TrellService::untrustedList(const std::vector<SessionRecord>& sessions) const {
    const auto& trusted = config_.trustedVersions;
    const auto& protocols = config_.supportedPeerProtocols;
    std::set<std::string> list;
    for (const auto& session : sessions) {
        if (session.version && std::find(trusted.begin(), trusted.end(), *session.version) == trusted.end())
            list.insert(*session.version);
        else if (session.peerProtocol &&
                 std::find(protocols.begin(), protocols.end(), *session.peerProtocol) == protocols.end())
            list.insert("peer protocol " + std::to_string(*session.peerProtocol));
    }
    return {list.begin(), list.end()};
}

// --- messages ---

std::string TrellService::labelOf(const SessionRecord& session, std::string_view fallback) const {
    const AccountConfig* account = config_.account(session.accountID);
    return account ? account->label : std::string(fallback);
}

std::optional<SessionRecord> TrellService::impostorCheck(const std::vector<SessionRecord>& sessions,
                                                         const std::string& socket, std::int32_t pid) const {
    for (const auto& session : sessions)
        if (session.socketPath == socket)
            return session.pid == pid ? std::nullopt : std::optional<SessionRecord>(session);
    return std::nullopt;
}

Result<void> TrellService::sendLine(const std::string& line, const std::string& socket) const {
    if (line.empty())
        return Error("the message could not be encoded");
    return UnixSocketClient::send({line}, socket, options_.sendTimeoutSeconds);
}

void TrellService::answer(const SessionRecord& sender, const std::string& reason, const std::string& hopChain) {
    if (!sender.socketPath || !listener_)
        return;
    // A failed answer is not worth an event: the sender is gone or not reading.
    (void)sendLine(options_.buildLine(listener_->path(), config_.trellName, notDelivered + reason, hopChain),
                   *sender.socketPath);
}

void TrellService::reject(const SessionRecord& sender, const std::string& reason, const std::string& hopChain) {
    ++snapshot_.rejected;
    note(TrellEvent::Kind::rejected, "From " + sender.name + ": " + reason);
    answer(sender, reason, hopChain);
}

void TrellService::handle(const std::string& line, const PeerCredentials& peer) {
    if (!listener_)
        return;
    const auto message = PeerMessage::parse(line);
    if (!message)
        return;
    const auto next = PeerMessage::nextHopChain(message->hopChain);
    if (!next) {
        note(TrellEvent::Kind::dropped, loopDropped);
        publish();
        return;
    }
    // A line may claim any session's socket; only that session's own process may use it. Known
    // sessions are checked before anything else (an impostor costs neither a rescan nor the real
    // sender's allowance); a socket first seen now is checked after the rescan below.
    auto impostor = [&](const std::vector<SessionRecord>& sessions) {
        if (!message->fromSocket)
            return false;
        const auto owner = impostorCheck(sessions, *message->fromSocket, peer.pid);
        if (!owner)
            return false;
        note(TrellEvent::Kind::dropped, "Dropped a message that claims the socket of " + inQuotes(owner->name) + " (" +
                                            *message->fromSocket + ") but comes from another process (pid " +
                                            std::to_string(peer.pid) + ").");
        publish();
        return true;
    };
    if (impostor(snapshot_.sessions))
        return;
    const std::string key = message->fromSocket.value_or("unknown");
    if (!limiter_.allow(key, config_.maxMessagesPerMinute, options_.clock->now())) {
        note(TrellEvent::Kind::dropped, "Dropped rate limit reached for " + key + ".");
        publish();
        return;
    }
    std::vector<AccountConfig> enabled;
    for (const auto& account : config_.accounts)
        if (account.enabled)
            enabled.push_back(account);
    snapshot_.sessions = liveSessions(enabled);
    if (impostor(snapshot_.sessions))
        return;

    const TimePoint now = options_.clock->now();
    const auto outcome = router_.route(*message, snapshot_.sessions, config_, listener_->path(), now);
    const auto body = [&](const std::string& text) {
        return config_.logMessageText ? std::optional<std::string>(text) : std::nullopt;
    };
    if (const auto* drop = outcome.as<RouteOutcome::Drop>()) {
        note(TrellEvent::Kind::dropped, "Dropped " + drop->reason + ".");
    } else if (const auto* rejected = outcome.as<RouteOutcome::Reject>()) {
        reject(rejected->sender, rejected->reason, *next);
    } else if (const auto* toUser = outcome.as<RouteOutcome::ToUser>()) {
        const std::string label = labelOf(toUser->sender, texts::unknownAccount);
        snapshot_.addInboxMessage(InboxMessage{makeUUID(), now, toUser->sender.name, label, toUser->text});
        note(TrellEvent::Kind::received,
             toUser->sender.name + " (" + label + ")" + arrow + "you, " + bytes(toUser->text), body(toUser->text));
    } else if (const auto* deliver = outcome.as<RouteOutcome::Deliver>()) {
        const std::string senderLabel = labelOf(deliver->sender, texts::anotherAccount);
        const std::string delivered = texts::deliveredText(deliver->sender.name, senderLabel, deliver->text);
        const std::string wire = options_.buildLine(listener_->path(), config_.trellName, delivered, *next);
        const auto sent = sendLine(wire, deliver->destination.socketPath.value_or(""));
        if (sent) {
            ++snapshot_.forwarded;
            note(TrellEvent::Kind::forwarded,
                 deliver->sender.name + " (" + senderLabel + ")" + arrow + deliver->destination.name + " (" +
                     labelOf(deliver->destination, texts::unknownAccount) + "), " + bytes(deliver->text),
                 body(deliver->text));
        } else {
            reject(deliver->sender,
                   "could not reach " + inQuotes(deliver->destination.name) + ": " + sent.error().message, *next);
        }
    }
    publish();
}

void TrellService::userMessage(const SessionRecord& target, const std::string& text, const SendCompletion& completion) {
    auto finish = [&](std::optional<std::string> result) {
        if (completion)
            completion(std::move(result));
    };
    if (!listener_)
        return finish(notRunning);
    if (!target.socketPath)
        return finish(noInbox);
    const std::string wrapped =
        fromTheUser + text + "\n\n(To answer, send your reply to " + inQuotes(config_.trellName) + ".)";
    const std::string line =
        options_.buildLine(listener_->path(), config_.trellName, wrapped, std::string(PeerMessage::hopID));
    if (auto sent = sendLine(line, *target.socketPath); !sent)
        return finish("Could not reach " + inQuotes(target.name) + ": " + sent.error().message);
    const TimePoint now = options_.clock->now();
    router_.noteUserMessage(*target.socketPath, config_, now);
    note(TrellEvent::Kind::sent,
         "You" + arrow + target.name + " (" + labelOf(target, texts::unknownAccount) + "), " + bytes(text),
         config_.logMessageText ? std::optional<std::string>(text) : std::nullopt);
    publish();
    finish(std::nullopt);
}

} // namespace ambervale::messaging
