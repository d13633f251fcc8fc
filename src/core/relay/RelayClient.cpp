/*
 * Talks to the relay's HTTP back end through libcurl: sign-in, table rows, remote functions and
 * stored files. Each table, function and file request goes through call(), which forms the
 * address, gets a bearer token, runs one transfer in perform() and turns the status into a body or
 * an error. token() hands out the cached access token or lets one caller run signIn() while the
 * others wait on its shared future. The token, its expiry, the device id and the running sign-in
 * are shared between threads under mutex_, which is never held during a network call. Answers are
 * size-limited while they arrive and their shape is checked before use.
 */
#include "core/relay/RelayClient.h"

#include "core/relay/RelayError.h"
#include "core/relay/RelayKeychain.h"

#include <curl/curl.h>

#include <algorithm>
#include <cmath>
#include <memory>

namespace ambervale::relay {
namespace {

// Both limits cover a whole transfer from connecting to the last byte, not just the wait for the
// first answer.
constexpr auto authTimeout = std::chrono::seconds(60);
constexpr auto callTimeout = std::chrono::seconds(120);
// A token with this long or less to live counts as expired.
constexpr auto expiryMargin = std::chrono::seconds(60);
// Seconds, taken when a sign-in answer gives no lifetime or one that is not finite.
constexpr int defaultExpiresIn = 3600;

// libcurl's global set-up must come before the first handle and must not run twice at once, so
// clients constructed on several threads share this one call.
void initCurl() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct EasyFree {
    void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct UrlFree {
    void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
struct ListFree {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

// The answer's bytes, up to a limit: past it the transfer stops (libcurl then fails the call).
struct Collected {
    // Points at the Answer inside perform(), so it is valid only while that call runs.
    std::string* body;
    std::size_t limit;
    bool tooLarge = false;
};

// libcurl's write callback, run once for each chunk. Returning anything but the chunk's size makes
// libcurl abort the transfer.
std::size_t collect(char* data, std::size_t size, std::size_t count, void* out) {
    auto* collected = static_cast<Collected*>(out);
    const std::size_t n = size * count;
    // The space left is computed without going below zero, which would wrap round to a huge
    // unsigned number. With a limit of 100 and 90 bytes held, 10 remain, so a chunk of 20 is
    // refused whole and nothing of it is kept.
    if (n > collected->limit - std::min(collected->limit, collected->body->size())) {
        collected->tooLarge = true;
        return 0;
    }
    collected->body->append(data, n);
    return n;
}

Error tooLarge(std::size_t limit) {
    // The shift turns bytes into whole MiB, rounded down: 67108864 >> 20 is 64.
    return Error("The relay sent an answer larger than " + std::to_string(limit >> 20) + " MiB, so it wasn't read.",
                 RelayClient::answerTooLargeCode);
}

// The first 300 bytes of an answer as text, an invalid or cut sequence shown as U+FFFD.
std::string errorText(const std::string& body) {
    std::string_view head = std::string_view(body).substr(0, 300);
    std::string out;
    std::size_t i = 0;
    while (i < head.size()) {
        unsigned char c = static_cast<unsigned char>(head[i]);
        // The lead byte's high bits give the sequence length: 0xC3 >> 5 is 6, so two bytes; 0xE2
        // >> 4 is 14, so three. A stray continuation byte or 0xF8 and above gives 0, which is
        // invalid.
        std::size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        // The cut at 300 bytes can split a character; its length then runs past the end and it is
        // shown as one replacement mark.
        bool valid = len > 0 && i + len <= head.size();
        for (std::size_t k = 1; valid && k < len; ++k)
            valid = (static_cast<unsigned char>(head[i + k]) & 0xC0) == 0x80;
        if (valid && len > 1) {
            // Overlong forms, surrogates and values past U+10FFFF are no UTF-8 either.
            unsigned cp = c & (0x7F >> len);
            // Each continuation byte adds six bits. For C3 A9 the lead leaves 3, and 3 << 6 | 0x29
            // gives 0xE9.
            for (std::size_t k = 1; k < len; ++k)
                cp = cp << 6 | (static_cast<unsigned char>(head[i + k]) & 0x3F);
            // The smallest code point that needs each length, indexed by the length. C0 80 decodes
            // to 0, below the 0x80 that two bytes require, so it is refused as overlong.
            static constexpr unsigned minimum[] = {0, 0, 0x80, 0x800, 0x10000};
            valid = cp >= minimum[len] && cp <= 0x10FFFF && (cp < 0xD800 || cp > 0xDFFF);
        }
        if (valid) {
            out.append(head.substr(i, len));
            i += len;
        } else {
            out += "\xEF\xBF\xBD";
            ++i;
            // A cut or broken sequence counts once: skip its continuation bytes.
            while (i < head.size() && (static_cast<unsigned char>(head[i]) & 0xC0) == 0x80)
                ++i;
        }
    }
    return out;
}

Error transportError(CURLcode code, const char* detail) {
    std::string message = "The relay could not be reached: ";
    // libcurl may leave the error buffer empty, so the general text for the code stands in for it.
    message += *detail ? detail : curl_easy_strerror(code);
    return Error(std::move(message), RelayError::transportCode);
}

std::string escape(CURL* curl, const std::string& text) {
    // A length of 0 tells libcurl to measure the text itself, so an empty string still comes out
    // empty. The result is libcurl's own allocation and has to go back through curl_free.
    char* e = curl_easy_escape(curl, text.data(), static_cast<int>(text.size()));
    std::string out = e ? e : "";
    curl_free(e);
    return out;
}

} // namespace

RelayClient::RelayClient(std::string baseURL, std::string anonKey, RelayKeychain& keychain, const Clock& clock)
    : baseURL_(std::move(baseURL)), anonKey_(std::move(anonKey)), keychain_(keychain), clock_(clock) {
    initCurl();
}

std::string RelayClient::now() const {
    return formatISO8601(clock_.now(), false);
}

Result<std::string> RelayClient::resolve(const std::string& path, const Query& query) const {
    std::unique_ptr<CURLU, UrlFree> url(curl_url());
    std::unique_ptr<CURL, EasyFree> curl(curl_easy_init());
    if (!url || !curl)
        return Error("The relay's address could not be formed.", RelayError::transportCode);
    // Setting a relative reference on a handle that holds the base resolves it as RFC 3986 says.
    if (curl_url_set(url.get(), CURLUPART_URL, baseURL_.c_str(), 0) != CURLUE_OK ||
        curl_url_set(url.get(), CURLUPART_URL, path.c_str(), 0) != CURLUE_OK)
        return Error("The relay's address " + baseURL_ + " with " + path + " is no URL.", RelayError::transportCode);
    char* text = nullptr;
    if (curl_url_get(url.get(), CURLUPART_URL, &text, 0) != CURLUE_OK)
        return Error("The relay's address could not be formed.", RelayError::transportCode);
    std::string out = text;
    curl_free(text);
    if (!query.empty()) {
        // Appended by hand: libcurl's URL API would rewrite the escapes in lower case.
        if (auto hash = out.find_first_of("?#"); hash != std::string::npos)
            out.erase(hash);
        // The first pair follows "?", the later ones "&". Names and values are escaped separately,
        // so {"id", "in.(7,9)"} becomes "?id=in.%287%2C9%29" and a "&" within a value cannot begin
        // a new pair.
        char separator = '?';
        for (const auto& [name, value] : query) {
            out += separator;
            out += escape(curl.get(), name) + "=" + escape(curl.get(), value);
            separator = '&';
        }
    }
    return out;
}

// Runs one request on a handle of its own, so concurrent calls share no libcurl state. Any HTTP
// status counts as a result here; only a failed transfer or an oversized answer is an error, and
// the callers judge the status.
Result<RelayClient::Answer> RelayClient::perform(const std::string& method, const std::string& url,
                                                 const std::vector<std::string>& headers,
                                                 const std::optional<std::string>& body, std::chrono::seconds timeout,
                                                 std::size_t limit) {
    std::unique_ptr<CURL, EasyFree> curl(curl_easy_init());
    if (!curl)
        return Error("The relay could not be reached: no HTTP handle.", RelayError::transportCode);
    // Appending returns the list's head, so ownership is released and taken back on each step.
    // libcurl keeps only the pointer, so the list has to outlive the transfer.
    std::unique_ptr<curl_slist, ListFree> list;
    // libcurl would otherwise wait for "100 Continue" before sending a large piece.
    list.reset(curl_slist_append(list.release(), "Expect:"));
    for (const auto& h : headers)
        list.reset(curl_slist_append(list.release(), h.c_str()));
    Answer answer;
    Collected collected{&answer.body, limit};
    char detail[CURL_ERROR_SIZE] = "";
    CURL* c = curl.get();
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, list.get());
    curl_easy_setopt(c, CURLOPT_TIMEOUT, static_cast<long>(timeout.count()));
    // Keeps libcurl from using signals for its time-outs, which would be unsound in a program with
    // several threads.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, detail);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &collected);
    // An answer that says at once that it is too large is not even started.
    curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(limit));
    // Other schemes libcurl knows, such as file, are refused even if the base address names one.
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    if (method == "GET") {
        curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
    } else {
        // This replaces only the method word in the request; whether a body is sent depends on the
        // fields set below.
        curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, method.c_str());
        if (body) {
            // libcurl does not copy these bytes, so the caller's body must stay alive until the
            // transfer returns. The explicit size lets a body contain NUL bytes, as an uploaded
            // file may.
            curl_easy_setopt(c, CURLOPT_POSTFIELDS, body->data());
            curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body->size()));
        } else if (method == "POST") {
            // An empty body of size 0 makes libcurl send a proper POST with a content length of 0
            // instead of a request with only its method word changed.
            curl_easy_setopt(c, CURLOPT_POSTFIELDS, "");
            curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t{0});
        }
    }
    CURLcode code = curl_easy_perform(c);
    // Tested before the general code, because a transfer stopped by collect() ends as a write
    // error and would otherwise be reported as an unreachable relay. The second condition is the
    // case where the announced length was already over the limit.
    if (collected.tooLarge || code == CURLE_FILESIZE_EXCEEDED)
        return tooLarge(limit);
    if (code != CURLE_OK)
        return transportError(code, detail);
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &answer.status);
    return answer;
}

