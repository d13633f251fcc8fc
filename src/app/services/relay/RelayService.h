#pragma once
// The application's side of the relay between computers: the paired computers and their presence,
// the poll loop, pairing by invite and join, the sessions other computers list, and the transfers.
//
// Threads: the service and every field below live on the GUI thread. Everything that waits (relay
// requests, the secret store, git and tar, pieces) runs off it through the Scheduler and hands its
// result back, where the next step reads the fields afresh: the user's operations run between any
// two steps. Continuations are bound to the service, so once it is gone nothing further runs.
//
// The poll loop is a chain: one tick, then `after` 2 s (busy) or 5 s re-arms the next. A tick never
// overlaps another. Received messages are handled in order; the work of a transfer ("bring",
// "received" on the sending side, "ready" on the receiving side) goes to a lane of its side that
// runs one job at a time, in message order, beside the loop, so presence and invites keep going
// while a transfer waits, packs or uploads.
//
// Files: RelayService.cpp (state, loop, presence, reception, the lanes), RelayServicePairing.cpp
// (invites, joins, links, unpairing), RelayServiceTransfers.cpp (the dispatcher's kinds, listing,
// bringing, sending and receiving sessions).

#include "app/model/Scheduler.h"
#include "core/common/Result.h"
#include "core/common/Time.h"
#include "core/profiles/ClaudeProfile.h"
#include "core/relay/PairedMac.h"
#include "core/relay/RelayCrypto.h"
#include "core/relay/RelayMessage.h"
#include "core/relay/RemoteSession.h"

#include <QObject>
#include <QPointer>
#include <QUrl>

#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

namespace ambervale::platform {
class SecretStore;
}
namespace ambervale::relay {
class RelayClient;
class RelayKeychain;
} // namespace ambervale::relay

namespace ambervale::app {

class AppModel;

// One side's pairing state: one of the steps `Steps` declares, which stay reachable through the
// state's own name (InviteState::Waiting), held in `value` and made from any step.
template <typename Steps, typename... Step> struct PairingState : Steps {
    using Value = std::variant<Step...>;

    Value value;

    PairingState() = default;
    template <typename T>
    requires(!std::is_same_v<std::decay_t<T>, PairingState> && std::is_constructible_v<Value, T>) PairingState(T state)
        : value(std::move(state)) {}
    template <typename T> bool is() const { return std::holds_alternative<T>(value); }
    template <typename T> const T* as() const { return std::get_if<T>(&value); }
    friend bool operator==(const PairingState& a, const PairingState& b) { return a.value == b.value; }
};

class RelayService final : public QObject {
    Q_OBJECT

public:
    // The inviting side's pairing state: one of its steps.
    struct InviteSteps {
        struct None {
            bool operator==(const None&) const = default;
        };
        struct Creating {
            bool operator==(const Creating&) const = default;
        };
        // The invite exists; `link` goes to the other computer; it lapses at `expires`.
        struct Waiting {
            std::string link;
            TimePoint expires;
            bool operator==(const Waiting&) const = default;
        };
        // A computer named `claimer` claimed the invite with a valid proof; the user allows or refuses.
        struct AskAllow {
            std::string claimer;
            bool operator==(const AskAllow&) const = default;
        };
        // Allowed; the six digits are shown for the user to type on the other computer.
        struct ShowCode {
            std::string code;
            std::string claimer;
            bool operator==(const ShowCode&) const = default;
        };
        struct Done {
            std::string name; // paired with the computer of this name
            bool operator==(const Done&) const = default;
        };
        struct Failed {
            std::string text; // the sentence shown
            bool operator==(const Failed&) const = default;
        };
    };
    using InviteState =
        PairingState<InviteSteps, InviteSteps::None, InviteSteps::Creating, InviteSteps::Waiting, InviteSteps::AskAllow,
                     InviteSteps::ShowCode, InviteSteps::Done, InviteSteps::Failed>;

    // The joining side's pairing state: one of its steps.
    struct JoinSteps {
        struct None {
            bool operator==(const None&) const = default;
        };
        struct Loading {
            bool operator==(const Loading&) const = default;
        };
        // Waiting for the code shown on `peer`; `error` is the sentence about the last wrong code.
        struct EnterCode {
            std::string peer;
            int triesLeft = 3;
            std::optional<std::string> error;
            bool operator==(const EnterCode&) const = default;
        };
        struct Pairing {
            bool operator==(const Pairing&) const = default;
        };
        struct Done {
            std::string name;
            bool operator==(const Done&) const = default;
        };
        struct Failed {
            std::string text;
            bool operator==(const Failed&) const = default;
        };
    };
    using JoinState = PairingState<JoinSteps, JoinSteps::None, JoinSteps::Loading, JoinSteps::EnterCode,
                                   JoinSteps::Pairing, JoinSteps::Done, JoinSteps::Failed>;

