// Pairing by invite and join: the inviting side makes an invite row and a link, checks the claim's
// proof and asks its user; the joining side claims with the link's secret and compares the code its
// user types with its own. Neither side stores anything before the relay reports the completed pair.

#include "app/model/AppModel.h"
#include "app/services/relay/RelayService.h"
#include "app/services/relay/RelayServiceCore.h"
#include "core/common/Base64.h"
#include "core/relay/PairedMacsStore.h"
#include "core/relay/RelayError.h"

#include <algorithm>

namespace ambervale::app {

namespace {

// The two sides meet through one invite row on the relay, and the step held in invite_ or join_
// decides what runs next. On the inviting side createInvite() leads to Waiting, checkInvite(), run
// from the poll loop, turns a claim into AskAllow, allow() moves on to ShowCode, and a later
// checkInvite() stores the pair. On the joining side handle() leads through startJoin() and
// claim() to EnterCode, and enter() starts complete(), which asks until the relay names a pair id.
// Each side derives the pair key itself, and the code shown and typed comes from that key.
constexpr Seconds inviteLifetime{900.0};
constexpr Seconds completionPause{2.0};
constexpr int completionAttempts = 60;
constexpr int codeTries = 3;
// Nine bytes are 72 bits, which fill exactly 12 characters with no "=" padding. A count that three
// does not divide would add padding and change the length, and handle() would then refuse the
// links made here.
constexpr std::size_t inviteIDBytes = 9; // 12 characters of Base64
constexpr std::size_t inviteIDLength = 12;
constexpr std::size_t secretBytes = 32;
// A pair id names a keychain item and prefixes storage paths; longer ones are no id of ours.
constexpr std::size_t pairIDLimit = 128;

constexpr const char* linkHost = "pair";
constexpr const char* anotherMac = "Another Mac";

// True for an empty text, so callers check the length themselves. The ranges are spelled out to
// keep the test independent of the locale; "=" and bytes outside ASCII fail it.
bool isURLSafe(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    });
}

// A pair id from the relay: it names a keychain item and the pair's storage paths, so nothing but
// URL-safe characters.
bool isPairID(std::string_view text) {
    // "/" and "." are outside the accepted characters, so an id can neither add a path segment nor
    // step up a folder.
    return !text.empty() && text.size() <= pairIDLimit && isURLSafe(text);
}

// URL-safe Base64 with or without its padding; "+" and "/" are no part of it.
std::optional<std::string> decodeURLSafe(std::string text) {
    // link() strips the padding, so it is put back before decoding: a 32-byte secret arrives as 43
    // characters and gets one "=" to make 44. Text that is already a multiple of four long stays
    // as it is.
    while (text.size() % 4 != 0)
        text += '=';
    return base64Decode(text, Base64Alphabet::url);
}

// The path components as the link reads them: "/" first for an absolute path, then every non-empty
// segment.
std::vector<std::string> pathComponents(const QString& path) {
    // "/abc" gives {"/", "abc"}, so the first real segment of an absolute path is at index 1,
    // where handle() looks for the id. Doubled slashes add no empty parts.
    std::vector<std::string> parts;
    if (path.startsWith('/'))
        parts.emplace_back("/");
    for (const QString& part : path.split('/', Qt::SkipEmptyParts))
        parts.push_back(part.toStdString());
    return parts;
}

} // namespace

// Builds what handle() takes apart again, so the two have to change together. The secret sits
// after the "#" because a browser keeps the fragment to itself: opening the pairing page does not
// send the secret to the page's server.
std::string RelayService::link(const std::string& id, std::string_view secret,
                               const std::optional<std::string>& pageURL) {
    std::string encoded = base64Encode(secret, Base64Alphabet::url);
    encoded.erase(std::remove(encoded.begin(), encoded.end(), '='), encoded.end());
    // Here the "#" is followed by both values, so a dot parts them; it cannot occur in URL-safe
    // Base64, which makes the first dot the border.
    if (pageURL && !pageURL->empty())
        return *pageURL + "#" + id + "." + encoded;
    return "ambervale://pair/" + id + "#" + encoded;
}

