/*
 * Moves a session between two paired computers by exchanging relay messages and storing the packed
 * session as pieces. bring() records the transfer and asks; on the other computer sendSession()
 * waits for idle, packs, stops the original if wanted, uploads piece by piece and announces
 * "ready"; receive() then downloads, checks, unpacks and registers the session and answers
 * "received", and finishSent() deletes the stored pieces. Each step starts from the completion
 * callback of the one before, with a shared Sending or Receiving object carrying the state. Every
 * path must run its Done callback or hand it on, since that ends the handling of the message.
 */
#include "app/services/relay/RelayService.h"

#include "app/model/AppModel.h"
#include "app/services/relay/RelayServiceCore.h"
#include "core/common/ByteCount.h"
#include "core/common/FileIO.h"
#include "core/common/Paths.h"
#include "core/common/Text.h"
#include "core/common/Uuid.h"
#include "core/messaging/Registry.h"
#include "core/profiles/ProfileLaunchers.h"
#include "core/profiles/ProfileNaming.h"
#include "core/relay/RelayError.h"
#include "core/relay/SessionPackage.h"
#include "core/relay/TransferLog.h"
#include "core/relay/TransferPieces.h"
#include "core/sessions/PendingArchives.h"
#include "core/sessions/SessionMover.h"

#include <algorithm>
#include <csignal>
#include <filesystem>

// Carrying sessions between computers: the dispatcher's quick kinds, listing this computer's
// sessions, asking for one (bring), sending one (the sending lane) and receiving one (the receiving
// lane). Every step that waits runs off the GUI thread and hands back to it, where the next step
// looks the transfer up again by id: the user may act in between.

namespace ambervale::app {

namespace fs = std::filesystem;
using relay::RelayMessage;
using Kind = relay::RelayMessage::Kind;

namespace {

constexpr const char* ellipsis = "\u2026";
// The sending side waits in steps of this long, at most this many times, for a busy session.
constexpr Seconds idleStep{5.0};
// 360 steps of 5 seconds make a wait of 1800 seconds, half an hour, before a session that is still
// busy is packed anyway.
constexpr int idleSteps = 360;
// A computer lists at most this many sessions unless more of them run.
constexpr std::size_t listLimit = 80;
// What a transfer keeps of the other computer's progress: this many steps of at most this many
// characters each.
constexpr std::size_t peerStepsKept = 32;
// Counted in graphemes, not bytes, so a cut never splits a visible character.
constexpr std::size_t peerLineLength = 300;

// Bounds text that came from the other computer before it is stored in a transfer. The ellipsis
// counts towards the limit: 300 graphemes pass unchanged, while 301 become the first 299 plus the
// ellipsis, again 300.
std::string peerLine(const std::string& text) {
    if (graphemeCount(text) <= peerLineLength)
        return text;
    return prefixGraphemes(text, peerLineLength - 1) + ellipsis;
}

std::string accountName(const profiles::ClaudeProfile& profile) {
    return profile.isDefault ? "Default" : profiles::ProfileNaming::titleCase(profile.name);
}

std::string pieceWord(std::uint64_t count) {
    return std::to_string(count) + (count == 1 ? " piece" : " pieces");
}

TimePoint modified(const fs::path& file) {
    return sessions::SessionMover::modified(file.string());
}

// What the listing reads of the model, taken on the GUI thread: each account with a Claude Code part,
// in the model's order, with its live sessions and its Code-tab sessions as last read.
struct AccountSessions {
    profiles::ClaudeProfile profile;
    // Copied when the snapshot is taken, so a session that starts or ends afterwards is not
    // reflected in it.
    std::vector<messaging::SessionRecord> live;
    std::vector<sessions::AppSession> appSessions;
};

// Copies everything the listing needs, so that candidatesOf() and listOf() can run on a worker
// thread without touching the model. Accounts without a code part are left out here, and
// candidatesOf() relies on that when it dereferences profile.code.
std::vector<AccountSessions> accountSessions(const AppModel& model) {
    std::vector<AccountSessions> out;
    for (const auto& profile : model.profiles()) {
        if (!profile.code)
            continue;
        AccountSessions account{profile, model.liveSessions(profile), {}};
        // An account whose app sessions have not been read has no map entry; its list then stays
        // empty, and the account is still included for its live sessions.
        if (auto it = model.sidebarSessions().find(profile.id()); it != model.sidebarSessions().end())
            account.appSessions = it->second;
        out.push_back(std::move(account));
    }
    return out;
}

// The local sessions that can be offered, from what was taken of the model. Reads the accounts'
// history folders: any thread.
std::vector<RelayService::LocalCandidate> candidatesOf(const std::vector<AccountSessions>& accounts) {
    std::vector<RelayService::LocalCandidate> out;
    for (const auto& account : accounts)
        for (const auto& candidate : AppModel::moveCandidates(account.profile, account.live, account.appSessions)) {
            // The history file is what gets packed later, so a candidate without one cannot be
            // offered and is dropped. The path found here travels in the LocalCandidate up to the
            // pack request.
            auto history = sessions::SessionMover::historyFile(candidate.cliSessionId, account.profile.code->configDir);
            if (!history)
                continue;
            out.push_back(RelayService::LocalCandidate{candidate.cliSessionId, candidate.title, candidate.cwd, *history,
                                                       candidate.appRecord, account.profile});
        }
    return out;
}

// The list sent in answer to "list": every session that runs, in candidate order, then the newest
// inactive ones, 80 in all unless more run. Reads files: any thread.
std::vector<relay::RemoteSession> listOf(const std::vector<AccountSessions>& accounts) {
    std::vector<relay::RemoteSession> live;
    std::vector<relay::RemoteSession> inactive;
    for (const auto& candidate : candidatesOf(accounts)) {
        relay::RemoteSession session;
        session.cliSessionId = candidate.cliSessionId;
        session.title = candidate.title;
        session.cwd = candidate.cwd;
        session.profile = candidate.profile ? accountName(*candidate.profile) : "";
        // A session id alone does not identify a running session, because two accounts may hold
        // the same id. The record must belong to the candidate's own account, matched by its
        // sessions folder, as well as carry the id; the first such record wins.
        std::optional<messaging::SessionRecord> running;
        for (const auto& account : accounts)
            if (candidate.profile && account.profile == *candidate.profile) {
                const auto folder = account.profile.sessionsDir();
                for (const auto& record : account.live)
                    if (!running && folder && record.accountID == *folder && record.sessionId == candidate.cliSessionId)
                        running = record;
            }
        // Any status of a running record other than "busy" is reported as "running"; "inactive"
        // means that no live record matched.
        session.state = !running ? "inactive" : running->status == "busy" ? "busy" : "running";
        // The last write to the history file stands for the last activity, and the sort of
        // inactive sessions below depends on it.
        session.lastActivity = relay::referenceSeconds(modified(candidate.history));
        session.remoteControl = false;
        (session.state == "inactive" ? inactive : live).push_back(std::move(session));
    }
    // Newest first; the stable sort keeps candidate order among sessions with equal times. The
    // running sessions are not sorted.
    std::stable_sort(
        inactive.begin(), inactive.end(),
        [](const relay::RemoteSession& a, const relay::RemoteSession& b) { return a.lastActivity > b.lastActivity; });
    // The subtraction is unsigned, so the case of a full list is handled first. With 3 running
    // sessions 77 inactive ones fit; with 85 running there is no room, and the list holds those 85
    // alone.
    const std::size_t room = live.size() >= listLimit ? 0 : listLimit - live.size();
    if (inactive.size() > room)
        inactive.resize(room);
    live.insert(live.end(), std::make_move_iterator(inactive.begin()), std::make_move_iterator(inactive.end()));
    return live;
}

// The tokens the first reply of a carried session re-reads (SessionMover::firstReplyCost of the
// session's usage records); none without records or when its model has no price.
std::optional<std::int64_t> firstReplyTokens(const AppModel& model, const std::string& cliSessionId,
                                             const profiles::ClaudeProfile& profile) {
    auto cost = sessions::SessionMover::firstReplyCost(model.usageRecords(cliSessionId, profile));
    if (!cost)
        return std::nullopt;
    return cost->tokens;
}

// Sends SIGTERM to a session of this computer, but only to the process the session's registry entry
// still names: the entry for that pid must hold this session id and a "procStart" equal to the
// start time of the process held through a pidfd. A pid that ended and was taken by another process
// since the model's snapshot gets nothing. True when the signal went out.
bool stopSession(const messaging::SessionRecord& session, const std::string& cliSessionId,
                 const RelayService::Services& services) {
    // In a kill call a pid of zero or below addresses process groups rather than one process, so
    // such a record is refused before any signal is tried. The signal function is supplied from
    // outside and may be unset, which also counts as not sent.
    if (session.pid < 1 || !services.signalIfSame)
        return false;
    // The callback decides about the process that is held at that moment. It re-reads the registry
    // entry from disk instead of trusting the snapshot, and compares the start time because a
    // reused pid would have the same number but a different start.
    return services.signalIfSame(session.pid, SIGTERM, [&](std::uint64_t startTicks) {
        auto entry = messaging::Registry::readEntry(session.accountID,
                                                    messaging::Registry::entryPath(session.accountID, session.pid));
        return entry && entry->record.pid == session.pid && entry->record.sessionId == cliSessionId &&
               entry->procStart && *entry->procStart == startTicks;
    });
}

} // namespace

// The carrying half of the service: what the sending side keeps between messages (the transfers it
// has handled, so a repeat is never answered, with the pieces each uploaded) and the steps of a send
// and a receive. It lives as long as the service, and every continuation is bound to the service.
struct RelayService::Carrying {
    Carrying(RelayService& service, fs::path file) : s(service), log(std::move(file)) {}

