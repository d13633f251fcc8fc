#pragma once
// The only code that talks to the relay back end: anonymous sign-in, the device's relay id, and one
// operation per request (devices, invites, pairs, messages, the pairing procedures and the
// transfers bucket). It knows nothing of pairing or sealing; bodies and pieces arrive sealed.
//
// Threads: every operation may be called from any thread, several at once; each request runs on the
// caller's thread. A mutex guards the token, its expiry and the device id, and one sign-in at a time
// is shared by every caller that needs a token meanwhile (single flight). Nothing is retried here.

#include "core/common/Json.h"
#include "core/common/Result.h"
#include "core/common/Time.h"

#include <chrono>
#include <cstdint>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace ambervale::relay {

class RelayKeychain;

class RelayClient {
public:
    using Query = std::vector<std::pair<std::string, std::string>>;

    // The most an answer may hold: a REST or sign-in answer, and a sealed piece (a piece and the
    // seal's overhead). A call whose answer grows past its limit fails with `answerTooLargeCode`.
    static constexpr const char* answerTooLargeCode = "tooLarge";
    static constexpr std::size_t restAnswerLimit = std::size_t{8} << 20;
    static constexpr std::size_t pieceAnswerLimit = (std::size_t{4} << 20) + 4096;
    // Message rows fetched at a time; the rest wait on the relay for the next poll.
    static constexpr int rowsPerFetch = 100;
    // The access token's lifetime as the back end states it is taken within these bounds.
    static constexpr std::chrono::seconds shortestLifetime{120};
    static constexpr std::chrono::seconds longestLifetime{7 * 24 * 3600};

    struct ReceivedMessage {
        std::int64_t id = 0;
        std::string pairID;
        std::string sender;
        std::string body;
        bool operator==(const ReceivedMessage&) const = default;
    };

    // `baseURL` is the back end's base address; every path is resolved against it as an RFC 3986
    // relative reference. The refresh token lives in `keychain` ("refresh-token"); `clock` decides
    // when the access token nears its expiry. Sends nothing.
    RelayClient(std::string baseURL, std::string anonKey, RelayKeychain& keychain, const Clock& clock);
    RelayClient(const RelayClient&) = delete;
    RelayClient& operator=(const RelayClient&) = delete;

    // A valid access token: the cached one while it has more than 60 seconds to live, else the
    // outcome of a sign-in (the one under way, or a new one).
    Result<std::string> token();
    // token(), then the device's relay id; RelayError::badResponse while it is unknown.
    Result<std::string> myDeviceID();
    // The device's relay id as last signed in; none before the first sign-in.
    std::optional<std::string> deviceID() const;

    // One authorised request; the answer's bytes for a 2xx status. 404 is RelayError::notFound, any
    // other status (0 for no HTTP answer) RelayError::http. Transport failures come back with the
    // code RelayError::transportCode; an answer past `limit` bytes fails with `answerTooLargeCode`.
    Result<std::string> call(const std::string& method, const std::string& path, const Query& query,
                             const std::optional<Json>& body, const std::optional<std::string>& prefer = std::nullopt,
                             const std::optional<std::string>& raw = std::nullopt,
                             const std::string& contentType = "application/json", std::size_t limit = restAnswerLimit);
    // The bytes as JSON, a bare top-level value allowed; an empty answer is an empty list.
    static Result<Json> json(std::string_view bytes);
    // POST "rest/v1/rpc/<name>" with the arguments; json() of the answer.
    Result<Json> rpc(const std::string& name, const Json& arguments);

    Result<void> registerDevice(const std::string& name, const std::string& publicKey, const std::string& appVersion);
    // The device rows the back end shows; an answer that is no list of objects gives none.
    Result<std::vector<Json>> peers();
    Result<void> createInvite(const std::string& id, const std::string& name, const std::string& publicKey,
                              TimePoint expires);
    // The invite row; none when the answer has no object first.
    Result<std::optional<Json>> invite(const std::string& id);
    Result<void> setInviteStatus(const std::string& id, const std::string& status);
    Result<void> deleteInvite(const std::string& id);
    // The active pairs. An answer that is no JSON array of objects is RelayError::badResponse, never an
    // empty list: the pair sync forgets every pair a listing lacks.
    Result<std::vector<Json>> pairs();
    Result<void> revokePair(const std::string& pairID);
    Result<void> send(const std::string& pairID, const std::string& recipient, const std::string& body);
    // The rows addressed to this device, oldest first, at most `rowsPerFetch`; each is then deleted by
    // its id, so a row that committed late with a lower id is still handed out next time. A row whose
    // id is no whole number in range is skipped (and stays). Rows too large to read together are read
    // ten, then one at a time; a row too large alone is deleted unread (and this fetch fails).
    Result<std::vector<ReceivedMessage>> receive();
    // The message rows of a "messages" answer, at most `limit`, as `receive` takes them: rows with an
    // id that is a whole number in range and a pair, sender and body that are text; others skipped.
    static Result<std::vector<ReceivedMessage>> rows(std::string_view answer, std::size_t limit);
    Result<void> upload(const std::string& name, const std::string& bytes);
    Result<std::string> download(const std::string& name);
    // Removes the named objects; an empty list sends nothing.
    Result<void> removeFiles(const std::vector<std::string>& names);

private:
    struct Answer {
        long status = 0;
        std::string body;
    };
    Result<Answer> perform(const std::string& method, const std::string& url, const std::vector<std::string>& headers,
                           const std::optional<std::string>& body, std::chrono::seconds timeout, std::size_t limit);
    Result<std::string> resolve(const std::string& path, const Query& query) const;
    Result<std::string> authCall(const std::string& path, const Json& body);
    Result<void> adopt(const std::string& bytes);
    Result<std::string> signIn();
    std::string now() const;

    const std::string baseURL_;
    const std::string anonKey_;
    RelayKeychain& keychain_;
    const Clock& clock_;

    mutable std::mutex mutex_;
    std::optional<std::string> accessToken_;
    TimePoint tokenExpiry_ = TimePoint::min();
    std::optional<std::string> deviceID_;
    std::optional<std::shared_future<Result<std::string>>> signingIn_;
};

} // namespace ambervale::relay