// Runs as a chain of announcing, drawing the random values, writing the row and only then filling
// the invite fields. A failure at any link of it ends in Failed with a sentence for the user.
void RelayService::createInvite() {
    if (!client_)
        return setInvite(InviteState::Failed{relay::RelayError::notConfigured().message});
    setInvite(InviteState::Creating{});
    // The poll loop is what runs checkInvite(); without it a claim would go unnoticed. Calling
    // this again while the loop runs changes nothing.
    start();
    announceAs("", [this](Result<void> announced) {
        if (!announced.ok())
            return setInvite(InviteState::Failed{friendly(announced.error())});
        // The id is given to the relay while the secret goes only into the link, so each comes
        // from its own random draw. An id cut from the secret would reveal nine of its bytes.
        auto idBytes = relay::RelayCrypto::newSecret();
        auto secretBytes = relay::RelayCrypto::newSecret();
        if (!idBytes || !secretBytes)
            return setInvite(InviteState::Failed{(idBytes ? secretBytes : idBytes).error().message});
        std::string id = base64Encode(idBytes->substr(0, inviteIDBytes), Base64Alphabet::url);
        std::string secret = std::move(*secretBytes);
        TimePoint expires =
            services_.scheduler->now() + std::chrono::duration_cast<TimePoint::duration>(inviteLifetime);
        // The job holds its own reference to the core, which keeps the keychain and the client
        // alive even if the service goes away during the request. The secret is deliberately not
        // among what the job sends: the row gets the id, the name, the public key and the expiry.
        offMain(
            [core = core_, id, name = computerName_, expires]() -> Result<void> {
                auto publicKey = relay::RelayCrypto::identityPublicKey(*core->keychain);
                if (!publicKey.ok())
                    return publicKey.error();
                return core->client->createInvite(id, name, *publicKey, expires);
            },
            [this, id, secret, expires](Result<void> created) {
                if (!created.ok())
                    return setInvite(InviteState::Failed{friendly(created.error())});
                // Set only once the row exists, so checkInvite() does not ask the relay for this
                // invite before it is there.
                inviteID_ = id;
                inviteSecret_ = secret;
                setInvite(InviteState::Waiting{link(id, secret, services_.pairingPageURL), expires});
            });
    });
}