    struct Sending;
    struct Receiving;

    void dispatch(const RelayMessage& message, const relay::PairedMac& mac, Done done);
    void answerInfo(const std::string& cliSessionId, const relay::PairedMac& mac, Done done);
    void updateTransfer(const std::string& id, const std::function<void(Transfer&)>& change);

    void sendSession(const RelayMessage& message, const relay::PairedMac& mac, Done done);
    bool sessionBusy(const LocalCandidate& candidate) const;
    void sendProgress(const std::shared_ptr<Sending>& sending, std::string text, Done then);
    void sendFailure(const std::shared_ptr<Sending>& sending, std::string text, Done then);
    void waitUntilIdle(std::shared_ptr<Sending> sending, int slept);
    void packSession(std::shared_ptr<Sending> sending);
    void stopOriginal(std::shared_ptr<Sending> sending);
    void uploadPackage(std::shared_ptr<Sending> sending);
    void uploadPiece(std::shared_ptr<Sending> sending, std::shared_ptr<relay::SessionPackage::PieceReader> reader,
                     std::uint64_t index);
    void removePackage(std::shared_ptr<Sending> sending);
    void finishSent(const std::string& transfer, const relay::PairedMac& mac, Done done);

    void receive(const std::string& transfer, std::int64_t pieces, std::int64_t size, const relay::PairedMac& mac,
                 Done done);
    void downloadPiece(std::shared_ptr<Receiving> receiving, std::int64_t index);
    void downloadFailed(std::shared_ptr<Receiving> receiving, const std::string& reason);
    void unpackFailed(std::shared_ptr<Receiving> receiving, const std::string& reason);
    void unpackPackage(std::shared_ptr<Receiving> receiving);
    void registerSession(std::shared_ptr<Receiving> receiving, relay::SessionPackage::Unpacked result);