// Sends only the API key and goes straight to perform(). Going through call() would ask token()
// for a bearer, and the thread that is signing in would then wait for its own sign-in for ever.
Result<std::string> RelayClient::authCall(const std::string& path, const Json& body) {
    auto url = resolve("auth/v1/" + path, {});
    if (!url)
        return url.error();
    auto answer = perform("POST", *url, {"apikey: " + anonKey_, "Content-Type: application/json"}, dumpCompact(body),
                          authTimeout, restAnswerLimit);
    if (!answer)
        return answer.error();
    // The status is kept in the error, since signIn() reads it back to tell a refused token from a
    // server fault.
    if (answer->status < 200 || answer->status > 299)
        return RelayError::http(static_cast<int>(answer->status), errorText(answer->body));
    return std::move(answer->body);
}

// Takes over a sign-in answer. The two tokens and the user's id must all be there before anything
// is stored, so an incomplete answer leaves the previous session as it was.
Result<void> RelayClient::adopt(const std::string& bytes) {
    auto parsed = parseJson(bytes);
    if (!parsed)
        return parsed.error();
    const Json& o = *parsed;
    auto access = stringMember(o, "access_token");
    auto refresh = stringMember(o, "refresh_token");
    const Json* user = member(o, "user");
    auto id = user ? stringMember(*user, "id") : std::nullopt;
    if (!access || !refresh || !id)
        return RelayError::badResponse();
    // A lifetime at or below the margin would refresh before every call, and one past the clock's
    // range would not be a time at all.
    double lifetime = numberMember(o, "expires_in").value_or(defaultExpiresIn);
    // Must come before the clamp, which would let a NaN through because every comparison with it
    // is false.
    if (!std::isfinite(lifetime))
        lifetime = defaultExpiresIn;
    lifetime = std::clamp(lifetime, static_cast<double>(shortestLifetime.count()),
                          static_cast<double>(longestLifetime.count()));
    {
        // The three values change under one lock, so no reader pairs a new token with an old
        // expiry or id.
        std::lock_guard lock(mutex_);
        accessToken_ = *access;
        tokenExpiry_ = clock_.now() + std::chrono::duration_cast<TimePoint::duration>(Seconds(lifetime));
        deviceID_ = *id;
    }
    (void)keychain_.write(refreshTokenAccount, *refresh);
    return success();
}