    // One transfer this computer asked for, as the Bring window follows it.
    struct Transfer {
        std::string id; // lower-case UUID
        std::string title;
        std::string peer;
        std::vector<std::string> steps;
        std::optional<std::string> current;
        std::optional<double> fraction;
        std::optional<std::string> error;
        bool finished = false;
        bool operator==(const Transfer&) const = default;
    };

    // A local session that can be listed for, or sent to, a paired computer.
    struct LocalCandidate {
        std::string cliSessionId;
        std::string title;
        std::string cwd;
        std::string history; // "<id>.jsonl" in the account's Claude Code folder
        std::optional<std::string> appRecord;
        std::optional<profiles::ClaudeProfile> profile;
    };

    // What this computer asked another one to send, and where it goes.
    struct Incoming {
        std::string pairID;
        std::string dest;    // the folder the project goes to here
        std::string profile; // the receiving account's id: "(default)" or its name
        std::string session; // the session asked for; the unpacked package must be this one
        bool operator==(const Incoming&) const = default;
    };

    // One message row as fetched: its pair, the sender's relay id and the sealed body.
    struct Row {
        std::string pairID;
        std::string sender;
        std::string body;
    };

    // Where the service keeps its things and how it names this computer. Two services with their
    // own stores, files and folders pair with each other in one process.
    struct Services {
        std::shared_ptr<Scheduler> scheduler;
        // The relay's secrets; none: no client (the relay stays off).
        std::shared_ptr<platform::SecretStore> secrets;
        std::filesystem::path pairedMacsFile;  // "paired-macs.json"
        std::filesystem::path transfersFolder; // "Veltrane-transfers", a private folder in the temporary one
        std::filesystem::path supportFolder;   // the program's support folder (the transfers' replay record)
        std::string computerName;              // see computerName(); empty counts as "This Mac"
        // The back end; a client exists only when the address parses as a URL, the key is present and
        // a secret store is given.
        std::optional<std::string> baseURL;
        std::optional<std::string> anonKey;
        std::string appVersion;                    // announced by the loop; empty when unknown
        std::optional<std::string> pairingPageURL; // "PairingPageURL"; none or empty: the "ambervale" link
        // Sends a signal to a process when a check of its start time holds, holding the process from
        // the check to the signal (see Composition::signalIfSame); none: a carried session that runs
        // here is never stopped.
        std::function<bool(std::int32_t pid, int signal, const std::function<bool(std::uint64_t startTicks)>& isSame)>
            signalIfSame;
    };

    // The fields screens observe; changed() names the one that changed.
    enum class Field {
        paired,
        online,
        remoteSessions,
        remoteInfo,
        remoteTokens,
        invite,
        join,
        transfers,
        lastError,
        allowPeerToBringDefault,
    };
    Q_ENUM(Field)

    using Done = std::function<void()>;

    // Loads the paired computers and builds the client when the back end is configured. Nothing
    // touches the network until start().
    explicit RelayService(Services services, QObject* parent = nullptr);
    ~RelayService() override;

    void setModel(AppModel* model);

    // Observed state.
    const std::vector<relay::PairedMac>& paired() const { return paired_; }
    const std::map<std::string, TimePoint>& online() const { return online_; }
    const std::map<std::string, std::vector<relay::RemoteSession>>& remoteSessions() const { return remoteSessions_; }
    const std::map<std::string, OrderedJson>& remoteInfo() const { return remoteInfo_; }
    const std::map<std::string, std::int64_t>& remoteTokens() const { return remoteTokens_; }
    const InviteState& invite() const { return invite_; }
    const JoinState& join() const { return join_; }
    const std::vector<Transfer>& transfers() const { return transfers_; }
    const std::optional<std::string>& lastError() const { return lastError_; }
    bool allowPeerToBringDefault() const { return allowPeerToBringDefault_; }

    // The windows set the states back to none when they close; the join window's Cancel also drops the
    // join context.
    void setInvite(InviteState value);
    void setJoin(JoinState value);
    void cancelJoin();
    // The invite window's checkbox: whether a computer paired from this side's invite may bring
    // sessions from here without asking. Starts false on every launch.
    void setAllowPeerToBringDefault(bool value);

    bool hasClient() const { return client_ != nullptr; }
    // Whether the poll loop runs.
    bool running() const { return loop_; }
    // This computer's name in relay texts: the name given, else "This Mac".
    const std::string& computerName() const { return computerName_; }

