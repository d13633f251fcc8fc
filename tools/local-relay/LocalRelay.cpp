#include "LocalRelay.h"

#include <httplib.h>

#include <iomanip>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <random>
#include <set>
#include <sstream>
#include <thread>

namespace ambervale::localrelay {
namespace {

using Clock = std::chrono::system_clock;
using TimePoint = Clock::time_point;

// Two digits per byte, so 16 bytes give 32 characters; buf has room for both digits and the
// terminator.
std::string randomHex(std::size_t bytes) {
    static thread_local std::random_device device;
    std::string out;
    char buf[3];
    for (std::size_t i = 0; i < bytes; ++i) {
        std::snprintf(buf, sizeof buf, "%02x", static_cast<unsigned>(device() & 0xFF));
        out += buf;
    }
    return out;
}

// A random (version 4) UUID: digit 12 opens the third group and holds the version, digit 16 opens
// the fourth and holds the variant. The variant keeps two random bits: 'e' is 14, 14 & 3 is 2,
// which picks 'a'.
std::string uuid() {
    std::string h = randomHex(16);
    h[12] = '4';
    h[16] = "89ab"[std::stoi(h.substr(16, 1), nullptr, 16) & 3];
    return h.substr(0, 8) + "-" + h.substr(8, 4) + "-" + h.substr(12, 4) + "-" + h.substr(16, 4) + "-" + h.substr(20);
}

std::string iso(TimePoint t) {
    std::time_t tt = Clock::to_time_t(t);
    std::tm tm{};
    gmtime_r(&tt, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return buf;
}

// Reads up to the seconds and ignores what follows, so a fraction or zone offset has no effect and
// the text is taken as UTC. timegm fits that, where mktime would apply the local time zone.
std::optional<TimePoint> parseIso(const std::string& text) {
    std::tm tm{};
    std::istringstream in(text);
    in >> std::get_time(&tm, "%Y-%m-%dT%H:%M:%S");
    if (in.fail())
        return std::nullopt;
    return Clock::from_time_t(timegm(&tm));
}

std::string lower(std::string s) {
    // The unsigned char parameter matters: tolower is undefined for negative values other than
    // EOF.
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

// The row's value in the text form the REST filters compare.
std::string text(const Json& v) {
    // Strings are returned bare because dump() would add quotes and "eq.x" would not match. The
    // number 7 becomes "7", true becomes "true".
    if (v.is_string())
        return v.get<std::string>();
    if (v.is_null())
        return "null";
    return v.dump();
}

// One REST filter: "eq.x", "lte.7", "in.(4,7)", "is.null".
bool matches(const Json& row, const std::string& column, const std::string& filter) {
    auto it = row.find(column);
    // A missing column counts as null: "is.null" matches it, "eq." and "in." do not, not even
    // "eq.null".
    Json value = it == row.end() ? Json() : *it;
    if (filter.starts_with("eq."))
        return !value.is_null() && text(value) == filter.substr(3);
    if (filter == "is.null")
        return value.is_null();
    if (filter.starts_with("lte.")) {
        // Compares numbers only: with "lte.7" the number 7 passes and the string "7" does not. A
        // limit that stod rejects matches nothing.
        if (!value.is_number())
            return false;
        try {
            return value.get<double>() <= std::stod(filter.substr(4));
        } catch (...) {
            return false;
        }
    }
    if (filter.starts_with("in.(") && filter.ends_with(")")) {
        // Cuts off "in.(" and ")": "in.(4,7)" has 8 characters, so 3 are taken from position 4,
        // giving "4,7".
        std::string list = filter.substr(4, filter.size() - 5);
        std::stringstream parts(list);
        std::string part;
        while (std::getline(parts, part, ','))
            if (!value.is_null() && text(value) == part)
                return true;
        return false;
    }
    // An operator not handled above matches no row, so such a filter narrows a read, change or
    // deletion to nothing.
    return false;
}

// Query parameters that steer the request; rest takes any other name as a column filter.
const std::set<std::string> reservedParams{"select", "order", "on_conflict", "limit"};

} // namespace

std::string LoggedRequest::header(const std::string& name) const {
    // handle stores the names in lower case, so ask for "authorization", not "Authorization".
    auto it = headers.find(name);
    return it == headers.end() ? std::string() : it->second;
}

struct LocalRelay::State {
    // Set in the constructor and not changed later, so handle compares it without the lock.
    std::string anonKey;
    httplib::Server server;
    std::thread thread;
    int port = 0;

    mutable std::mutex mutex;
    std::condition_variable released;
    // Keyed by method and path without the query, e.g. "POST /auth/v1/signup".
    std::map<std::string, Fault> faults;
    bool holdSignups = false;
    int signupsWaiting = 0;
    // Lifetime of new access tokens in seconds. Empty means 3600, and the answer then leaves out
    // "expires_in".
    std::optional<int> expiresIn;
    // While set, time stands still here: token expiry, invite expiry and "created_at" all go by it
    // through now().
    std::optional<TimePoint> fixedNow;
    std::vector<LoggedRequest> log;
    std::optional<std::size_t> bodyLogLimit; // bodies larger than this are logged empty

    struct Access {
        std::string user;
        TimePoint expires;
    };
    // Tokens are looked up here on each request past the key check and the auth routes. Expired
    // ones stay in the map and are refused by their time.
    std::map<std::string, Access> access;       // access token → user
    std::map<std::string, std::string> refresh; // refresh token → user
    std::map<std::string, std::vector<Json>> tables{
        {"relay_devices", {}}, {"invites", {}}, {"pairs", {}}, {"messages", {}}};
    // Ids of messages that are in the table but that visible() holds back until releaseMessage().
    std::set<std::int64_t> hiddenMessages;
    std::int64_t nextMessageId = 1;
    std::map<std::string, std::string> objects;
    bool testRoutes = false;

    TimePoint now() const { return fixedNow.value_or(Clock::now()); }

    // Under the lock: a fresh session for the user.
    Json issue(const std::string& user) {
        std::string token = "at-" + randomHex(24);
        std::string refreshToken = "rt-" + randomHex(24);
        // With a lifetime of 0 the token is refused from the start, since handle treats expires <=
        // now() as expired.
        access[token] = Access{user, now() + std::chrono::seconds(expiresIn.value_or(3600))};
        refresh[refreshToken] = user;
        Json answer = {{"access_token", token},
                       {"token_type", "bearer"},
                       {"refresh_token", refreshToken},
                       {"user", {{"id", user}, {"aud", "authenticated"}, {"is_anonymous", true}}}};
        if (expiresIn)
            answer["expires_in"] = *expiresIn;
        return answer;
    }

    // Under the lock: the active pairs the user belongs to.
    std::vector<Json> pairsOf(const std::string& user) const {
        // A pair counts as active while "revoked_at" is null or absent. Messages, partner devices
        // and stored objects all depend on this list, so setting that one field cuts off all
        // three.
        std::vector<Json> out;
        for (const auto& p : tables.at("pairs"))
            if (p.value("revoked_at", Json()).is_null() &&
                (p.value("device_a", "") == user || p.value("device_b", "") == user))
                out.push_back(p);
        return out;
    }
    bool pairedWith(const std::string& a, const std::string& b, const std::string& pairId) const {
        // The two devices may stand in either order: with device_a = X and device_b = Y, both (X,
        // Y) and (Y, X) pass, provided the id matches as well.
        for (const auto& p : pairsOf(a))
            if (p.value("id", "") == pairId && ((p.value("device_a", "") == a && p.value("device_b", "") == b) ||
                                                (p.value("device_b", "") == a && p.value("device_a", "") == b)))
                return true;
        return false;
    }
    bool ownsPair(const std::string& user, const std::string& pairId) const {
        for (const auto& p : pairsOf(user))
            if (p.value("id", "") == pairId)
                return true;
        return false;
    }

    // Under the lock: what row security lets the user see of a table.
    bool visible(const std::string& table, const Json& row, const std::string& user) const {
        if (table == "relay_devices") {
            std::string id = row.value("id", "");
            if (id == user)
                return true;
            // Beside its own row a device sees that of a partner, but only while their pair is
            // active.
            for (const auto& p : pairsOf(user))
                if (p.value("device_a", "") == id || p.value("device_b", "") == id)
                    return true;
            return false;
        }
        if (table == "invites")
            return row.value("inviter", "") == user;
        // Looks at the row itself rather than at pairsOf, so a revoked pair stays readable and
        // both devices can find out that it was revoked.
        if (table == "pairs")
            return row.value("device_a", "") == user || row.value("device_b", "") == user;
        // The sender does not see what it sent; reading and deleting a message are up to the
        // recipient.
        if (table == "messages")
            return row.value("recipient", "") == user && !hiddenMessages.contains(row.value("id", std::int64_t{0}));
        return false;
    }

    void handle(const httplib::Request& req, httplib::Response& res);
    void test(const httplib::Request& req, httplib::Response& res, const std::string& what);
    void auth(const httplib::Request& req, httplib::Response& res, const std::string& what);
    void rest(const httplib::Request& req, httplib::Response& res, const std::string& user, const std::string& table);
    void rpc(const httplib::Request& req, httplib::Response& res, const std::string& user, const std::string& name);
    void storage(const httplib::Request& req, httplib::Response& res, const std::string& user, const std::string& name);
};

namespace {

// The body can be a bare JSON value: false, a string, or null when given nullptr. The procedures
// answer that way.
void answer(httplib::Response& res, int status, const Json& body) {
    res.status = status;
    res.set_content(body.dump(), "application/json");
}

void problem(httplib::Response& res, int status, const std::string& message) {
    answer(res, status, Json{{"message", message}});
}

// An empty body does not parse either and gives nullopt, like malformed text.
std::optional<Json> bodyJson(const httplib::Request& req) {
    try {
        return Json::parse(req.body);
    } catch (...) {
        return std::nullopt;
    }
}

// Gives "" for a missing key and for a value that is not a string, so callers can compare without
// checking the type first.
std::string field(const Json& object, const char* key) {
    auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

} // namespace

void LocalRelay::State::handle(const httplib::Request& req, httplib::Response& res) {
    // Taken before logging, faults and the key check, so hooks need no key, do not show up in the
    // log and cannot be hit by a fault. "/_test/" has 7 characters: "/_test/clock" becomes
    // "clock".
    if (testRoutes && req.path.starts_with("/_test/"))
        return test(req, res, req.path.substr(7));
    LoggedRequest entry;
    entry.method = req.method;
    entry.path = req.path;
    if (auto q = req.target.find('?'); q != std::string::npos)
        entry.query = req.target.substr(q + 1);
    for (const auto& [name, value] : req.headers)
        entry.headers[lower(name)] = value;
    if (!bodyLogLimit || req.body.size() <= *bodyLogLimit)
        entry.body = req.body;

    // Copied out so that the delay below sleeps without the lock; otherwise one slow route would
    // hold up every other request.
    std::optional<Fault> fault;
    {
        std::lock_guard lock(mutex);
        log.push_back(entry);
        auto it = faults.find(req.method + " " + req.path);
        // A negative count lasts until cleared. A count of 2 hits two requests, reaches 0 and lets
        // the third through.
        if (it != faults.end() && it->second.times != 0) {
            fault = it->second;
            if (it->second.times > 0)
                --it->second.times;
        }
    }
    if (fault) {
        // The delay comes first, then at most one answer, in the order drop, emptyOk, notJsonOk,
        // status. With a delay alone the request goes on to its ordinary answer, just later.
        if (fault->delay.count() > 0)
            std::this_thread::sleep_for(fault->delay);
        if (fault->drop) {
            // Headers promise a body that never comes: the client sees the connection cut.
            res.status = 200;
            res.set_content_provider(64, "application/json",
                                     [](std::size_t, std::size_t, httplib::DataSink&) { return false; });
            return;
        }
        if (fault->emptyOk) {
            res.status = 200;
            return;
        }
        if (fault->notJsonOk) {
            res.status = 200;
            res.set_content("<html>gateway</html>", "text/html");
            return;
        }
        if (fault->status != 0) {
            res.status = fault->status;
            res.set_content(fault->body, "application/json");
            return;
        }
    }

    if (req.get_header_value("apikey") != anonKey)
        return problem(res, 401, "Invalid API key");
    const std::string authPrefix = "/auth/v1/";
    // Before the token check, because a client that signs up or refreshes has no valid access
    // token yet.
    if (req.path.starts_with(authPrefix))
        return auth(req, res, req.path.substr(authPrefix.size()));

    std::string user;
    {
        std::string bearer = req.get_header_value("Authorization");
        // Released at the end of this block: rpc, rest and storage lock the same mutex, and
        // holding it here would deadlock them. Hence the user id is copied out.
        std::lock_guard lock(mutex);
        auto it = bearer.starts_with("Bearer ") ? access.find(bearer.substr(7)) : access.end();
        if (it == access.end() || it->second.expires <= now())
            return problem(res, 401, "JWT expired or invalid");
        user = it->second.user;
    }
    const std::string rpcPrefix = "/rest/v1/rpc/";
    const std::string restPrefix = "/rest/v1/";
    const std::string storagePrefix = "/storage/v1/object/transfers";
    // Must come before the table prefix, which it begins with; otherwise "rpc/claim_invite" would
    // be looked up as a table.
    if (req.path.starts_with(rpcPrefix))
        return rpc(req, res, user, req.path.substr(rpcPrefix.size()));
    if (req.path.starts_with(restPrefix))
        return rest(req, res, user, req.path.substr(restPrefix.size()));
    // The bare path gives an empty name, which the bulk deletion uses; "transfers/p1/a" gives
    // "p1/a". Asking for the slash keeps a path like "transfers2" out.
    if (req.path == storagePrefix || req.path.starts_with(storagePrefix + "/"))
        return storage(req, res, user,
                       req.path.size() > storagePrefix.size() ? req.path.substr(storagePrefix.size() + 1) : "");
    problem(res, 404, "No such route");
}

void LocalRelay::State::auth(const httplib::Request& req, httplib::Response& res, const std::string& what) {
    if (req.method != "POST")
        return problem(res, 405, "Method not allowed");
    if (what == "signup") {
        std::unique_lock lock(mutex);
        // Counted even when nothing is held, but then the count goes back down under the same
        // lock, so signupsWaiting() shows just those blocked in the wait. The wait gives up the
        // mutex, which lets other requests and releaseSignups() in.
        ++signupsWaiting;
        released.wait(lock, [&] { return !holdSignups; });
        --signupsWaiting;
        return answer(res, 200, issue(uuid()));
    }
    if (what == "token" && req.get_param_value("grant_type") == "refresh_token") {
        auto body = bodyJson(req);
        // A missing body or token becomes "", which issue() never stores, so it ends as
        // invalid_grant like an unknown token.
        std::string given = body ? field(*body, "refresh_token") : "";
        std::lock_guard lock(mutex);
        auto it = refresh.find(given);
        if (it == refresh.end())
            return answer(res, 400, Json{{"error", "invalid_grant"}, {"error_description", "Invalid Refresh Token"}});
        std::string user = it->second;
        refresh.erase(it); // rotation: a refresh token is good once
        // Access tokens issued earlier for this user stay valid until they expire.
        return answer(res, 200, issue(user));
    }
    problem(res, 404, "No such auth route");
}

void LocalRelay::State::rest(const httplib::Request& req, httplib::Response& res, const std::string& user,
                             const std::string& table) {
    // Held for the whole request, so checks for duplicates and rights still hold when the row is
    // written.
    std::lock_guard lock(mutex);
    auto tableIt = tables.find(table);
    if (tableIt == tables.end())
        return problem(res, 404, "No such table");
    auto& rows = tableIt->second;
    // Pairs rather than a map, so two filters on one column both apply: id=lte.7 with id=in.(4,9)
    // leaves 4.
    std::vector<std::pair<std::string, std::string>> filters;
    for (const auto& [name, value] : req.params)
        if (!reservedParams.contains(name))
            filters.emplace_back(name, value);
    // GET, PATCH and DELETE share this test. Visibility comes first, so filters can only narrow
    // what the user may see, and a hidden row is passed over without an error.
    auto selected = [&](const Json& row) {
        if (!visible(table, row, user))
            return false;
        for (const auto& [column, filter] : filters)
            if (!matches(row, column, filter))
                return false;
        return true;
    };

    if (req.method == "GET") {
        std::vector<Json> out;
        for (const auto& row : rows)
            if (selected(row))
                out.push_back(row);
        if (req.has_param("order")) {
            std::string order = req.get_param_value("order");
            // "id.desc" sorts by id, falling; without the ".desc" ending the order is rising.
            std::string column = order.substr(0, order.find('.'));
            bool descending = order.ends_with(".desc");
            // Rows with equal values stay in the order they were inserted. Falling order swaps the
            // comparison instead of reversing the result, which keeps that true in both
            // directions. A missing column compares as null, below numbers and strings.
            std::stable_sort(out.begin(), out.end(), [&](const Json& a, const Json& b) {
                bool less = a.value(column, Json()) < b.value(column, Json());
                bool more = b.value(column, Json()) < a.value(column, Json());
                return descending ? more : less;
            });
        }
        if (req.has_param("limit")) {
            // PostgREST's "limit": at most that many rows, after the order.
            const std::string limit = req.get_param_value("limit");
            // Digits only, and at most nine of them, so stoul cannot throw and the value stays
            // below 1,000,000,000.
            if (limit.empty() || limit.find_first_not_of("0123456789") != std::string::npos || limit.size() > 9)
                return problem(res, 400, "Bad limit");
            const std::size_t most = std::stoul(limit);
            // Without this test resize would lengthen a short result with null rows: limit=5 on 3
            // rows must leave 3.
            if (out.size() > most)
                out.resize(most);
        }
        std::string select = req.has_param("select") ? req.get_param_value("select") : "*";
        Json list = Json::array();
        for (const auto& row : out) {
            if (select == "*") {
                list.push_back(row);
                continue;
            }
            Json picked = Json::object();
            std::stringstream columns(select);
            std::string column;
            // A named column that the row lacks comes back as null instead of failing the request.
            while (std::getline(columns, column, ','))
                picked[column] = row.value(column, Json());
            list.push_back(picked);
        }
        return answer(res, 200, list);
    }

    // Empty and malformed bodies both end up as nullopt, which POST and PATCH refuse; DELETE does
    // not look at it.
    auto body = req.body.empty() ? std::optional<Json>() : bodyJson(req);
    if (req.method == "POST") {
        if (!body || !body->is_object())
            return problem(res, 400, "A row is a JSON object");
        Json row = *body;
        if (table == "relay_devices") {
            if (field(row, "id") != user)
                return problem(res, 403, "new row violates row-level security policy for table \"relay_devices\"");
            // Merging needs both the header and on_conflict=id; with just one of them a second
            // insert is a conflict.
            bool upsert = req.get_header_value("Prefer").find("resolution=merge-duplicates") != std::string::npos &&
                          req.get_param_value("on_conflict") == "id";
            for (auto& existing : rows)
                if (field(existing, "id") == user) {
                    if (!upsert)
                        return problem(res, 409, "duplicate key value violates unique constraint");
                    // Merges key by key: fields absent from the new row keep their old values.
                    existing.update(row);
                    res.status = 201;
                    return;
                }
            rows.push_back(row);
            res.status = 201;
            return;
        }
        if (table == "invites") {
            for (const auto& existing : rows)
                if (field(existing, "id") == field(row, "id"))
                    return problem(res, 409, "duplicate key value violates unique constraint \"invites_pkey\"");
            // Set after the client's fields are taken over, so a client can neither name another
            // inviter nor start an invite as "allowed". "expires_at" is left as the client sent
            // it.
            row["inviter"] = user;
            row["status"] = "open";
            row["created_at"] = iso(now());
            rows.push_back(row);
            res.status = 201;
            return;
        }
        if (table == "messages") {
            // Goes through the active pairs, so sending on a revoked pair is refused too.
            if (!pairedWith(user, field(row, "recipient"), field(row, "pair_id")))
                return problem(res, 403, "new row violates row-level security policy for table \"messages\"");
            // The relay sets id, sender and time itself, over anything the client sent under those
            // names.
            row["id"] = nextMessageId++;
            row["sender"] = user;
            row["created_at"] = iso(now());
            rows.push_back(row);
            res.status = 201;
            return;
        }
        return problem(res, 403, "Rows of this table are made by the relay");
    }

    if (req.method == "PATCH") {
        if (!body || !body->is_object())
            return problem(res, 400, "A change is a JSON object");
        // Applies to the rows the user can see and the filters pick; if there are none, the answer
        // is still 204.
        for (auto& row : rows) {
            if (!selected(row))
                continue;
            if (table == "invites") {
                std::string status = field(*body, "status");
                // The inviter may burn an invite in any state, but "allowed" is accepted only
                // after "claimed". "claimed" and "paired" are set by the procedures alone.
                if (body->size() != 1 || (status != "allowed" && status != "burned"))
                    return problem(res, 403, "Only the status of an invite changes, to allowed or burned");
                if (status == "allowed" && field(row, "status") != "claimed")
                    return problem(res, 403, "An invite is allowed only once claimed");
                row["status"] = status;
            } else if (table == "pairs") {
                // Both devices see the pair, so either of them can revoke it.
                if (body->size() != 1 || !body->contains("revoked_at"))
                    return problem(res, 403, "Only revoked_at of a pair changes");
                row["revoked_at"] = (*body)["revoked_at"];
            } else {
                return problem(res, 403, "Rows of this table are not changed");
            }
        }
        res.status = 204;
        return;
    }

    if (req.method == "DELETE") {
        if (table != "invites" && table != "messages")
            return problem(res, 403, "Rows of this table are not deleted");
        // Removes the user's own invites or received messages that match, and answers 204 even if
        // nothing did. Without filters, everything visible in the table goes.
        std::erase_if(rows, selected);
        res.status = 204;
        return;
    }
    problem(res, 405, "Method not allowed");
}

void LocalRelay::State::rpc(const httplib::Request& req, httplib::Response& res, const std::string& user,
                            const std::string& name) {
    if (req.method != "POST")
        return problem(res, 405, "Method not allowed");
    auto args = bodyJson(req);
    if (!args || !args->is_object())
        return problem(res, 400, "Arguments are a JSON object");
    std::lock_guard lock(mutex);
    // Points into the invites vector, so that table must not grow or shrink while this is in use.
    // The lock keeps others away, and the code below adds rows to "pairs" only.
    Json* invite = nullptr;
    for (auto& row : tables["invites"])
        if (field(row, "id") == field(*args, "invite_id"))
            invite = &row;
    // Expiry is worked out here and not stored as a status. A missing or unreadable "expires_at"
    // counts as expired.
    auto open = [&] {
        if (!invite || field(*invite, "status") != "open")
            return false;
        auto expires = parseIso(field(*invite, "expires_at"));
        return expires && *expires > now();
    };
    // Open to any signed-in user who has the id, unlike a table read, which shows invites to their
    // inviter only. Unknown, used and expired invites all give the same empty list.
    if (name == "get_invite") {
        Json list = Json::array();
        if (open())
            list.push_back(Json{{"inviter", (*invite)["inviter"]},
                                {"inviter_key", (*invite)["inviter_key"]},
                                {"inviter_name", (*invite)["inviter_name"]}});
        return answer(res, 200, list);
    }
    if (name == "claim_invite") {
        // Check and change happen under one lock, so of two claims at the same moment one gets
        // true and the other false. Inviters cannot claim their own invite.
        if (!open() || field(*invite, "inviter") == user)
            return answer(res, 200, false);
        (*invite)["status"] = "claimed";
        (*invite)["claimer"] = user;
        (*invite)["claimer_key"] = (*args).value("key", Json());
        (*invite)["claimer_name"] = (*args).value("name", Json());
        (*invite)["proof"] = (*args).value("proof", Json());
        return answer(res, 200, true);
    }
    if (name == "burn_invite") {
        // Either side may burn it, whatever its status. The answer is 204 even when nothing
        // matched, and a pair already made from the invite stays.
        if (invite && (field(*invite, "inviter") == user || field(*invite, "claimer") == user))
            (*invite)["status"] = "burned";
        res.status = 204;
        return;
    }
    if (name == "complete_pairing") {
        // Last step of the path open, claimed, allowed, paired. null means there is no pair for
        // this caller, for instance because the inviter has not allowed it yet.
        if (!invite || field(*invite, "claimer") != user)
            return answer(res, 200, nullptr);
        // Asking again returns the same pair id, so a client that lost the first answer can repeat
        // the call without making a second pair.
        if (field(*invite, "status") == "paired")
            return answer(res, 200, (*invite)["pair_id"]);
        if (field(*invite, "status") != "allowed")
            return answer(res, 200, nullptr);
        std::string pairId = uuid();
        // A null "revoked_at" is what makes the pair active for pairsOf.
        tables["pairs"].push_back(Json{{"id", pairId},
                                       {"device_a", (*invite)["inviter"]},
                                       {"device_b", user},
                                       {"created_at", iso(now())},
                                       {"revoked_at", nullptr}});
        (*invite)["status"] = "paired";
        (*invite)["pair_id"] = pairId;
        return answer(res, 200, pairId);
    }
    problem(res, 404, "No such procedure");
}

void LocalRelay::State::storage(const httplib::Request& req, httplib::Response& res, const std::string& user,
                                const std::string& name) {
    std::lock_guard lock(mutex);
    // The part before the first slash is the pair id: "p1/a.bin" belongs to pair p1. Names with no
    // slash or a leading one are refused, and so are those of a revoked pair.
    auto underOwnPair = [&](const std::string& object) {
        auto slash = object.find('/');
        return slash != std::string::npos && slash > 0 && ownsPair(user, object.substr(0, slash));
    };
    if (req.method == "DELETE" && name.empty()) {
        auto body = bodyJson(req);
        // is_object comes first because [] throws on other types. For an absent "prefixes" it
        // yields null, which is no array and gives 400.
        if (!body || !body->is_object() || !(*body)["prefixes"].is_array())
            return problem(res, 400, "The body names \"prefixes\"");
        Json removed = Json::array();
        // Entries are matched as full names: "p1/a" does not remove "p1/ab". Names not allowed or
        // not found are skipped and left out of the answer.
        for (const auto& prefix : (*body)["prefixes"])
            if (prefix.is_string() && underOwnPair(prefix.get<std::string>()) &&
                objects.erase(prefix.get<std::string>()))
                removed.push_back(Json{{"name", prefix}});
        return answer(res, 200, removed);
    }
    if (name.empty())
        return problem(res, 400, "An object needs a name");
    if (!underOwnPair(name)) {
        // Row security hides what it does not allow: a read finds nothing, a write is refused.
        if (req.method == "GET")
            return answer(res, 404,
                          Json{{"statusCode", "404"}, {"error", "not_found"}, {"message", "Object not found"}});
        return problem(res, 403, "new row violates row-level security policy");
    }
    if (req.method == "POST") {
        // An upload does not replace an object. The HTTP status is 400, and the 409 stands in the
        // body.
        if (objects.contains(name))
            return answer(
                res, 400,
                Json{{"statusCode", "409"}, {"error", "Duplicate"}, {"message", "The resource already exists"}});
        objects[name] = req.body;
        return answer(res, 200, Json{{"Key", "transfers/" + name}});
    }
    if (req.method == "GET") {
        auto it = objects.find(name);
        if (it == objects.end())
            return answer(res, 404,
                          Json{{"statusCode", "404"}, {"error", "not_found"}, {"message", "Object not found"}});
        res.status = 200;
        res.set_content(it->second, "application/octet-stream");
        return;
    }
    problem(res, 405, "Method not allowed");
}

void LocalRelay::State::test(const httplib::Request& req, httplib::Response& res, const std::string& what) {
    // A missing or malformed body becomes an empty object, so hooks that need no arguments can be
    // called without one.
    auto body = bodyJson(req).value_or(Json::object());
    std::lock_guard lock(mutex);
    // Must be tested before the plain "fault" below, which takes any other method.
    if (what == "fault" && req.method == "DELETE") {
        faults.clear();
    } else if (what == "fault") {
        Fault f;
        f.status = body.value("status", 0);
        f.body = body.value("body", "");
        f.delay = std::chrono::milliseconds(body.value("delay_ms", 0));
        f.drop = body.value("drop", false);
        f.emptyOk = body.value("empty", false);
        f.notJsonOk = body.value("not_json", false);
        // Without "times" the fault stays until cleared. {"route": "GET /rest/v1/messages",
        // "status": 503, "times": 2} fails two reads and lets the third through.
        f.times = body.value("times", -1);
        faults[body.value("route", "")] = f;
    } else if (what == "hold-signups") {
        holdSignups = true;
    } else if (what == "release-signups") {
        holdSignups = false;
        released.notify_all();
    } else if (what == "clock") {
        // Leaving out "now", or sending text that does not parse, sets the clock running again.
        fixedNow = body["now"].is_string() ? parseIso(body["now"].get<std::string>()) : std::nullopt;
    } else if (what == "expires-in") {
        expiresIn = body["seconds"].is_number_integer() ? std::optional<int>(body["seconds"].get<int>()) : std::nullopt;
    } else if (what == "log") {
        Json list = Json::array();
        for (const auto& r : log)
            list.push_back(Json{
                {"method", r.method}, {"path", r.path}, {"query", r.query}, {"headers", r.headers}, {"body", r.body}});
        return answer(res, 200, list);
    } else if (what == "objects") {
        Json names = Json::array();
        for (const auto& [name, bytes] : objects)
            names.push_back(name);
        return answer(res, 200, names);
    } else if (what.starts_with("rows/") && tables.contains(what.substr(5))) {
        // Goes past visibility and all checks. A POST stores the body as it is and assigns no id,
        // so a message must bring its own.
        auto& rows = tables[what.substr(5)];
        if (req.method == "POST")
            rows.push_back(body);
        else
            return answer(res, 200, Json(rows));
    } else {
        return problem(res, 404, "No such hook");
    }
    // Reached by the hooks that change something; those that return data have answered above.
    res.status = 204;
}

LocalRelay::LocalRelay(std::string anonKey) : state_(std::make_unique<State>()) {
    state_->anonKey = std::move(anonKey);
    // Every method and path comes to one handler, which routes by itself (after the body is read).
    auto all = [this](const httplib::Request& req, httplib::Response& res) { state_->handle(req, res); };
    // PUT is registered as well, so that it is logged and can meet a fault like the rest, even
    // though no route accepts it.
    state_->server.Get(".*", all).Post(".*", all).Patch(".*", all).Delete(".*", all).Put(".*", all);
    state_->server.set_keep_alive_max_count(100);
}

LocalRelay::~LocalRelay() {
    // The thread must be joined before State goes: it uses the server in there, and destroying a
    // joinable std::thread ends the program.
    stop();
}

int LocalRelay::start() {
    // A second call returns the port already in use.
    if (state_->port)
        return state_->port;
    // Bound before the thread starts, so the port the system picked is known here and failure can
    // be reported as 0.
    int port = state_->server.bind_to_any_port("127.0.0.1");
    if (port <= 0)
        return 0;
    state_->port = port;
    state_->thread = std::thread([this] { state_->server.listen_after_bind(); });
    // Waits in steps of 1 ms, about 5 s at most, so that the server is normally accepting when the
    // caller gets the port.
    for (int waited = 0; !state_->server.is_running() && waited < 5000; ++waited)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return port;
}

void LocalRelay::stop() {
    if (!state_->thread.joinable())
        return;
    // Has to come first: a held sign-up blocks its handler, and the join below would wait for it
    // without end. The joinable test above makes a second stop() do nothing.
    releaseSignups();
    state_->server.stop();
    state_->thread.join();
}

int LocalRelay::port() const {
    return state_->port;
}

std::string LocalRelay::baseURL() const {
    return "http://127.0.0.1:" + std::to_string(state_->port) + "/";
}

const std::string& LocalRelay::anonKey() const {
    return state_->anonKey;
}

void LocalRelay::setFault(const std::string& route, Fault fault) {
    std::lock_guard lock(state_->mutex);
    // Replaces an earlier fault on the same route, including what was left of its count.
    state_->faults[route] = fault;
}

void LocalRelay::clearFaults() {
    std::lock_guard lock(state_->mutex);
    state_->faults.clear();
}

void LocalRelay::holdSignups() {
    std::lock_guard lock(state_->mutex);
    state_->holdSignups = true;
}

void LocalRelay::releaseSignups() {
    {
        std::lock_guard lock(state_->mutex);
        // Changed under the lock so that a sign-up cannot test the flag, miss the notification and
        // then sleep on.
        state_->holdSignups = false;
    }
    state_->released.notify_all();
}

// Lets a caller wait until a sign-up has really arrived and is blocked before going on.
int LocalRelay::signupsWaiting() const {
    std::lock_guard lock(state_->mutex);
    return state_->signupsWaiting;
}

void LocalRelay::setExpiresIn(std::optional<int> seconds) {
    std::lock_guard lock(state_->mutex);
    // Counts for sessions issued from now on; tokens already out keep their expiry.
    state_->expiresIn = seconds;
}

void LocalRelay::setNow(std::optional<std::chrono::system_clock::time_point> now) {
    std::lock_guard lock(state_->mutex);
    // Moving the clock forward expires tokens and invites without waiting: 3600 s on, a token of
    // default lifetime is refused.
    state_->fixedNow = now;
}

void LocalRelay::revokeAccessTokens() {
    std::lock_guard lock(state_->mutex);
    // Refresh tokens stay, so the next request gets a 401 and the client can still get a new
    // session.
    state_->access.clear();
}

std::vector<LoggedRequest> LocalRelay::requests() const {
    std::lock_guard lock(state_->mutex);
    return state_->log;
}

std::vector<LoggedRequest> LocalRelay::requests(const std::string& method, const std::string& path) const {
    std::vector<LoggedRequest> out;
    // Works on the copy that requests() makes under the lock. Locking here as well would deadlock.
    for (auto& r : requests())
        if (r.method == method && r.path == path)
            out.push_back(r);
    return out;
}

void LocalRelay::setBodyLogLimit(std::optional<std::size_t> bytes) {
    std::lock_guard lock(state_->mutex);
    state_->bodyLogLimit = bytes;
}

void LocalRelay::clearLog() {
    std::lock_guard lock(state_->mutex);
    state_->log.clear();
}

std::vector<Json> LocalRelay::rows(const std::string& table) const {
    // Returns all rows, hidden messages included, as a copy; an unknown table gives an empty list.
    std::lock_guard lock(state_->mutex);
    auto it = state_->tables.find(table);
    return it == state_->tables.end() ? std::vector<Json>() : it->second;
}

void LocalRelay::plantRow(const std::string& table, Json row) {
    std::lock_guard lock(state_->mutex);
    // Without an id a message gets the next one. With one, the counter moves past it if needed: id
    // 50 while the counter is at 3 makes it 51, id 2 while it is at 10 leaves 10.
    if (table == "messages" && !row.contains("id"))
        row["id"] = state_->nextMessageId++;
    else if (table == "messages")
        state_->nextMessageId = std::max(state_->nextMessageId, row["id"].get<std::int64_t>() + 1);
    state_->tables[table].push_back(std::move(row));
}

std::map<std::string, std::string> LocalRelay::objects() const {
    std::lock_guard lock(state_->mutex);
    return state_->objects;
}

void LocalRelay::plantObject(const std::string& name, std::string bytes) {
    std::lock_guard lock(state_->mutex);
    // Overwrites an object of the same name, unlike an upload. For a client to reach it, the name
    // must start with the id of one of its active pairs and a slash.
    state_->objects[name] = std::move(bytes);
}

std::int64_t LocalRelay::plantHiddenMessage(Json row) {
    std::lock_guard lock(state_->mutex);
    // The id is taken now, so messages sent later get higher ids yet are seen first. Releasing
    // this one then makes a lower id turn up after a higher one.
    std::int64_t id = state_->nextMessageId++;
    row["id"] = id;
    state_->hiddenMessages.insert(id);
    state_->tables["messages"].push_back(std::move(row));
    return id;
}

void LocalRelay::releaseMessage(std::int64_t id) {
    std::lock_guard lock(state_->mutex);
    // From the next read on the message is visible to its recipient; an id that is not hidden
    // changes nothing.
    state_->hiddenMessages.erase(id);
}

void LocalRelay::enableTestRoutes() {
    std::lock_guard lock(state_->mutex);
    state_->testRoutes = true;
}

// Makes a session without going through HTTP, so it is not logged, not held by holdSignups() and
// not hit by faults.
Json LocalRelay::signUp() {
    std::lock_guard lock(state_->mutex);
    Json session = state_->issue(uuid());
    return Json{{"user", session["user"]["id"]},
                {"access_token", session["access_token"]},
                {"refresh_token", session["refresh_token"]}};
}

} // namespace ambervale::localrelay