// Runs on the one thread that token() chose and without mutex_, since adopt() locks it. A stored
// refresh token is renewed; with none stored, or one refused with a 4xx status, a new identity is
// signed up. Any other failure is returned, and the next call can try again with the same token.
Result<std::string> RelayClient::signIn() {
    // A keychain that cannot be read is no missing token: signing up then would give this device an
    // id that no pairing knows.
    auto stored = keychain_.lookup(refreshTokenAccount);
    if (!stored)
        return stored.error();
    bool signUp = true;
    if (*stored) {
        auto renewed = authCall("token?grant_type=refresh_token", Json{{"refresh_token", **stored}});
        if (renewed) {
            // A renewal that succeeded but cannot be read ends here with an error; it does not
            // fall through to a sign-up.
            if (auto adopted = adopt(*renewed); !adopted)
                return adopted.error();
            signUp = false;
        } else {
            // Only a back end that refused the token (4xx) means it is gone. No answer, a time-out or
            // a server error says nothing about the token, and a sign-up would orphan every pair.
            auto status = RelayError::httpStatus(renewed.error());
            if (!status || *status < 400 || *status > 499)
                return renewed.error();
        }
    }
    if (signUp) {
        auto created = authCall("signup", Json::object());
        if (!created)
            return created.error();
        if (auto adopted = adopt(*created); !adopted)
            return adopted.error();
    }
    std::lock_guard lock(mutex_);
    if (!accessToken_)
        return RelayError::badResponse();
    return *accessToken_;
}