    // The loop. Starts once, when there is a client; never stops.
    void start();
    // The paired computer announced itself less than 90 seconds ago, by this computer's clock.
    bool isOnline(const relay::PairedMac& mac) const;
    // Asks the computer about one of its sessions; the answer fills remoteInfo and remoteTokens.
    void requestInfo(const relay::RemoteSession& session, const relay::PairedMac& mac);
    // The text for the user of a failed invite.
    static std::string friendly(const Error& error);

    // Pairing (RelayServicePairing.cpp).
    void createInvite();
    void cancelInvite();
    void allow(bool answer);
    // Takes an opened pairing link and starts joining: an "ambervale" or "veltrane" link
    // ("<scheme>://pair/<id>#<secret>") or a pairing page's ("<page>#<id>.<secret>"). The id must be 12
    // characters of URL-safe Base64 and the secret 32 bytes; false otherwise, and nothing changes.
    bool handle(const QUrl& url);
    void startJoin(const std::string& id, const std::string& secret);
    void enter(const std::string& code);
    void unpair(const relay::PairedMac& mac);
    void setAllowPeerToBring(const relay::PairedMac& mac, bool allowed);
    // The invite link for the id and the 32-byte secret: the page form when `pageURL` is not empty.
    static std::string link(const std::string& id, std::string_view secret,
                            const std::optional<std::string>& pageURL = std::nullopt);

    // Carrying sessions (RelayServiceTransfers.cpp).
    void refreshRemoteSessions();
    std::vector<LocalCandidate> localCandidates() const;
    std::optional<LocalCandidate> localCandidate(const std::string& cliSessionId) const;
    std::vector<relay::RemoteSession> localSessions() const;
    // What the user asked of a bring besides the session, its computer and the account it joins.
    struct BringRequest {
        bool includeProject = false; // the project folder comes too
        bool includeSecrets = false; // with the files git does not track
        bool stopOriginal = false;   // the session ends on the other computer once it is here
        std::string dest;            // where the project goes on this computer
    };
    // Asks the computer to send the session here; returns the new transfer id at once.
    std::string bring(const relay::RemoteSession& session, const relay::PairedMac& mac, const BringRequest& request,
                      const profiles::ClaudeProfile& profile);

    // Seals the message for the computer and posts it; every failure is swallowed. `done` (optional)
    // runs on the GUI thread once the post ended, well or not.
    void send(const relay::RelayMessage& message, const relay::PairedMac& mac, Done done = {});

signals:
    void changed(ambervale::app::RelayService::Field field);

private:
    // What off-thread work shares with the service and keeps alive while it runs
    // (RelayServiceCore.h).
    struct Core;
    // The lanes of transfer work, one per side.
    enum class Lane { sending, receiving };
    // The carrying state of RelayServiceTransfers.cpp (replay record, piece counts, …).
    struct Carrying;
    struct CarryingDeleter {
        void operator()(Carrying* carrying) const;
    };
    static std::unique_ptr<Carrying, CarryingDeleter> makeCarrying(RelayService& service);

    template <typename T, typename V> void store(T& slot, V&& value, Field field) {
        if (slot == value)
            return;
        slot = std::forward<V>(value);
        emit changed(field);
    }
    void setLastError(std::optional<std::string> value) { store(lastError_, std::move(value), Field::lastError); }
    void setPaired(std::vector<relay::PairedMac> value) { store(paired_, std::move(value), Field::paired); }
    void setOnline(std::map<std::string, TimePoint> value) { store(online_, std::move(value), Field::online); }
    void setTransfers(std::vector<Transfer> value) { store(transfers_, std::move(value), Field::transfers); }
    void setRemoteSessions(std::map<std::string, std::vector<relay::RemoteSession>> value) {
        store(remoteSessions_, std::move(value), Field::remoteSessions);
    }
    void setRemoteInfo(std::map<std::string, OrderedJson> value) {
        store(remoteInfo_, std::move(value), Field::remoteInfo);
    }
    void setRemoteTokens(std::map<std::string, std::int64_t> value) {
        store(remoteTokens_, std::move(value), Field::remoteTokens);
    }
    // Runs `work` off the GUI thread, then `then` with its result on it (while the service lives).
    template <typename Work, typename Then> void offMain(Work work, Then then) {
        services_.scheduler->offThread(this, std::move(work), std::move(then));
    }