// One poll step with two jobs, chosen by the step in invite_: in Waiting it looks for a claim, in
// ShowCode for the completed pair. In the other steps, such as AskAllow while the user decides, it
// reads the row and does nothing. Every path calls `done` once, since the poll loop goes on only
// after that.
void RelayService::checkInvite(Done done) {
    if (!client_ || !inviteID_ || !inviteSecret_)
        return done();
    // The user can cancel while the read is under way, and clearInvite() then empties the fields.
    // That is why the continuation tests them again before using their values.
    offMain([client = client_, id = *inviteID_] { return client->invite(id); },
            [this, done = std::move(done)](Result<std::optional<Json>> read) mutable {
                // A failed read, or no such row: tried again next tick, the expiry not looked at.
                if (!read.ok() || !*read || !inviteID_ || !inviteSecret_)
                    return done();
                const Json& row = **read;
                auto status = stringMember(row, "status");
                if (const auto* waiting = invite_.as<InviteState::Waiting>()) {
                    // Judged by this computer's clock and before the claim is looked at. With an
                    // expiry of 12:15:00, a claim made at 12:14:59 but first read at 12:15:01
                    // counts as expired.
                    if (waiting->expires < services_.scheduler->now()) {
                        setInvite(InviteState::Failed{"The invite expired. Make a new one."});
                        return done();
                    }
                    auto claimerKey = stringMember(row, "claimer_key");
                    auto proof = stringMember(row, "proof");
                    auto claimer = stringMember(row, "claimer");
                    // A claim with a part missing is treated like no claim yet: the invite keeps
                    // waiting, at the longest until it expires.
                    if (status != "claimed" || !claimerKey || !proof || !claimer)
                        return done();
                    // The proof binds the claimer's public key to the link's secret, so knowing
                    // the invite's id alone is not enough, and a key exchanged on the way fails as
                    // well.
                    if (!relay::RelayCrypto::checkProof(*proof, *inviteSecret_, *claimerKey)) {
                        // The invite fails here whether or not the relay took the new status.
                        // `done` waits for the write, so no further tick can check the same claim
                        // in the meantime.
                        offMain([client = client_, id = *inviteID_] { return client->setInviteStatus(id, "burned"); },
                                [this, done = std::move(done)](Result<void>) mutable {
                                    setInvite(InviteState::Failed{"A Mac without the link tried to use this invite, "
                                                                  "so it was cancelled. Make a new one."});
                                    done();
                                });
                        return;
                    }
                    std::string name = stringMember(row, "claimer_name").value_or(anotherMac);
                    // Off the GUI thread because the private key is read from the keychain.
                    // claim() does the mirror image: each side combines its own private key, the
                    // other's public key and the shared secret, and so reaches the same pair key.
                    offMain(
                        [core = core_, theirs = *claimerKey,
                         secret = *inviteSecret_]() -> std::optional<relay::SymmetricKey> {
                            auto mine = relay::RelayCrypto::identityKey(*core->keychain);
                            if (!mine.ok())
                                return std::nullopt;
                            auto key = relay::RelayCrypto::pairKey(*mine, theirs, secret);
                            if (!key.ok())
                                return std::nullopt;
                            return std::move(*key);
                        },
                        [this, id = *claimer, name,
                         done = std::move(done)](std::optional<relay::SymmetricKey> key) mutable {
                            // A key that could not be made leaves the claim to be refused at allow().
                            inviteKey_ = std::move(key);
                            inviteClaimer_ = Claimer{id, name};
                            // The step changes after the key and the claimer are stored, because
                            // the user can answer as soon as AskAllow shows and allow() reads
                            // both.
                            setInvite(InviteState::AskAllow{name});
                            // A QPointer, so it is null both when no model was set and after the
                            // model was destroyed.
                            if (model_)
                                model_->activateApplication();
                            done();
                        });
                    return;
                }
                // The pair is taken up only while the code is shown, that is after the user
                // allowed the claim; a "paired" status in any other step is ignored.
                const auto* showing = invite_.as<InviteState::ShowCode>();
                auto pairID = stringMember(row, "pair_id");
                if (!showing || status != "paired" || !pairID || !inviteClaimer_ || !inviteKey_)
                    return done(); // a "burned" status is not noticed while the code is shown
                if (!isPairID(*pairID)) {
                    clearInvite();
                    setInvite(InviteState::Failed{relay::RelayError::badResponse().message});
                    return done();
                }
                // `showing` points into invite_, whose value the next setInvite() replaces, so the
                // name is copied before the asynchronous steps begin.
                std::string claimerName = showing->claimer;
                // The checkbox is read at this moment, so a change made while the code was on
                // screen still counts.
                relay::PairedMac mac{.pairId = *pairID,
                                     .peerId = inviteClaimer_->id,
                                     .peerName = inviteClaimer_->name,
                                     .allowPeerToBring = allowPeerToBringDefault_,
                                     .pairedAt = services_.scheduler->now()};
                std::string id = *inviteID_;
                relay::SymmetricKey key = *inviteKey_;
                changePaired(
                    [mac, key](Core& core) {
                        // The list is read back from the file after the addition, and
                        // changePaired() assigns it to paired_, so screens show what was stored.
                        relay::PairedMacsStore::add(core.pairedMacsFile, *core.keychain, mac, key);
                        return relay::PairedMacsStore::load(core.pairedMacsFile);
                    },
                    [this, id, claimerName, done = std::move(done)]() mutable {
                        // The row goes only after the pair is stored, and a failed deletion is
                        // ignored because the pairing no longer depends on it. The invite fields
                        // stay until then, with the loop held by `done`.
                        offMain([client = client_, id] { return client->deleteInvite(id).ok(); },
                                [this, claimerName, done = std::move(done)](bool) mutable {
                                    clearInvite();
                                    setInvite(InviteState::Done{claimerName});
                                    done();
                                });
                    });
            });
}

