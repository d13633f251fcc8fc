#pragma once
// A relay back end of our own for tests and for trying two instances of the program on one machine:
// anonymous sign-up and token refresh, the REST tables with their row rules, the pairing procedures
// and the transfers bucket, answering as the program expects of its back end. It listens on
// 127.0.0.1 only, on a port the system picks, and keeps everything in memory.
//
// The hooks let a test steer it: faults per route, a held sign-up, a message row that becomes
// visible only when released (a late commit), the server's clock, the log of requests, and rows and
// objects read and planted. All of it is safe to call from the test's threads while requests run.

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ambervale::localrelay {

using Json = nlohmann::json;

// One request as it arrived. Header names are in lower case.
struct LoggedRequest {
    std::string method;
    std::string path;  // without the query
    std::string query; // as sent, percent-encoding and all; empty when there was none
    std::map<std::string, std::string> headers;
    std::string body;

    bool hasHeader(const std::string& name) const { return headers.contains(name); }
    std::string header(const std::string& name) const;
};

// What a route does instead of its ordinary answer.
struct Fault {
    int status = 0;                     // answer with this status and `body` (0: no status fault)
    std::string body;                   //
    std::chrono::milliseconds delay{0}; // wait first, then answer as ordered
    bool drop = false;                  // close the connection in the middle of the answer
    bool emptyOk = false;               // 200 with an empty body
    bool notJsonOk = false;             // 200 with a body that is no JSON
    int times = -1;                     // how many requests it applies to; -1 for all
};

class LocalRelay {
public:
    explicit LocalRelay(std::string anonKey = "local-anon-key");
    ~LocalRelay();
    LocalRelay(const LocalRelay&) = delete;
    LocalRelay& operator=(const LocalRelay&) = delete;

    // Binds 127.0.0.1 on a port the system picks and serves on a thread of its own; returns the port,
    // or 0 when nothing could be bound.
    int start();
    void stop();
    int port() const;
    // "http://127.0.0.1:<port>/"
    std::string baseURL() const;
    const std::string& anonKey() const;

    // Faults, keyed by method and path ("POST /auth/v1/token").
    void setFault(const std::string& route, Fault fault);
    void clearFaults();

    // Sign-ups wait while held, until released.
    void holdSignups();
    void releaseSignups();
    int signupsWaiting() const;

    // How long new access tokens live; none leaves "expires_in" out of the answer (an hour).
    void setExpiresIn(std::optional<int> seconds);
    // The server's clock (for token and invite expiry and "created_at"); none is the system's.
    void setNow(std::optional<std::chrono::system_clock::time_point> now);
    // Every access token of every user stops being accepted.
    void revokeAccessTokens();

    std::vector<LoggedRequest> requests() const;
    std::vector<LoggedRequest> requests(const std::string& method, const std::string& path) const;
    void clearLog();
    // Bodies larger than this are logged empty (for runs that move large pieces); none logs them all.
    void setBodyLogLimit(std::optional<std::size_t> bytes);

    // Rows of "relay_devices", "invites", "pairs" or "messages", and objects of the bucket.
    std::vector<Json> rows(const std::string& table) const;
    void plantRow(const std::string& table, Json row);
    std::map<std::string, std::string> objects() const;
    void plantObject(const std::string& name, std::string bytes);

    // A message row that takes its id now but stays invisible until released, as a transaction
    // that commits after a later one. Returns its id.
    std::int64_t plantHiddenMessage(Json row);
    void releaseMessage(std::int64_t id);

    // Serves the hooks over HTTP too, under "/_test/" (for the program's --test-hooks): POST
    // "fault" {"route", "status", "body", "delay_ms", "drop", "empty", "not_json", "times"}, DELETE
    // "fault", POST "hold-signups" and "release-signups", POST "clock" {"now": ISO 8601 or null},
    // POST "expires-in" {"seconds": n or null}, GET "log", GET and POST "rows/<table>", GET "objects"
    // (the names in the bucket). No apikey.
    void enableTestRoutes();

    // A user signed up directly, with its tokens: {"user", "access_token", "refresh_token"}.
    Json signUp();

private:
    struct State;
    std::unique_ptr<State> state_;
};

} // namespace ambervale::localrelay