    // The loop (RelayService.cpp).
    void runTick();
    void tick(Done done);
    bool busy() const;
    // Announces this computer with the program's version (the loop) or another one (pairing: empty).
    void announce(std::function<void(Result<void>)> done);
    void announceAs(const std::string& appVersion, std::function<void(Result<void>)> done);
    void afterKeychain(Done done);
    void afterPresence(Done done);
    void afterInvite(Done done);
    void receiveMessages(Done done);
    void syncPairs(Done done);
    void syncPeers(Done done);
    // The paired computer of a row: this pair id and this relay id as its peer.
    std::optional<relay::PairedMac> pairedMac(const std::string& pairID, const std::string& peerID) const;
    // Opens one fetched row and acts on it: quick kinds at once, transfer work on its lane; `done`
    // runs once the row no longer holds the loop.
    void handle(Row row, Done done);
    void handleNext(std::shared_ptr<std::deque<Row>> rows, Done done);
    // Queues a job on the lane of one side; the lane runs its jobs one at a time, in order. A job gets
    // the pair as it is when the job starts (none: unpaired meanwhile, and the job is dropped) and
    // calls its `Done` once, when it has ended.
    using LaneJob = std::function<void(const relay::PairedMac&, Done)>;
    void runOnLane(Lane lane, const relay::PairedMac& mac, LaneJob job);
    // A change of the paired computers' file and keychain items: run off the GUI thread, one at a time
    // and in call order (a switch flipped twice ends as flipped last), under the core's lock; the list
    // it returns is assigned to `paired`, then `then` runs.
    using PairedChange = std::function<std::vector<relay::PairedMac>(Core&)>;
    void changePaired(PairedChange change, Done then = {});

    // Pairing (RelayServicePairing.cpp).
    void checkInvite(Done done);
    void clearInvite();
    void claim(const std::string& id, const std::string& secret, const std::string& inviter,
               const std::string& inviterKey, const std::string& inviterName);
    void complete(int attempt);

    // The dispatcher's kinds and the transfer work (RelayServiceTransfers.cpp). Each calls `done`
    // exactly once, on the GUI thread, when it has ended. dispatch() gets every kind but those of the
    // lanes: "bring" and "received" go to sendSession() and finishSent() on the sending lane, "ready"
    // to receive() on the receiving lane.
    void dispatch(const relay::RelayMessage& message, const relay::PairedMac& mac, Done done);
    void sendSession(const relay::RelayMessage& message, const relay::PairedMac& mac, Done done);
    void finishSent(const std::string& transfer, const relay::PairedMac& mac, Done done);
    void receive(const std::string& transfer, std::int64_t pieces, std::int64_t size, const relay::PairedMac& mac,
                 Done done);

    Services services_;
    std::shared_ptr<Core> core_;
    std::string computerName_;

    // Observed.
    std::vector<relay::PairedMac> paired_;
    std::map<std::string, TimePoint> online_;
    std::map<std::string, std::vector<relay::RemoteSession>> remoteSessions_;
    std::map<std::string, OrderedJson> remoteInfo_;
    std::map<std::string, std::int64_t> remoteTokens_;
    InviteState invite_;
    JoinState join_;
    std::vector<Transfer> transfers_;
    std::optional<std::string> lastError_;
    bool allowPeerToBringDefault_ = false;

    // Not observed.
    QPointer<AppModel> model_;
    std::shared_ptr<relay::RelayClient> client_; // none when the relay is not configured; never replaced
    bool loop_ = false;                          // the poll loop was started
    std::optional<std::string> inviteSecret_;    // the open invite's 32 bytes
    std::optional<std::string> inviteID_;
    std::optional<relay::SymmetricKey> inviteKey_;
    struct Claimer {
        std::string id;
        std::string name;
    };
    std::optional<Claimer> inviteClaimer_;
    struct JoinContext {
        std::string id;
        std::string inviter;
        std::string name;
        relay::SymmetricKey key;
        std::string code;
    };
    std::optional<JoinContext> joinCtx_;
    TimePoint lastPresence_{}; // the distant past
    bool keychainOK_ = false;
    std::map<std::string, Incoming> incoming_;

    // A queue of jobs that run one at a time: each side's transfer lane, and the changes of the paired
    // computers' file.
    struct LaneState {
        std::deque<std::function<void(Done)>> jobs;
        bool running = false;
        std::map<std::string, int> waitingPerPair; // jobs queued and not yet started, by pair id
    };
    // Jobs one paired computer may have waiting on a lane.
    static constexpr int laneJobsPerPair = 16;
    // Runs `task` on the GUI thread from the event loop, after what runs now has returned.
    void soon(std::function<void()> task);
    void runQueue(LaneState& state);
    LaneState sendingLane_;
    LaneState receivingLane_;
    LaneState pairedChanges_;
    std::unique_ptr<Carrying, CarryingDeleter> carrying_;
};

} // namespace ambervale::app