// Agreeing needs the pair key and the claimer from checkInvite(). When either is missing, a yes
// takes the same way as a no and the invite is burned.
void RelayService::allow(bool answer) {
    if (!client_ || !inviteID_)
        return;
    std::string id = *inviteID_;
    if (answer && inviteKey_ && inviteClaimer_) {
        offMain([client = client_, id] { return client->setInviteStatus(id, "allowed"); },
                [this](Result<void>) {
                    // The code is shown whether or not the write went through.
                    if (!inviteKey_ || !inviteClaimer_)
                        return;
                    // The code is computed here from the pair key and is not sent to the relay by
                    // either side. The user carries it over by eye, which lets the joining side
                    // compare it with the one from its own key.
                    auto code = relay::RelayCrypto::pairingCode(*inviteKey_);
                    if (!code.ok())
                        return setInvite(InviteState::Failed{code.error().message});
                    setInvite(InviteState::ShowCode{*code, inviteClaimer_->name});
                });
        return;
    }
    // The fields are dropped even when the write fails, so the refused claim cannot be taken up
    // again on this computer.
    offMain([client = client_, id] { return client->setInviteStatus(id, "burned"); },
            [this](Result<void>) {
                setInvite(InviteState::Failed{"Not allowed. Nothing was saved."});
                clearInvite();
            });
}

// Ends the invite here at once, without waiting for the relay. The id is copied into the job
// first, because clearInvite() empties the field right after.
void RelayService::cancelInvite() {
    if (inviteID_ && client_)
        offMain([client = client_, id = *inviteID_] { return client->setInviteStatus(id, "burned"); },
                [](Result<void>) {});
    clearInvite();
    setInvite(InviteState::None{});
}

// Without an id checkInvite() and allow() return at once, and continuations under way find the
// fields empty and stop. invite_ is left alone: each caller sets the step the user should see.
void RelayService::clearInvite() {
    inviteID_.reset();
    inviteSecret_.reset();
    inviteKey_.reset();
    inviteClaimer_.reset();
}

bool RelayService::handle(const QUrl& url) {
    std::string id;
    std::string secretText;
    QString scheme = url.scheme();
    if ((scheme == "ambervale" || scheme == "veltrane") && url.host() == linkHost) {
        auto parts = pathComponents(url.path());
        if (parts.size() < 2 || !url.hasFragment())
            return false;
        id = parts[1];
        // Fully decoded, so a link whose characters were percent-escaped on its way still gives
        // the same secret.
        secretText = url.fragment(QUrl::FullyDecoded).toStdString();
    } else {
        // The pairing page's form: "<page>#<id>.<secret>".
        std::string fragment = url.fragment(QUrl::FullyDecoded).toStdString();
        // The first dot is the border, as link() writes it: 12 characters of id before it and 43
        // of secret after it.
        auto dot = fragment.find('.');
        if (!url.hasFragment() || dot == std::string::npos)
            return false;
        id = fragment.substr(0, dot);
        secretText = fragment.substr(dot + 1);
    }
    // An invite id is always 12 URL-safe characters and a secret 32 bytes; anything else is no
    // link of ours and must not reach the relay.
    if (id.size() != inviteIDLength || !isURLSafe(id))
        return false;
    auto secret = decodeURLSafe(secretText);
    if (!secret || secret->size() != secretBytes)
        return false;
    // True says only that the link had the right form. Whatever goes wrong from here on shows in
    // join_.
    startJoin(id, *secret);
    return true;
}

// Only reads the invite; nothing on the relay is claimed until claim() runs with the inviter's
// key. The secret is passed along in the continuations and is not part of the request.
void RelayService::startJoin(const std::string& id, const std::string& secret) {
    if (!client_)
        return setJoin(JoinState::Failed{relay::RelayError::notConfigured().message});
    setJoin(JoinState::Loading{});
    start();
    announceAs("", [this, id, secret](Result<void> announced) {
        if (!announced.ok())
            return setJoin(JoinState::Failed{announced.error().message});
        offMain(
            [client = client_, id] {
                return client->rpc("get_invite", Json{{"invite_id", id}});
            },
            [this, id, secret](Result<Json> answer) {
                if (!answer.ok())
                    return setJoin(JoinState::Failed{answer.error().message});
                const Json& rows = *answer;
                // The relay answers with a list of rows, and an empty one means it has no such
                // invite to give, which the user sees as expired. The order of the tests matters:
                // front() may be called only on a list that is not empty.
                if (!rows.is_array() || rows.empty() || !rows.front().is_object())
                    return setJoin(JoinState::Failed{relay::RelayError::expired().message});
                auto inviter = stringMember(rows.front(), "inviter");
                auto inviterKey = stringMember(rows.front(), "inviter_key");
                auto inviterName = stringMember(rows.front(), "inviter_name");
                // The key goes into the pair key, the id and the name into the stored pair. The
                // name has no fallback here, unlike the claimer's in checkInvite().
                if (!inviter || !inviterKey || !inviterName)
                    return setJoin(JoinState::Failed{relay::RelayError::expired().message});
                claim(id, secret, *inviter, *inviterKey, *inviterName);
            });
    });
}