    // Continuations capture this object and reach the model and client through the service when
    // they run, not when they were queued. That is why s.model_ is tested again in later steps
    // even where an earlier step has already tested it.
    RelayService& s;
    // Kept in a file under the support folder. sendSession() claims a transfer in it,
    // uploadPackage() adds the piece count, and finishSent() reads that count back when the
    // "received" message arrives.
    relay::TransferLog log;
};

// Carrying is defined only in this source file, so the header can hold just a pointer to it. The
// delete has to stand here, where the type is complete and its destructor is known.
void RelayService::CarryingDeleter::operator()(Carrying* carrying) const {
    delete carrying;
}

std::unique_ptr<RelayService::Carrying, RelayService::CarryingDeleter>
RelayService::makeCarrying(RelayService& service) {
    return std::unique_ptr<Carrying, CarryingDeleter>(
        new Carrying(service, service.services_.supportFolder / "relay-transfers.json"));
}

// This and the three forwarders below keep the service's interface free of the transfer state,
// which lives in Carrying.
void RelayService::dispatch(const RelayMessage& message, const relay::PairedMac& mac, Done done) {
    carrying_->dispatch(message, mac, std::move(done));
}

void RelayService::sendSession(const RelayMessage& message, const relay::PairedMac& mac, Done done) {
    carrying_->sendSession(message, mac, std::move(done));
}

void RelayService::finishSent(const std::string& transfer, const relay::PairedMac& mac, Done done) {
    carrying_->finishSent(transfer, mac, std::move(done));
}

void RelayService::receive(const std::string& transfer, std::int64_t pieces, std::int64_t size,
                           const relay::PairedMac& mac, Done done) {
    carrying_->receive(transfer, pieces, size, mac, std::move(done));
}

// ---- Listing and asking ----

void RelayService::refreshRemoteSessions() {
    // Nothing is returned here: each computer answers in its own time with a "sessions" message,
    // and dispatch() then replaces the list stored for that pair.
    for (const auto& mac : paired_)
        send(RelayMessage(Kind::list), mac);
}

// Reads history folders on the calling thread, unlike the "list" answer, which takes the snapshot
// first and reads in a worker. Without a model there is nothing to offer.
std::vector<RelayService::LocalCandidate> RelayService::localCandidates() const {
    if (!model_)
        return {};
    return candidatesOf(accountSessions(*model_));
}

// Builds the whole candidate list on each call and returns a copy of the first match. If two
// accounts hold the same session id, the account that comes first in the model's order wins.
std::optional<RelayService::LocalCandidate> RelayService::localCandidate(const std::string& cliSessionId) const {
    for (auto& candidate : localCandidates())
        if (candidate.cliSessionId == cliSessionId)
            return candidate;
    return std::nullopt;
}

std::vector<relay::RemoteSession> RelayService::localSessions() const {
    if (!model_)
        return {};
    return listOf(accountSessions(*model_));
}

// Starts a transfer from the receiving side and returns its id at once; the work continues as
// messages arrive. The same id names the row shown to the user, the incoming_ entry, the stored
// pieces and each later message about this transfer.
std::string RelayService::bring(const relay::RemoteSession& session, const relay::PairedMac& mac,
                                const BringRequest& request, const profiles::ClaudeProfile& profile) {
    const std::string id = makeUUID();
    auto transfers = transfers_;
    Transfer transfer;
    transfer.id = id;
    transfer.title = session.title;
    transfer.peer = mac.peerName;
    transfer.current = "Asking " + mac.peerName + ellipsis;
    transfers.push_back(std::move(transfer));
    setTransfers(std::move(transfers));
    // Stored before the request goes out, so that the answer finds it. receive() accepts a "ready"
    // only from this pair and for this id, takes the account from here, and unpackPackage()
    // compares the session in the package with the one noted here.
    incoming_[id] = Incoming{mac.pairId, request.dest, profile.id(), session.cliSessionId};

    RelayMessage message(Kind::bring);
    message.transfer = id;
    message.session = session.cliSessionId;
    // These choices are only carried in the message; the sending computer applies them when it
    // packs and stops the session.
    message.includeProject = request.includeProject;
    message.includeSecrets = request.includeSecrets;
    message.stopOriginal = request.stopOriginal;
    send(message, mac);
    return id;
}

// ---- The dispatcher's quick kinds ----

void RelayService::Carrying::updateTransfer(const std::string& id, const std::function<void(Transfer&)>& change) {
    // Edits a copy of the list and hands it back through setTransfers(), so that each change
    // passes through that one setter. An id that is no longer in the list is ignored, which lets a
    // late message or callback arrive after the row has gone without harm.
    auto transfers = s.transfers_;
    auto it = std::find_if(transfers.begin(), transfers.end(), [&](const Transfer& t) { return t.id == id; });
    if (it == transfers.end())
        return;
    change(*it);
    s.setTransfers(std::move(transfers));
}

// Handles the message kinds that need no long transfer work. Answers that are sent take done along
// and finish it after the send; kinds that merely store something call it directly, also when a
// required field is absent.
void RelayService::Carrying::dispatch(const RelayMessage& message, const relay::PairedMac& mac, Done done) {
    switch (message.kind) {
    case Kind::list: {
        // Without a model an empty list is still sent, so the asking computer gets an answer and
        // replaces whatever it had stored.
        if (!s.model_) {
            RelayMessage answer(Kind::sessions);
            answer.items = std::vector<relay::RemoteSession>{};
            return s.send(answer, mac, std::move(done));
        }
        // The history folders are read off the GUI thread.
        return s.offMain([accounts = accountSessions(*s.model_)] { return listOf(accounts); },
                         [this, mac, done = std::move(done)](std::vector<relay::RemoteSession> items) mutable {
                             RelayMessage answer(Kind::sessions);
                             answer.items = std::move(items);
                             s.send(answer, mac, std::move(done));
                         });
    }
    case Kind::sessions: {
        auto sessions = s.remoteSessions_;
        // The new list replaces the old one for this pair rather than being merged, so sessions
        // that ended there disappear here. A message without items counts as an empty list.
        sessions[mac.pairId] = message.items.value_or(std::vector<relay::RemoteSession>{});
        s.setRemoteSessions(std::move(sessions));
        return done();
    }
    case Kind::info:
        if (!message.session)
            return done();
        return answerInfo(*message.session, mac, std::move(done));
    case Kind::infoReply: {
        if (!message.session)
            return done();
        auto info = s.remoteInfo_;
        auto tokens = s.remoteTokens_;
        // A field missing from the reply removes the stored value. Otherwise a project or token
        // count from an earlier answer would go on being shown for a session that is no longer
        // described.
        if (message.project)
            info[*message.session] = *message.project;
        else
            info.erase(*message.session);
        if (message.tokens)
            tokens[*message.session] = *message.tokens;
        else
            tokens.erase(*message.session);
        s.setRemoteInfo(std::move(info));
        s.setRemoteTokens(std::move(tokens));
        return done();
    }
    case Kind::progress:
        if (message.transfer && message.text)
            updateTransfer(*message.transfer, [&](Transfer& t) {
                // The other computer's text: a few steps of one line each, whatever it sends.
                if (t.steps.size() < peerStepsKept)
                    t.steps.push_back(peerLine(*message.text));
            });
        return done();
    case Kind::failed:
        if (message.transfer)
            updateTransfer(*message.transfer, [&](Transfer& t) {
                // A failure reported by the other computer ends the transfer here. Its text is
                // shortened like a progress line, and a message without text gets a general
                // sentence with the computer's name.
                t.error = message.text ? peerLine(*message.text) : "It failed on " + mac.peerName + ".";
                t.finished = true;
                t.current.reset();
            });
        return done();
    case Kind::bring:
    case Kind::ready:
    case Kind::received:
        // Their work runs on the lanes; nothing arrives here.
        return done();
    }
    done();
}

void RelayService::Carrying::answerInfo(const std::string& cliSessionId, const relay::PairedMac& mac, Done done) {
    // A session that cannot be found here gets no answer at all, so the asking side keeps what it
    // had.
    auto candidate = s.localCandidate(cliSessionId);
    if (!candidate)
        return done();
    std::optional<std::int64_t> tokens;
    // Computed before the work goes to a worker, because it reads the model's usage records.
    if (candidate->profile && s.model_)
        tokens = firstReplyTokens(*s.model_, cliSessionId, *candidate->profile);
    s.offMain(
        [cwd = candidate->cwd] {
            // A session working in the home, above it or in someone else's folder is not described:
            // its folder's names and branch are not the other computer's to read.
            return relay::SessionPackage::mayCarry(cwd, paths().home)
                       ? std::optional(relay::SessionPackage::projectInfo(cwd))
                       : std::nullopt;
        },
        [this, cliSessionId, tokens, mac,
         done = std::move(done)](std::optional<relay::SessionPackage::ProjectInfo> info) mutable {
            RelayMessage reply(Kind::infoReply);
            reply.session = cliSessionId;
            if (info)
                reply.project = info->json();
            // Sent even when the project is withheld: the reply then carries the tokens alone, or
            // neither, and dispatch() on the other side clears what is missing.
            reply.tokens = tokens;
            s.send(reply, mac, std::move(done));
        });
}

// ---- Sending a session (the sending lane) ----

// One send from the "bring" to the removal of the package file. Lives on the heap while the lane's
// steps hand it on; every step reads the service afresh.
struct RelayService::Carrying::Sending {
    RelayMessage message;
    relay::PairedMac mac;
    std::string transfer;
    std::string session;
    LocalCandidate candidate;
    // Unset until sendSession() has read it from the keychain. No step that uses it starts before
    // that.
    relay::SymmetricKey key;
    // Set once packing has succeeded. From then on every ending, good or bad, goes through
    // removePackage(), which deletes this file.
    fs::path package;
    // Both counts are zero until uploadPackage() has opened the finished package; they are what
    // the "ready" message announces.
    std::uint64_t pieces = 0;
    std::uint64_t size = 0;
    bool stop = true;
    // Held until the package file has been dealt with. removePackage() calls it last; the failures
    // before a package exists call it straight after their message.
    Done done;
};

void RelayService::Carrying::sendSession(const RelayMessage& message, const relay::PairedMac& mac, Done done) {
    if (!message.transfer || !message.session)
        return done();
    // The id names objects, files and a stored record: anything but the form the asking side makes
    // is dropped unanswered, like a message that does not open.
    if (!relay::TransferPieces::isTransferID(*message.transfer))
        return done();
    // The relay may hand out an old sealed request again; each transfer is carried out once.
    if (!log.claim(*message.transfer, mac.pairId, s.services_.scheduler->now()))
        return done();

    // Captures the computer and transfer id by value, since it is also used in the keychain
    // callback, after this function and its arguments are gone.
    auto failed = [this, mac, transfer = *message.transfer](std::string text, Done then) {
        RelayMessage answer(Kind::failed);
        answer.transfer = transfer;
        answer.text = std::move(text);
        s.send(answer, mac, std::move(then));
    };
    // The permission is tested after the claim, so a refused request counts as handled: if the
    // same request arrives again, it is dropped instead of being refused a second time. The user
    // has to ask anew, with a new transfer id.
    if (!mac.allowPeerToBring)
        return failed(s.computerName_ + " doesn't let " + mac.peerName +
                          " bring sessions without asking. Turn it on there in Settings → Paired Macs.",
                      std::move(done));
    // The same sentence answers a missing session, a missing client and, further down, a missing
    // key, so the other side can't tell these cases apart.
    const std::string gone = "That session isn't on " + s.computerName_ + " any more.";
    auto candidate = s.localCandidate(*message.session);
    if (!s.client_ || !candidate)
        return failed(gone, std::move(done));

    auto sending = std::make_shared<Sending>();
    sending->message = message;
    sending->mac = mac;
    sending->transfer = *message.transfer;
    sending->session = *message.session;
    sending->candidate = std::move(*candidate);
    // A request that leaves the choice out stops the original, so by default the session continues
    // on one computer only.
    sending->stop = message.stopOriginal.value_or(true);
    sending->done = std::move(done);
    s.offMain([core = s.core_, mac] { return mac.key(*core->keychain); },
              [this, sending, failed, gone](std::optional<relay::SymmetricKey> key) mutable {
                  if (!key)
                      return failed(gone, std::move(sending->done));
                  sending->key = std::move(*key);
                  waitUntilIdle(sending, 0);
              });
}

bool RelayService::Carrying::sessionBusy(const LocalCandidate& candidate) const {
    // Asks the model anew on each call, so the wait sees the session's present status. Without a
    // profile or model the session counts as not busy, and the send goes on.
    if (!candidate.profile || !s.model_)
        return false;
    auto live = s.model_->liveSession(candidate.cliSessionId, *candidate.profile);
    return live && live->status == "busy";
}

// The next step is passed in as a callback that runs after the send, so progress lines are sent in
// the order of the steps they describe.
void RelayService::Carrying::sendProgress(const std::shared_ptr<Sending>& sending, std::string text, Done then) {
    RelayMessage progress(Kind::progress);
    progress.transfer = sending->transfer;
    progress.text = std::move(text);
    s.send(progress, sending->mac, std::move(then));
}

void RelayService::Carrying::sendFailure(const std::shared_ptr<Sending>& sending, std::string text, Done then) {
    RelayMessage failed(Kind::failed);
    failed.transfer = sending->transfer;
    failed.text = std::move(text);
    s.send(failed, sending->mac, std::move(then));
}

// Polls by scheduling itself again with a higher count instead of blocking a thread. A session
// that is idle on the first look is packed at once, without a message; one that never becomes idle
// is looked at for slept 0 to 359 and packed at 360.
void RelayService::Carrying::waitUntilIdle(std::shared_ptr<Sending> sending, int slept) {
    // After the last step it goes on, busy or not.
    if (slept >= idleSteps || !sessionBusy(sending->candidate))
        return packSession(std::move(sending));
    auto sleep = [this, sending, slept] {
        s.services_.scheduler->after(idleStep, &s, [this, sending, slept] { waitUntilIdle(sending, slept + 1); });
    };
    // The waiting message goes out once, before the first sleep; later rounds only sleep. Without
    // this test the other computer could get up to 360 equal lines, and its list of steps would
    // fill up.
    if (slept == 0)
        return sendProgress(sending, s.computerName_ + ": waiting until it's idle", sleep);
    sleep();
}

void RelayService::Carrying::packSession(std::shared_ptr<Sending> sending) {
    relay::SessionPackage::PackRequest request;
    request.cliSessionId = sending->session;
    request.title = sending->candidate.title;
    request.history = sending->candidate.history;
    request.cwd = sending->candidate.cwd;
    request.sourceName = s.computerName_;
    // When the request doesn't say, the project goes along and secrets stay behind, so an
    // incomplete message never sends more than was asked for.
    request.includeProject = sending->message.includeProject.value_or(true);
    request.includeSecrets = sending->message.includeSecrets.value_or(false);
    request.into = s.services_.transfersFolder;
    s.offMain(
        [request] {
            // A folder that cannot be made shows as the packing failure it causes.
            (void)createDirectories(request.into, 0700);
            return relay::SessionPackage::pack(request);
        },
        [this, sending](Result<fs::path>&& package) mutable {
            // No package path has been set at this point, so the failure ends the send directly
            // instead of going through removePackage(). The original has not been stopped yet
            // either and keeps running.
            if (!package.ok())
                return sendFailure(sending, "Packing failed on " + s.computerName_ + ": " + package.error().message,
                                   std::move(sending->done));
            sending->package = std::move(*package);
            stopOriginal(sending);
        });
}

void RelayService::Carrying::stopOriginal(std::shared_ptr<Sending> sending) {
    // Runs only after packing has succeeded, so a failed pack leaves the original untouched. If a
    // copy was asked for, or the candidate belongs to no known account, it goes straight on to the
    // upload.
    if (!sending->stop || !sending->candidate.profile)
        return uploadPackage(std::move(sending));
    const auto& profile = *sending->candidate.profile;
    // Looked up now, after packing: the signal goes to the session as the model sees it at this moment.
    std::optional<messaging::SessionRecord> live;
    if (s.model_)
        live = s.model_->liveSession(sending->session, profile);
    // Claude desktop's record is archived once that account's Claude desktop has closed; a queue that
    // cannot be written is not reported.
    if (sending->candidate.appRecord)
        (void)sessions::PendingArchives::add(profile.id(), *sending->candidate.appRecord, false, std::nullopt,
                                             std::nullopt);
    // The worker gets copies of the record, the id and the services, because checking the registry
    // entry and sending the signal happen off the GUI thread, where the model must not be read.
    s.offMain(
        [live, session = sending->session, services = s.services_] {
            if (live)
                stopSession(*live, session, services);
            return true;
        },
        [this, sending](bool) {
            sendProgress(sending, s.computerName_ + ": stopped it there", [this, sending] { uploadPackage(sending); });
        });
}

void RelayService::Carrying::uploadPackage(std::shared_ptr<Sending> sending) {
    using Reader = relay::SessionPackage::PieceReader;
    // Opening reads the file, so it runs in a worker. A failure here still has a package on disk,
    // which is why it ends through removePackage() and not by calling done directly.
    s.offMain([package = sending->package] { return Reader::open(package); },
              [this, sending](Result<Reader>&& reader) mutable {
                  if (!reader.ok())
                      return sendFailure(sending, "Couldn't read the package on " + s.computerName_ + ".",
                                         [this, sending] { removePackage(sending); });
                  // Shared because each piece's worker and callback need the same open reader; it
                  // goes away when the last of them lets go.
                  auto shared = std::make_shared<Reader>(std::move(*reader));
                  sending->size = shared->size();
                  sending->pieces = shared->count();
                  // Kept before the first upload, so the clean-up after "received" removes every piece that
                  // may have reached storage.
                  log.setPieces(sending->transfer, static_cast<std::int64_t>(sending->pieces));
                  sendProgress(sending,
                               "Packed and locked: " + fileByteCount(static_cast<std::int64_t>(sending->size)) +
                                   " in " + pieceWord(sending->pieces),
                               [this, sending, shared] { uploadPiece(sending, shared, 0); });
              });
}

// Uploads one piece, then calls itself for the next from the callback, so at most one piece of a
// transfer is under way. With 3 pieces it uploads 0, 1 and 2, and the call with index 3 sends
// "ready" instead. Keep that order: the other computer starts downloading as soon as "ready"
// arrives.
void RelayService::Carrying::uploadPiece(std::shared_ptr<Sending> sending,
                                         std::shared_ptr<relay::SessionPackage::PieceReader> reader,
                                         std::uint64_t index) {
    if (index >= sending->pieces) {
        RelayMessage ready(Kind::ready);
        ready.transfer = sending->transfer;
        ready.pieces = static_cast<std::int64_t>(sending->pieces);
        ready.size = static_cast<std::int64_t>(sending->size);
        // The user is told, and the package removed, after the "ready" message has been sent. The
        // stored pieces stay, because the other computer still has to fetch them.
        return s.send(ready, sending->mac, [this, sending] {
            if (s.model_)
                s.model_->notify("\"" + sending->candidate.title + "\" is going to " + sending->mac.peerName,
                                 sending->stop ? "Stopped here. It leaves Claude's sidebar when Claude next closes."
                                               : "The copy here was kept.");
            removePackage(sending);
        });
    }
    s.offMain(
        [client = s.client_, sending, reader, index] {
            return relay::TransferPieces::upload(*client, sending->key, sending->mac.pairId, sending->transfer, *reader,
                                                 index);
        },
        [this, sending, reader, index](Result<void>&& uploaded) {
            // The first failed piece ends the whole send: no "ready" follows, so the other
            // computer never begins to download an incomplete package.
            if (!uploaded)
                return sendFailure(sending, "Upload failed on " + s.computerName_ + ": " + uploaded.error().message,
                                   [this, sending] { removePackage(sending); });
            uploadPiece(sending, reader, index + 1);
        });
}

// The last step of a send once a package exists. A file that cannot be removed is ignored, so done
// still runs and the lane is not held up by it.
void RelayService::Carrying::removePackage(std::shared_ptr<Sending> sending) {
    s.offMain(
        [package = sending->package] {
            std::error_code ec;
            fs::remove(package, ec);
            return true;
        },
        [sending](bool) { sending->done(); });
}

// Runs when the other computer has reported the session as received. The id is checked for its
// form again, because object names are built from it.
void RelayService::Carrying::finishSent(const std::string& transfer, const relay::PairedMac& mac, Done done) {
    if (!s.client_ || !relay::TransferPieces::isTransferID(transfer))
        return done();
    // The count comes from the log and not from memory, so it is still known after a restart. If
    // the log has none for this transfer and pair, a stand-by count is used to build the names to
    // delete.
    const auto count = log.pieces(transfer, mac.pairId).value_or(relay::TransferPieces::unknownPieceCount);
    s.offMain([client = s.client_, names = relay::TransferPieces::objectNames(
                                       mac.pairId, transfer, count)] { return client->removeFiles(names).ok(); },
              [done = std::move(done)](bool) { done(); });
}

// ---- Receiving a session (the receiving lane) ----

struct RelayService::Carrying::Receiving {
    std::string transfer;
    std::int64_t pieces = 0;
    std::int64_t size = 0;
    relay::PairedMac mac;
    // A copy of the incoming_ entry, so the later steps can still read the destination and session
    // id after the map entry has been erased.
    Incoming entry;
    // Copied for the same reason: the model's profile list may change while the download runs.
    profiles::ClaudeProfile account;
    relay::SymmetricKey key;
    fs::path package;
    // Null until receive() has created the package file, so downloadFailed() has to test it.
    std::shared_ptr<relay::SessionPackage::PieceWriter> writer;
    // Sum of the bytes each downloaded piece reported. Used for the progress shown, next to the
    // size the sender announced.
    std::uint64_t received = 0;
    Done done;
};

// Starts a download when the other computer says that its pieces are stored. It goes on only for a
// transfer that bring() started with this same pair; an unknown, finished or foreign id is dropped
// without an answer.
void RelayService::Carrying::receive(const std::string& transfer, std::int64_t pieces, std::int64_t size,
                                     const relay::PairedMac& mac, Done done) {
    auto entry = s.incoming_.find(transfer);
    if (!s.client_ || entry == s.incoming_.end() || entry->second.pairID != mac.pairId || !s.model_)
        return done();
    // The account chosen in bring() is looked up again, because it may have been removed or lost
    // its code part since. Without that part there is no folder to unpack the history into.
    const profiles::ClaudeProfile* account = nullptr;
    for (const auto& profile : s.model_->profiles())
        if (profile.id() == entry->second.profile) {
            account = &profile;
            break;
        }
    if (!account || !account->code)
        return done();

    auto receiving = std::make_shared<Receiving>();
    receiving->transfer = transfer;
    receiving->pieces = pieces;
    receiving->size = size;
    receiving->mac = mac;
    receiving->entry = entry->second;
    receiving->account = *account;
    // The id was found in incoming_, so it is one that bring() made here, and no path parts from
    // the other computer can get into the file name.
    receiving->package = s.services_.transfersFolder / ("in-" + transfer + ".tar.gz");
    receiving->done = std::move(done);
    s.offMain([core = s.core_, mac] { return mac.key(*core->keychain); },
              [this, receiving](std::optional<relay::SymmetricKey> key) {
                  if (!key)
                      return receiving->done();
                  receiving->key = std::move(*key);
                  // A count below zero cannot be a package: it fails as a download would. Nor can one
                  // past what any package may unpack to.
                  if (receiving->pieces < 0)
                      return downloadFailed(receiving, relay::RelayError::badResponse().message);
                  // Asking with the greatest possible package size gives the highest unpacking
                  // budget, the upper bound for any package.
                  const auto largest = relay::SessionPackage::Budget::forPackage(~std::uint64_t{0}).bytes;
                  // The bound is divided instead of multiplying the announced count, since that
                  // product could overflow and pass the test. Negative counts are sorted out
                  // above, before the cast: -1 would become the largest unsigned value and give
                  // the wrong message.
                  if (static_cast<std::uint64_t>(receiving->pieces) > largest / relay::SessionPackage::pieceSize)
                      return downloadFailed(receiving, "The package is larger than " +
                                                           fileByteCount(static_cast<std::int64_t>(largest)) + ".");
                  s.offMain(
                      [folder = s.services_.transfersFolder, file = receiving->package] {
                          (void)createDirectories(folder, 0700);
                          std::error_code ec;
                          fs::remove(file, ec); // an earlier run's file for this transfer
                          return relay::SessionPackage::PieceWriter::create(file);
                      },
                      [this, receiving](Result<relay::SessionPackage::PieceWriter>&& writer) {
                          // A package file that can't be created is reported to the other computer
                          // as well, unlike a failed download.
                          if (!writer.ok())
                              return unpackFailed(receiving, writer.error().message);
                          receiving->writer = std::make_shared<relay::SessionPackage::PieceWriter>(std::move(*writer));
                          downloadPiece(receiving, 0);
                      });
              });
}

// Fetches one piece, then calls itself for the next, so pieces are written in index order. With 2
// pieces it downloads 0 and 1, and the call with index 2 goes on to unpacking. A count of zero
// goes there at once.
void RelayService::Carrying::downloadPiece(std::shared_ptr<Receiving> receiving, std::int64_t index) {
    if (index >= receiving->pieces) {
        const auto total = static_cast<std::int64_t>(receiving->received);
        updateTransfer(receiving->transfer, [&](Transfer& t) {
            t.steps.push_back("Received " + fileByteCount(total) + ", unlocked");
            t.current = "Unpacking";
            t.fraction.reset();
        });
        return unpackPackage(std::move(receiving));
    }
    const auto soFar = static_cast<std::int64_t>(receiving->received);
    updateTransfer(receiving->transfer, [&](Transfer& t) {
        t.current = "Receiving " + fileByteCount(soFar) + " of " + fileByteCount(receiving->size);
        // The size is the sender's claim and only feeds this display; the loop ends by the piece
        // count. With 50 of 200 bytes the fraction is 0.25. A size of zero or less shows no
        // fraction, which also avoids dividing by zero.
        if (receiving->size >= 1)
            t.fraction = static_cast<double>(soFar) / static_cast<double>(receiving->size);
        else
            t.fraction.reset();
    });
    s.offMain(
        [client = s.client_, receiving, index, folder = s.services_.transfersFolder]() -> Result<std::uint64_t> {
            // Each piece needs room beside what the disk keeps free.
            std::error_code ec;
            const auto space = fs::space(folder, ec);
            const relay::SessionPackage::Budget budget;
            // Tested again before every piece, because other programs use the disk during a long
            // download. If the free space can't be read, the test is skipped and the write itself
            // has to show a lack of room.
            if (!ec && space.available < relay::SessionPackage::pieceSize + budget.reserve)
                return Error("There isn't enough free space for the package.");
            return relay::TransferPieces::download(*client, receiving->key, receiving->mac.pairId, receiving->transfer,
                                                   static_cast<std::uint64_t>(index), *receiving->writer);
        },
        [this, receiving, index](Result<std::uint64_t>&& bytes) {
            if (!bytes.ok())
                return downloadFailed(receiving, bytes.error().message);
            receiving->received += *bytes;
            downloadPiece(receiving, index + 1);
        });
}

// Ends this attempt but leaves the incoming_ entry in place, so receive() would still accept a
// further "ready" for the same transfer.
void RelayService::Carrying::downloadFailed(std::shared_ptr<Receiving> receiving, const std::string& reason) {
    // Only this computer hears of it; the entry stays, and the other one keeps its pieces.
    updateTransfer(receiving->transfer, [&](Transfer& t) {
        t.error = "Download failed: " + reason;
        t.finished = true;
        t.current.reset();
    });
    s.offMain(
        [writer = receiving->writer, file = receiving->package] {
            // The writer is null when receive() refused the piece count before creating a file.
            // Otherwise it is finished before the file is removed; its result doesn't matter, as
            // the contents are thrown away.
            if (writer)
                (void)writer->finish();
            std::error_code ec;
            fs::remove(file, ec);
            return true;
        },
        [receiving](bool) { receiving->done(); });
}

// Ends the transfer on both computers: it marks the row here, forgets the request and tells the
// sender why. It serves a package file that couldn't be created as well as a package that couldn't
// be unpacked.
void RelayService::Carrying::unpackFailed(std::shared_ptr<Receiving> receiving, const std::string& reason) {
    updateTransfer(receiving->transfer, [&](Transfer& t) {
        t.error = reason;
        t.finished = true;
        t.current.reset();
        t.fraction.reset();
    });
    // With the entry gone, receive() drops any later "ready" for this transfer, so a package that
    // failed is not fetched again.
    s.incoming_.erase(receiving->transfer);
    RelayMessage failed(Kind::failed);
    failed.transfer = receiving->transfer;
    failed.text = "Unpacking failed on " + s.computerName_ + ": " + reason;
    s.send(failed, receiving->mac, [receiving] { receiving->done(); });
}

void RelayService::Carrying::unpackPackage(std::shared_ptr<Receiving> receiving) {
    s.offMain(
        [receiving, scratch = s.services_.transfersFolder] {
            // The inner function gathers every early return into one result, so the package file
            // is removed below whether unpacking worked or not.
            auto unpacked = [&]() -> Result<relay::SessionPackage::Unpacked> {
                // Finishing comes before reading, because the package is opened again by its path
                // and must be complete on disk by then.
                if (auto finished = receiving->writer->finish(); !finished.ok())
                    return finished.error();
                auto opened = relay::SessionPackage::readManifest(receiving->package, scratch);
                if (!opened.ok())
                    return opened.error();
                // The package must hold the session this computer asked for, not another one the
                // sender chose to put in its place.
                if (opened->manifest.cliSessionId != receiving->entry.session) {
                    std::error_code ec;
                    fs::remove_all(opened->folder, ec);
                    return relay::RelayError::refused("The package holds another session than the one asked for.");
                }
                // The destination and the history folder come from this computer's own request and
                // account, not from the package or its sender.
                return relay::SessionPackage::unpack(opened->folder, opened->manifest, receiving->entry.dest,
                                                     receiving->account.code->configDir, receiving->mac.peerName);
            }();
            std::error_code ec;
            fs::remove(receiving->package, ec);
            return unpacked;
        },
        [this, receiving](Result<relay::SessionPackage::Unpacked>&& result) {
            if (!result.ok())
                return unpackFailed(receiving, result.error().message);
            registerSession(receiving, std::move(*result));
        });
}

// Makes an unpacked session usable here and then closes the transfer on both sides. The files are
// already in place, so what remains is showing the session in one of three ways, noting where it
// came from and telling the sender.
void RelayService::Carrying::registerSession(std::shared_ptr<Receiving> receiving,
                                             relay::SessionPackage::Unpacked result) {
    if (!s.model_)
        return receiving->done();
    const std::string note = result.note.empty() ? "ready" : result.note;
    updateTransfer(receiving->transfer, [&](Transfer& t) { t.steps.push_back("Project " + note); });

    const auto& account = receiving->account;
    const std::string name = accountName(account);
    const std::string id = result.manifest.cliSessionId;
    // Looked up on this thread because the worker must not read the model. It decides whether the
    // session is handed to an app that is already open for this account.
    std::optional<profiles::DesktopInstance> runningApp;
    for (const auto& instance : s.model_->instances())
        if (instance.profileID == account.id()) {
            runningApp = instance;
            break;
        }
    std::shared_ptr<const platform::DesktopPlatform> desktop = s.model_->sharedDesktop();
    s.offMain(
        [runningApp, desktop, account, result, now = s.services_.scheduler->now(), name, id]() -> std::string {
            // The ways are tried in order: an app already running for the account, then a sidebar
            // record for an account with a desktop part, then a terminal. The returned text
            // becomes the transfer's last step.
            if (runningApp) {
                if (desktop)
                    (void)sessions::SessionMover::addToRunningApp(*runningApp, id, desktop->opener);
                return "Opened in Claude " + name;
            }
            // addRecord() is called only for an account with a desktop part, and a false result
            // falls through to the terminal, so the session still gets opened somewhere.
            if (account.desktop &&
                sessions::SessionMover::addRecord(id, result.historyPath, result.manifest.title, account, now))
                return "In Claude " + name + "'s sidebar when you open it";
            if (desktop)
                (void)profiles::ProfileManager::openTerminal(account, id, result.projectPath, *desktop);
            return "Opened in Terminal as " + name;
        },
        [this, receiving, result, note](std::string step) {
            updateTransfer(receiving->transfer, [&](Transfer& t) { t.steps.push_back(step); });
            if (s.model_)
                AppModel::recordMovedSession(s.model_->defaults(), result.manifest.cliSessionId,
                                             receiving->mac.peerName);
            updateTransfer(receiving->transfer, [&](Transfer& t) {
                t.finished = true;
                t.current.reset();
            });
            // Sent only after the session is unpacked and registered, because the sender answers
            // it by deleting the stored pieces. It doesn't wait for the send: the rest of the
            // clean-up goes on at once.
            RelayMessage received(Kind::received);
            received.transfer = receiving->transfer;
            s.send(received, receiving->mac);
            if (s.model_) {
                s.model_->notify("\"" + result.manifest.title + "\" is here",
                                 "From " + receiving->mac.peerName + ", " + note + ".");
                s.model_->refreshProfiles(true);
            }
            // The request is fulfilled, so a repeated "ready" for this transfer finds no entry and
            // is dropped by receive() instead of being unpacked a second time.
            s.incoming_.erase(receiving->transfer);
            receiving->done();
        });
}

} // namespace ambervale::app