// Blocks until a token is there or the sign-in has failed. Callers that arrive during a sign-in
// all get that one outcome, error included.
Result<std::string> RelayClient::token() {
    std::shared_future<Result<std::string>> waiting;
    std::promise<Result<std::string>> leading;
    bool leader = false;
    {
        // Looking at the token and claiming the sign-in happen under one lock; split apart, two
        // threads could both become leader and sign up twice.
        std::lock_guard lock(mutex_);
        // For a token that expires at 12:00:00, a call at 11:58:59 still uses it and one at
        // 11:59:00 renews it, as the comparison is strict.
        if (accessToken_ && tokenExpiry_ > clock_.now() + expiryMargin)
            return *accessToken_;
        if (signingIn_) {
            waiting = *signingIn_;
        } else {
            // The future is shared before the lock is let go, so the next caller finds it and
            // waits.
            waiting = leading.get_future().share();
            signingIn_ = waiting;
            leader = true;
        }
    }
    if (leader) {
        Result<std::string> outcome = signIn();
        {
            // Cleared before the waiters wake, so a caller after a failure starts a new sign-in.
            std::lock_guard lock(mutex_);
            signingIn_.reset();
        }
        // The leader has to set a value on failure as well, or the waiting callers would stay
        // blocked.
        leading.set_value(std::move(outcome));
    }
    return waiting.get();
}

