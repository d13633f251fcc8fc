/*
 * Polls the relay in a chain of ticks: check the keychain, announce this computer and refresh
 * pairs and peers when due, look at an open invite, then fetch messages and handle them one by
 * one. Slow work goes through offMain, whose first function uses the shared Core and whose second
 * takes the result and updates the service's state. Each step gets a Done callback and must call
 * it once on every path, or the loop or queue behind it stalls. Transfers and changes to the
 * paired list wait in queues driven by runQueue, one job per queue at a time.
 */
#include "app/services/relay/RelayService.h"

#include "app/model/AppModel.h"
#include "app/services/relay/Backend.h"
#include "app/services/relay/RelayServiceCore.h"
#include "core/common/Paths.h"
#include "core/relay/PairedMacsStore.h"
#include "core/relay/RelayClient.h"
#include "core/relay/RelayError.h"
#include "core/relay/RelayKeychain.h"
#include "core/relay/SessionPackage.h"

#include <QUrl>

#include <set>

namespace ambervale::app {

namespace {

// Both paces count from the end of a tick, not its start: a busy tick that takes 3 seconds is
// followed by the next one 5 seconds after it began.
constexpr Seconds busyPace{2.0};
constexpr Seconds idlePace{5.0};
// The loop re-announces this computer once its last attempt is older than this.
constexpr Seconds presenceInterval{30.0};
// A paired computer counts as online while its announcement is younger than this.
constexpr Seconds onlineWindow{90.0};

constexpr const char* keychainUnreachable = "Ambervale can't reach your keychain, where this Mac's pairing identity "
                                            "is kept. Quit it and open it again from Applications.";
constexpr const char* keychainMissing =
    "Ambervale can't find your login keychain, where this Mac's pairing identity is kept.";

} // namespace

// The scheduler must not be null, since the clock is built from a reference to it. Background jobs
// hold the Core by shared pointer, so the keychain and client they use outlive the service if a
// job is still running.
RelayService::Core::Core(std::shared_ptr<Scheduler> s, std::shared_ptr<platform::SecretStore> store,
                         std::filesystem::path file)
    : scheduler(std::move(s)), secrets(std::move(store)), clock(*scheduler), pairedMacsFile(std::move(file)) {
    // Without a secret store the keychain stays null and the constructor below makes no client.
    // The jobs that dereference the keychain rely on that: they are reached only once a client
    // exists.
    if (secrets)
        keychain = std::make_unique<relay::RelayKeychain>(*secrets);
}

std::vector<relay::PairedMac> RelayService::Core::loadPaired() {
    // The same mutex is held by changePaired while it rewrites the file, so a load never sees a
    // half-made change.
    std::lock_guard lock(storeMutex);
    return relay::PairedMacsStore::load(pairedMacsFile);
}

RelayService::RelayService(Services services, QObject* parent)
    : QObject(parent), services_(std::move(services)),
      computerName_(services_.computerName.empty() ? "This Mac" : services_.computerName) {
    core_ = std::make_shared<Core>(services_.scheduler, services_.secrets, services_.pairedMacsFile);
    // The file is small and read once here, before the event loop turns: the screens need the list
    // from the start.
    paired_ = core_->loadPaired();
    // A client needs an address that parses, a key and somewhere to keep its secrets.
    if (services_.baseURL && QUrl(QString::fromStdString(*services_.baseURL), QUrl::StrictMode).isValid() &&
        services_.anonKey && core_->keychain) {
        core_->client = std::make_unique<relay::RelayClient>(*services_.baseURL, *services_.anonKey, *core_->keychain,
                                                             core_->clock);
        // Points at the client but shares ownership of the whole Core. A job that captures only
        // `client_` therefore also keeps alive the keychain and clock the client was built with.
        client_ = std::shared_ptr<relay::RelayClient>(core_, core_->client.get());
    }
    carrying_ = makeCarrying(*this);
}

RelayService::~RelayService() = default;

void RelayService::setModel(AppModel* model) {
    model_ = model;
}

void RelayService::setInvite(InviteState value) {
    store(invite_, std::move(value), Field::invite);
}

void RelayService::setJoin(JoinState value) {
    store(join_, std::move(value), Field::join);
}

// With the join back at None, busy() lets the loop return to the idle pace, unless an invite or an
// unfinished transfer still holds it up.
void RelayService::cancelJoin() {
    joinCtx_.reset();
    setJoin(JoinState::None{});
}

void RelayService::setAllowPeerToBringDefault(bool value) {
    store(allowPeerToBringDefault_, value, Field::allowPeerToBringDefault);
}

// Calling it again does nothing, because a second chain of ticks would poll side by side with the
// first. Without a client the loop never begins.
void RelayService::start() {
    if (!client_ || loop_)
        return;
    loop_ = true;
    services_.scheduler->after(Seconds(0), this, [this] { runTick(); });
}

// One link of the chain: a tick, then the next one re-armed once it has ended, so two ticks never
// run at once and a slow relay stretches the pace instead of stacking requests.
void RelayService::runTick() {
    // The pace is chosen when the tick has ended, so an invite opened during the tick already
    // shortens the wait that follows it.
    tick([this] { services_.scheduler->after(busy() ? busyPace : idlePace, this, [this] { runTick(); }); });
}

bool RelayService::busy() const {
    return !invite_.is<InviteState::None>() || !join_.is<JoinState::None>() ||
           std::any_of(transfers_.begin(), transfers_.end(), [](const Transfer& t) { return !t.finished; });
}

void RelayService::tick(Done done) {
    if (!client_)
        return done();
    if (keychainOK_)
        return afterKeychain(std::move(done));
    struct Probe {
        bool available = false;
        bool exists = false;
    };
    offMain(
        [core = core_] {
            Probe probe;
            probe.available = core->keychain->isAvailable();
            // Existence is looked up only when the keychain is not available. It serves to choose
            // between the two messages below: a keychain that is there but can't be used, or none
            // at all.
            probe.exists = probe.available || core->keychain->login().exists();
            return probe;
        },
        [this, done = std::move(done)](Probe probe) mutable {
            // Once found usable, never tested again.
            keychainOK_ = keychainOK_ || probe.available;
            // The tick stops here before any request to the relay. `keychainOK_` is still false,
            // so the next tick probes again.
            if (!keychainOK_) {
                setLastError(probe.exists ? keychainUnreachable : keychainMissing);
                return done();
            }
            afterKeychain(std::move(done));
        });
}

void RelayService::afterKeychain(Done done) {
    TimePoint now = services_.scheduler->now();
    // Only an age above 30 seconds announces again: after an announcement at 100, a tick at 130
    // goes straight on and one at 131 announces.
    if (now - lastPresence_ <= presenceInterval)
        return afterPresence(std::move(done));
    // Set before the call, so a failed announcement is retried only 30 seconds later.
    lastPresence_ = now;
    announce([this, done = std::move(done)](Result<void> announced) mutable {
        // A failure ends this tick without looking at invites or messages. The following ticks,
        // being within the 30 seconds, skip the announcement and do reach them.
        if (!announced.ok()) {
            setLastError(announced.error().message);
            return done();
        }
        syncPairs([this, done = std::move(done)]() mutable { afterPresence(std::move(done)); });
    });
}

void RelayService::announce(std::function<void(Result<void>)> done) {
    announceAs(services_.appVersion, std::move(done));
}

void RelayService::announceAs(const std::string& appVersion, std::function<void(Result<void>)> done) {
    offMain(
        [core = core_, name = computerName_, appVersion]() -> Result<void> {
            // The public key is read first, so a keychain failure is returned as the result and
            // nothing is registered.
            auto publicKey = relay::RelayCrypto::identityPublicKey(*core->keychain);
            if (!publicKey.ok())
                return publicKey.error();
            return core->client->registerDevice(name, *publicKey, appVersion);
        },
        std::move(done));
}

void RelayService::afterPresence(Done done) {
    // `next` gives `done` away when it runs, so it can run only once; every branch below uses it
    // exactly once.
    auto next = [this, done = std::move(done)]() mutable { receiveMessages(std::move(done)); };
    if (invite_.is<InviteState::Waiting>()) {
        // A claim seen now is allowed at once when the user is quick; the code state is then looked
        // at in the same tick.
        return checkInvite([this, next = std::move(next)]() mutable {
            if (invite_.is<InviteState::ShowCode>())
                return checkInvite(std::move(next));
            next();
        });
    }
    if (invite_.is<InviteState::ShowCode>())
        return checkInvite(std::move(next));
    next();
}

void RelayService::receiveMessages(Done done) {
    // With no paired computer no message could be matched to a pair, so the request is spared.
    if (paired_.empty())
        return done();
    offMain([client = client_] { return client->receive(); },
            [this, done = std::move(done)](Result<std::vector<relay::RelayClient::ReceivedMessage>> rows) mutable {
                if (!rows.ok()) {
                    setLastError(rows.error().message);
                    return done();
                }
                // Rows are handled strictly in the order received, each one starting after the one
                // before has called back. The last error is cleared only when the queue is empty.
                auto queue = std::make_shared<std::deque<Row>>();
                for (auto& row : *rows)
                    queue->push_back(Row{std::move(row.pairID), std::move(row.sender), std::move(row.body)});
                handleNext(std::move(queue), [this, done = std::move(done)]() mutable {
                    setLastError(std::nullopt);
                    done();
                });
            });
}

void RelayService::handleNext(std::shared_ptr<std::deque<Row>> rows, Done done) {
    if (rows->empty())
        return done();
    Row row = std::move(rows->front());
    rows->pop_front();
    // The next row starts from the event loop, never inside the last one's completion: rows that end
    // at once (an unknown pair) would otherwise nest one call per row.
    handle(std::move(row), [this, rows = std::move(rows), done = std::move(done)]() mutable {
        soon([this, rows = std::move(rows), done = std::move(done)]() mutable {
            handleNext(std::move(rows), std::move(done));
        });
    });
}

// The background job does nothing; it is there for its completion, which comes back through the
// event loop after the current call has returned.
void RelayService::soon(std::function<void()> task) {
    offMain([] { return true; }, [task = std::move(task)](bool) { task(); });
}

void RelayService::syncPairs(Done done) {
    if (!client_ || paired_.empty())
        return done();
    // Only the pairs known when the listing was asked for can be missing from it: a pair completed
    // while it was on its way stays.
    std::set<std::string> asked;
    for (const auto& mac : paired_)
        asked.insert(mac.pairId);
    offMain([client = client_] { return client->pairs(); },
            [this, asked = std::move(asked), done = std::move(done)](Result<std::vector<Json>> rows) mutable {
                auto listPeers = [this, done = std::move(done)]() mutable { syncPeers(std::move(done)); };
                // A failed listing must remove nothing: taken as an empty one, it would make every
                // pair in `asked` look gone.
                if (!rows.ok())
                    return listPeers();
                std::set<std::string> active;
                for (const auto& row : *rows)
                    if (auto id = stringMember(row, "id"))
                        active.insert(*id);
                // If A and B were asked for and the listing holds only A, B is removed. A pair C
                // completed meanwhile is in neither set and is kept.
                std::vector<std::string> gone;
                for (const auto& mac : paired_)
                    if (asked.contains(mac.pairId) && !active.contains(mac.pairId))
                        gone.push_back(mac.pairId);
                changePaired(
                    [gone = std::move(gone)](Core& core) {
                        for (const auto& id : gone)
                            relay::PairedMacsStore::remove(core.pairedMacsFile, *core.keychain, id);
                        // The list is loaded again from the file after the removals, under the
                        // lock, so it includes pairs saved since the listing was asked for. Peers
                        // are refreshed once that list is in place.
                        return relay::PairedMacsStore::load(core.pairedMacsFile);
                    },
                    std::move(listPeers));
            });
}

void RelayService::syncPeers(Done done) {
    offMain([client = client_] { return client->peers(); },
            [this, done = std::move(done)](Result<std::vector<Json>> rows) mutable {
                if (rows.ok()) {
                    // Starting from the known dates keeps devices the listing leaves out; they go
                    // offline by age in isOnline. A failed listing changes no date but still lets
                    // the tick go on.
                    auto online = online_;
                    for (const auto& row : *rows) {
                        auto id = stringMember(row, "id");
                        auto seen = stringMember(row, "last_seen");
                        if (!id || !seen)
                            continue;
                        // With or without fractional seconds; anything else forgets the device.
                        if (auto date = parseISO8601(*seen))
                            online[*id] = *date;
                        else
                            online.erase(*id);
                    }
                    setOnline(std::move(online));
                }
                done();
            });
}

bool RelayService::isOnline(const relay::PairedMac& mac) const {
    auto it = online_.find(mac.peerId);
    if (it == online_.end())
        return false;
    // A date exactly 90 seconds old is already offline, and one ahead of the local clock counts as
    // online. Within a tick the dates are refreshed only after an announcement, so they can be
    // some 30 seconds stale on top of the peer's own spacing; the window has to cover both.
    return services_.scheduler->now() - it->second < onlineWindow;
}

// Only errors that carry an HTTP status get the invite text, so a 503 reads "(error 503)"; others
// keep their own message.
std::string RelayService::friendly(const Error& error) {
    if (auto status = relay::RelayError::httpStatus(error))
        return "The relay couldn't make the invite (error " + std::to_string(*status) +
               "). Try again in a moment; if it keeps failing, use Doctor → Copy Report and send it to support at " +
               AMBERVALE_SUPPORT_ADDRESS + ".";
    return error.message;
}

void RelayService::requestInfo(const relay::RemoteSession& session, const relay::PairedMac& mac) {
    relay::RelayMessage message(relay::RelayMessage::Kind::info);
    message.session = session.cliSessionId;
    send(message, mac);
}

// `done` may be empty, and it runs whether or not the message went out: the outcome is dropped, so
// a caller can't take it as proof of delivery. Message and pair are copied into the job because
// the caller's references may end before it runs.
void RelayService::send(const relay::RelayMessage& message, const relay::PairedMac& mac, Done done) {
    if (!client_) {
        if (done)
            done();
        return;
    }
    offMain(
        [core = core_, client = client_, message, mac] {
            auto key = mac.key(*core->keychain);
            if (!key)
                return false;
            auto sender = client->myDeviceID();
            if (!sender.ok())
                return false;
            auto body = message.sealed(*key, *sender);
            return body.ok() && client->send(mac.pairId, mac.peerId, *body).ok();
        },
        [done = std::move(done)](bool) {
            if (done)
                done();
        });
}

// Both ids must match, so a known pair with a different sender finds nothing. The result is a copy
// that stays valid when `paired_` is replaced during a background job.
std::optional<relay::PairedMac> RelayService::pairedMac(const std::string& pairID, const std::string& peerID) const {
    for (const auto& mac : paired_)
        if (mac.pairId == pairID && mac.peerId == peerID)
            return mac;
    return std::nullopt;
}

void RelayService::handle(Row row, Done done) {
    auto mac = pairedMac(row.pairID, row.sender);
    if (!mac)
        return done();
    offMain(
        [core = core_, key = *mac, row = std::move(row)]() -> std::optional<relay::RelayMessage> {
            auto pairKey = key.key(*core->keychain);
            if (!pairKey)
                return std::nullopt;
            // A message that does not open with the pair's key and the row's sender is dropped
            // without an error, and the next row follows.
            auto message = relay::RelayMessage::open(row.body, *pairKey, row.sender);
            if (!message.ok())
                return std::nullopt;
            return std::move(*message);
        },
        [this, mac = *mac, done = std::move(done)](std::optional<relay::RelayMessage> message) mutable {
            if (!message)
                return done();
            using Kind = relay::RelayMessage::Kind;
            // The three transfer kinds are only queued here and call `done` at once, so a long
            // transfer does not hold up the remaining rows or the next tick. Other kinds pass
            // `done` on to dispatch, which the next row then waits for.
            switch (message->kind) {
            case Kind::bring:
                runOnLane(Lane::sending, mac, [this, message = *message](const relay::PairedMac& now, Done end) {
                    sendSession(message, now, std::move(end));
                });
                return done();
            case Kind::received:
                if (message->transfer)
                    runOnLane(Lane::sending, mac,
                              [this, transfer = *message->transfer](const relay::PairedMac& now, Done end) {
                                  finishSent(transfer, now, std::move(end));
                              });
                return done();
            case Kind::ready:
                if (message->transfer)
                    runOnLane(Lane::receiving, mac, [this, message = *message](const relay::PairedMac& now, Done end) {
                        // Missing counts are passed as 0, so receive must cope with zero pieces
                        // and a zero size.
                        receive(*message.transfer, message.pieces.value_or(0), message.size.value_or(0), now,
                                std::move(end));
                    });
                return done();
            default:
                return dispatch(*message, mac, std::move(done));
            }
        });
}

void RelayService::runOnLane(Lane lane, const relay::PairedMac& mac, LaneJob job) {
    LaneState& state = lane == Lane::sending ? sendingLane_ : receivingLane_;
    // A computer keeps only so many jobs waiting on a lane; past them its messages are dropped, as
    // one that does not open would be.
    int& waiting = state.waitingPerPair[mac.pairId];
    // The count covers jobs not yet started, since a job leaves it on starting. With a limit of 2,
    // say, a pair could have one job running and two more waiting.
    if (waiting >= laneJobsPerPair)
        return;
    ++waiting;
    // The job starts with the pair as it is then: a permission switched meanwhile counts, and a
    // computer unpaired meanwhile gets nothing.
    state.jobs.push_back([this, &state, pairID = mac.pairId, peerID = mac.peerId, job = std::move(job)](Done end) {
        // Erasing the entry at zero keeps the map from collecting pairs that have nothing waiting.
        if (auto it = state.waitingPerPair.find(pairID); it != state.waitingPerPair.end() && --it->second <= 0)
            state.waitingPerPair.erase(it);
        auto now = pairedMac(pairID, peerID);
        // The job is skipped but must still end, or the lane would stay marked as running and
        // never take another.
        if (!now)
            return end();
        job(*now, std::move(end));
    });
    if (!state.running)
        runQueue(state);
}

void RelayService::runQueue(LaneState& state) {
    if (state.jobs.empty()) {
        state.running = false;
        return;
    }
    state.running = true;
    // The job leaves the queue before it runs, so jobs added while it runs simply line up behind
    // it.
    auto job = std::move(state.jobs.front());
    state.jobs.pop_front();
    // The flag is shared because the callback may be copied, and all copies must see that the job
    // has ended. `running` stays true until the next runQueue finds the queue empty, so a job
    // added in between waits instead of starting a second run.
    auto ended = std::make_shared<bool>(false);
    job([this, &state, ended] {
        // A job ends once; a second call must not start two jobs of one queue at a time. The next one
        // starts from the event loop, so jobs that end at once never nest.
        if (*ended)
            return;
        *ended = true;
        soon([this, &state] { runQueue(state); });
    });
}

// The change runs in the background and returns the full list, which then replaces `paired_`. The
// mutex alone guards the file; the queue also keeps the results in order, so an older list can't
// arrive late and overwrite a newer one.
void RelayService::changePaired(PairedChange change, Done then) {
    pairedChanges_.jobs.push_back([this, change = std::move(change), then = std::move(then)](Done end) mutable {
        offMain(
            [core = core_, change = std::move(change)] {
                std::lock_guard lock(core->storeMutex);
                return change(*core);
            },
            [this, then = std::move(then), end = std::move(end)](std::vector<relay::PairedMac> macs) {
                setPaired(std::move(macs));
                // Runs before `end`, so it sees the list this change produced, before the next
                // change begins. If it asks for another change, that one is queued.
                if (then)
                    then();
                end();
            });
    });
    if (!pairedChanges_.running)
        runQueue(pairedChanges_);
}

} // namespace ambervale::app