// Does the keychain reads, the request and the key derivation in one job off the GUI thread, and
// returns either a sentence or the finished key and code. Any step that fails ends the job with
// its own message, so nothing half made reaches the fields.
void RelayService::claim(const std::string& id, const std::string& secret, const std::string& inviter,
                         const std::string& inviterKey, const std::string& inviterName) {
    // What the claim came to: a failure's sentence, or the pair key with its code.
    struct Claimed {
        relay::SymmetricKey key;
        std::string code;
    };
    using Outcome = std::variant<std::string, Claimed>;
    offMain(
        [core = core_, id, secret, inviterKey, name = computerName_]() -> Outcome {
            auto mine = relay::RelayCrypto::identityKey(*core->keychain);
            if (!mine.ok())
                return mine.error().message;
            auto publicKey = relay::RelayCrypto::publicKeyString(*mine);
            if (!publicKey.ok())
                return publicKey.error().message;
            // The relay gets this proof in place of the secret; the inviting side, which knows the
            // secret, checks it against the public key sent beside it.
            auto proof = relay::RelayCrypto::proof(secret, *publicKey);
            if (!proof.ok())
                return proof.error().message;
            auto answer = core->client->rpc(
                "claim_invite", Json{{"invite_id", id}, {"key", *publicKey}, {"name", name}, {"proof", *proof}});
            if (!answer.ok())
                return answer.error().message;
            // Only a plain JSON true counts as claimed; false, null or any other answer is
            // reported as an expired invite.
            if (*answer != Json(true))
                return relay::RelayError::expired().message;
            auto key = relay::RelayCrypto::pairKey(*mine, inviterKey, secret);
            if (!key.ok())
                return key.error().message;
            // Had the two computers been given different public keys for each other, their pair
            // keys would differ and the codes with them, which the user's typing brings to light.
            auto code = relay::RelayCrypto::pairingCode(*key);
            if (!code.ok())
                return code.error().message;
            return Claimed{std::move(*key), std::move(*code)};
        },
        [this, id, inviter, inviterName](Outcome outcome) {
            if (auto* failure = std::get_if<std::string>(&outcome))
                return setJoin(JoinState::Failed{*failure});
            auto& claimed = std::get<Claimed>(outcome);
            // Filled before the step changes, since enter() does nothing without it.
            joinCtx_ = JoinContext{id, inviter, inviterName, std::move(claimed.key), std::move(claimed.code)};
            setJoin(JoinState::EnterCode{inviterName, codeTries, std::nullopt});
        });
}

// The code is compared here, against the one computed in claim(); the relay learns nothing of the
// attempts until the last one fails.
void RelayService::enter(const std::string& code) {
    const auto* asking = join_.as<JoinState::EnterCode>();
    if (!client_ || !joinCtx_ || !asking)
        return;
    if (code == joinCtx_->code) {
        setJoin(JoinState::Pairing{});
        return complete(0);
    }
    // Copied because `asking` points into join_, and the setJoin() calls below replace what it
    // points to.
    std::string peer = asking->peer;
    // Starting from 3, the first wrong code leaves 2 and the second leaves 1. At the third,
    // triesLeft is 1, so the test fails and the invite is burned.
    if (asking->triesLeft > 1)
        return setJoin(JoinState::EnterCode{peer, asking->triesLeft - 1, "That's not the code on " + peer + "."});
    offMain(
        [client = client_, id = joinCtx_->id] {
            // Its outcome changes nothing here.
            return client->rpc("burn_invite", Json{{"invite_id", id}}).ok();
        },
        [](bool) {});
    setJoin(JoinState::Failed{"Wrong code three times, so the invite stopped working. Nothing was saved. Make a new "
                              "invite on " +
                              peer + "."});
    // With the context gone, a further enter() has nothing to compare with, and the invite cannot
    // be completed from here.
    joinCtx_.reset();
}