// token() is called for its effect: a successful sign-in also fills in the device id. The id
// therefore may cost a network call, unlike deviceID(), which only reports what is known so far.
Result<std::string> RelayClient::myDeviceID() {
    if (auto t = token(); !t)
        return t.error();
    if (auto id = deviceID())
        return *id;
    return RelayError::badResponse();
}

std::optional<std::string> RelayClient::deviceID() const {
    std::lock_guard lock(mutex_);
    return deviceID_;
}

Result<std::string> RelayClient::call(const std::string& method, const std::string& path, const Query& query,
                                      const std::optional<Json>& body, const std::optional<std::string>& prefer,
                                      const std::optional<std::string>& raw, const std::string& contentType,
                                      std::size_t limit) {
    // The address comes first, so one that cannot be formed costs no sign-in.
    auto url = resolve(path, query);
    if (!url)
        return url.error();
    auto bearer = token();
    if (!bearer)
        return bearer.error();
    std::vector<std::string> headers{"apikey: " + anonKey_, "Authorization: Bearer " + *bearer};
    if (prefer)
        headers.push_back("Prefer: " + *prefer);
    std::optional<std::string> payload;
    // Raw bytes win over a JSON body when both are given. With neither, no content type is sent
    // and `contentType` has no effect.
    if (raw) {
        payload = *raw;
        headers.push_back("Content-Type: " + contentType);
    } else if (body) {
        payload = dumpCompact(*body);
        headers.push_back("Content-Type: application/json");
    }
    auto answer = perform(method, *url, headers, payload, callTimeout, limit);
    if (!answer)
        return answer.error();
    if (answer->status >= 200 && answer->status <= 299)
        return std::move(answer->body);
    // Kept apart from other statuses so that callers can recognise something that is not there.
    if (answer->status == 404)
        return RelayError::notFound();
    return RelayError::http(static_cast<int>(answer->status), errorText(answer->body));
}

Result<Json> RelayClient::json(std::string_view bytes) {
    // A back end may answer a write or a call with no body at all, which is no valid JSON; it
    // reads as an empty list. Where that would mislead, as in pairs(), the caller has to test for
    // it first.
    if (bytes.empty())
        return Json::array();
    return parseJson(bytes);
}

Result<Json> RelayClient::rpc(const std::string& name, const Json& arguments) {
    auto answer = call("POST", "rest/v1/rpc/" + name, {}, arguments);
    if (!answer)
        return answer.error();
    return json(*answer);
}

namespace {

// The answer as a list of objects; none when it is no such list.
std::optional<std::vector<Json>> objectList(const Json& answer) {
    if (!answer.is_array())
        return std::nullopt;
    std::vector<Json> out;
    for (const auto& row : answer) {
        // One row that is no object voids the whole list instead of being skipped. Each caller
        // then decides: pairs() makes it an error, while peers() and rows() treat it as empty.
        if (!row.is_object())
            return std::nullopt;
        out.push_back(row);
    }
    return out;
}

// Drops the answer's body, so a success says only that the relay accepted the request, not how
// many rows it touched.
Result<void> done(const Result<std::string>& answer) {
    if (!answer)
        return answer.error();
    return success();
}

} // namespace

// An upsert on the device's own id: a repeated call updates the same row's name, key, version and
// last-seen time instead of failing on a duplicate.
Result<void> RelayClient::registerDevice(const std::string& name, const std::string& publicKey,
                                         const std::string& appVersion) {
    auto id = myDeviceID();
    if (!id)
        return id.error();
    Json row{{"id", *id}, {"name", name}, {"public_key", publicKey}, {"app_version", appVersion}, {"last_seen", now()}};
    return done(call("POST", "rest/v1/relay_devices", {{"on_conflict", "id"}}, row, "resolution=merge-duplicates"));
}

Result<std::vector<Json>> RelayClient::peers() {
    auto answer = call("GET", "rest/v1/relay_devices", {{"select", "id,name,last_seen,app_version"}}, std::nullopt);
    if (!answer)
        return answer.error();
    auto parsed = json(*answer);
    if (!parsed)
        return parsed.error();
    return objectList(*parsed).value_or(std::vector<Json>());
}

Result<void> RelayClient::createInvite(const std::string& id, const std::string& name, const std::string& publicKey,
                                       TimePoint expires) {
    Json row{
        {"id", id}, {"inviter_name", name}, {"inviter_key", publicKey}, {"expires_at", formatISO8601(expires, false)}};
    return done(call("POST", "rest/v1/invites", {}, row));
}

// Three outcomes: an error when the relay could not be asked or its answer is no JSON, an empty
// optional when no such invite is listed, else the first row.
Result<std::optional<Json>> RelayClient::invite(const std::string& id) {
    auto answer = call("GET", "rest/v1/invites", {{"id", "eq." + id}}, std::nullopt);
    if (!answer)
        return answer.error();
    auto parsed = json(*answer);
    if (!parsed)
        return parsed.error();
    if (parsed->is_array() && !parsed->empty() && (*parsed)[0].is_object())
        return std::optional<Json>((*parsed)[0]);
    return std::optional<Json>();
}

Result<void> RelayClient::setInviteStatus(const std::string& id, const std::string& status) {
    return done(call("PATCH", "rest/v1/invites", {{"id", "eq." + id}}, Json{{"status", status}}));
}

Result<void> RelayClient::deleteInvite(const std::string& id) {
    return done(call("DELETE", "rest/v1/invites", {{"id", "eq." + id}}, std::nullopt));
}

// Stricter than peers(): anything but a proper list of objects is an error, and only a real "[]"
// means that there are no pairs.
Result<std::vector<Json>> RelayClient::pairs() {
    auto answer = call("GET", "rest/v1/pairs", {{"revoked_at", "is.null"}}, std::nullopt);
    if (!answer)
        return answer.error();
    // An empty body is no listing: the pair sync would take it for "no pairs" and forget them all.
    if (answer->empty())
        return RelayError::badResponse();
    auto parsed = json(*answer);
    if (!parsed)
        return RelayError::badResponse();
    auto list = objectList(*parsed);
    if (!list)
        return RelayError::badResponse();
    return std::move(*list);
}

// The row is marked, not deleted; the filter in pairs() then leaves it out.
Result<void> RelayClient::revokePair(const std::string& pairID) {
    return done(call("PATCH", "rest/v1/pairs", {{"id", "eq." + pairID}}, Json{{"revoked_at", now()}}));
}

Result<void> RelayClient::send(const std::string& pairID, const std::string& recipient, const std::string& body) {
    return done(
        call("POST", "rest/v1/messages", {}, Json{{"pair_id", pairID}, {"recipient", recipient}, {"body", body}}));
}