// Asks the relay once and, without a pair id, arranges the next call itself. `attempt` counts from
// 0. The context is tested at the start, after the answer and after the pause, because the user
// can cancel during either wait.
void RelayService::complete(int attempt) {
    // The join window's Cancel drops the context; the completion then ends.
    if (!joinCtx_)
        return;
    offMain(
        [client = client_, id = joinCtx_->id] {
            return client->rpc("complete_pairing", Json{{"invite_id", id}});
        },
        [this, attempt](Result<Json> answer) {
            if (!joinCtx_)
                return;
            if (answer.ok() && answer->is_string()) {
                std::string pairID = answer->get<std::string>();
                if (!isPairID(pairID))
                    return setJoin(JoinState::Failed{relay::RelayError::badResponse().message});
                // The peer's id and name come from the invite read in startJoin(). Bringing
                // without asking starts switched off on this side, as the invite window's checkbox
                // covers only pairs made from this side's own invites.
                relay::PairedMac mac{.pairId = pairID,
                                     .peerId = joinCtx_->inviter,
                                     .peerName = joinCtx_->name,
                                     .allowPeerToBring = false,
                                     .pairedAt = services_.scheduler->now()};
                // The key and the name are copied, since the context can be reset while this
                // change waits for its turn.
                changePaired(
                    [mac, key = joinCtx_->key](Core& core) {
                        relay::PairedMacsStore::add(core.pairedMacsFile, *core.keychain, mac, key);
                        return relay::PairedMacsStore::load(core.pairedMacsFile);
                    },
                    [this, name = joinCtx_->name] {
                        setJoin(JoinState::Done{name});
                        joinCtx_.reset();
                        // The next tick announces this computer and brings the pairs in line at once.
                        lastPresence_ = TimePoint{};
                    });
                return;
            }
            // Not allowed there yet (or no answer): ask again in 2 seconds, 60 times in all.
            services_.scheduler->after(completionPause, this, [this, attempt] {
                if (!joinCtx_)
                    return;
                // The request with attempt 59 is the sixtieth; after its pause 59 + 1 reaches 60
                // and the join fails. The pauses alone make that two minutes, the time the other
                // user has to click Allow.
                if (attempt + 1 >= completionAttempts)
                    return setJoin(JoinState::Failed{joinCtx_->name + " didn't finish the pairing. Click Allow "
                                                                      "there, then try again with a new invite."});
                complete(attempt + 1);
            });
        });
}

// The relay is told, but the removal here neither waits for its answer nor depends on it, so
// unpairing also works without a connection.
void RelayService::unpair(const relay::PairedMac& mac) {
    // A copy: the caller's reference may be an element of `paired`, which changes below.
    const std::string pairID = mac.pairId;
    if (client_)
        offMain([client = client_, id = pairID] { return client->revokePair(id); }, [](Result<void>) {});
    changePaired([id = pairID](Core& core) {
        relay::PairedMacsStore::remove(core.pairedMacsFile, *core.keychain, id);
        return relay::PairedMacsStore::load(core.pairedMacsFile);
    });
    // Changed through a copy and the setter, so that observers are told once, and only when the
    // computer had sessions listed.
    auto sessions = remoteSessions_;
    sessions.erase(pairID);
    setRemoteSessions(std::move(sessions));
}

// Updates the shown list first and the file after it. An id that is not in the list changes
// nothing in either.
void RelayService::setAllowPeerToBring(const relay::PairedMac& mac, bool allowed) {
    // A copy: the caller's reference may be an element of `paired`, which changes below.
    const std::string pairID = mac.pairId;
    // Shown at once; the file follows off the GUI thread.
    auto shown = paired_;
    if (auto it = std::find_if(shown.begin(), shown.end(), [&](const auto& m) { return m.pairId == pairID; });
        it != shown.end())
        it->allowPeerToBring = allowed;
    setPaired(std::move(shown));
    changePaired([id = pairID, allowed](Core& core) {
        // The file is read afresh instead of writing the list shown above: changes queued earlier
        // may have added or removed a computer by now, and saving the older list would undo them.
        auto macs = relay::PairedMacsStore::load(core.pairedMacsFile);
        if (auto it = std::find_if(macs.begin(), macs.end(), [&](const auto& m) { return m.pairId == id; });
            it != macs.end())
            it->allowPeerToBring = allowed;
        relay::PairedMacsStore::save(core.pairedMacsFile, macs);
        return macs;
    });
}

} // namespace ambervale::app