// Fetches the waiting messages in id order and then deletes the ones it returns. The delete's
// result is ignored, so if it fails the same messages come again and the caller must cope with
// repeats.
Result<std::vector<RelayClient::ReceivedMessage>> RelayClient::receive() {
    auto id = myDeviceID();
    if (!id)
        return id.error();
    auto fetch = [&](int rows, const std::optional<std::string>& select = std::nullopt) {
        Query query{{"recipient", "eq." + *id}, {"order", "id"}, {"limit", std::to_string(rows)}};
        if (select)
            query.insert(query.begin(), {"select", *select});
        return call("GET", "rest/v1/messages", query, std::nullopt);
    };
    // Rows too large to read together are read a few at a time; one too large alone is deleted
    // unread, as a message that does not open is dropped, so that it never blocks the rest.
    auto answer = fetch(rowsPerFetch);
    // Runs only while the answer is too large: first ten rows, then one. Any other error, or a
    // success, ends it at once.
    for (int rows : {10, 1}) {
        if (answer || answer.error().code != answerTooLargeCode)
            break;
        answer = fetch(rows);
    }
    if (!answer && answer.error().code == answerTooLargeCode) {
        // Asking for the id column alone keeps this answer small however large the body is. The
        // order is the same, so it names the row that could not be read.
        auto head = fetch(1, "id");
        auto parsed = head ? json(*head) : Result<Json>(head.error());
        if (parsed && parsed->is_array() && !parsed->empty() && (*parsed)[0].is_object())
            if (auto number = integralValue((*parsed)[0].value("id", Json())))
                (void)call("DELETE", "rest/v1/messages",
                           {{"recipient", "eq." + *id}, {"id", "eq." + std::to_string(*number)}}, std::nullopt);
        // The error is returned even when the delete worked; the next call starts with the row
        // after it.
        return answer.error();
    }
    if (!answer)
        return answer.error();
    auto parsed = rows(*answer, static_cast<std::size_t>(rowsPerFetch));
    if (!parsed)
        return parsed.error();
    std::vector<ReceivedMessage> kept = std::move(*parsed);
    // With nothing kept there is no request, as the id list would be empty.
    if (!kept.empty()) {
        // By id, not "up to the last id": a row that commits late with a lower id is not yet in this
        // answer and must survive until the next one.
        std::string ids;
        // Messages 7 and 9 give "in.(7,9)", so a row 8 that appears in the meantime stays on the
        // relay.
        for (const auto& m : kept)
            ids += (ids.empty() ? "" : ",") + std::to_string(m.id);
        (void)call("DELETE", "rest/v1/messages", {{"recipient", "eq." + *id}, {"id", "in.(" + ids + ")"}},
                   std::nullopt);
    }
    return kept;
}

// Turns an answer into at most `limit` messages. Text that is no JSON is an error, while a row
// that lacks a field or has one of the wrong type is passed over and the rest are kept.
Result<std::vector<RelayClient::ReceivedMessage>> RelayClient::rows(std::string_view answer, std::size_t limit) {
    auto parsed = json(answer);
    if (!parsed)
        return parsed.error();
    std::vector<ReceivedMessage> kept;
    for (const auto& row : objectList(*parsed).value_or(std::vector<Json>())) {
        // Holds the cap even if the answer has more rows than were asked for.
        if (kept.size() >= limit)
            break;
        auto rowId = member(row, "id");
        // Exactly a whole number in range: the id goes back into the delete as text.
        auto number = rowId ? integralValue(*rowId) : std::nullopt;
        auto pair = stringMember(row, "pair_id");
        auto sender = stringMember(row, "sender");
        auto body = stringMember(row, "body");
        if (!number || !pair || !sender || !body)
            continue;
        kept.push_back(ReceivedMessage{.id = *number, .pairID = *pair, .sender = *sender, .body = *body});
    }
    return kept;
}

Result<void> RelayClient::upload(const std::string& name, const std::string& bytes) {
    return done(call("POST", "storage/v1/object/transfers/" + name, {}, std::nullopt, std::nullopt, bytes,
                     "application/octet-stream"));
}

// Has its own size limit, since a stored piece may be of another size than a table answer. The
// content type is only a placeholder for the argument before the limit; no body is sent, so no
// such header is either.
Result<std::string> RelayClient::download(const std::string& name) {
    return call("GET", "storage/v1/object/transfers/" + name, {}, std::nullopt, std::nullopt, std::nullopt,
                "application/json", pieceAnswerLimit);
}

Result<void> RelayClient::removeFiles(const std::vector<std::string>& names) {
    // Nothing to remove is a success without a request or a sign-in. Otherwise all names go in one
    // body, such as {"prefixes":["a","b"]}.
    if (names.empty())
        return success();
    return done(call("DELETE", "storage/v1/object/transfers", {}, Json{{"prefixes", names}}));
}

} // namespace ambervale::relay
