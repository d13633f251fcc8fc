/*
 * Turns the messaging settings to and from JSON and answers which accounts and sessions take part.
 * Decoding starts from a value with every default in place and lets each present key overwrite its
 * own field, so an absent key needs no handling of its own; a single wrong type discards the whole
 * result. Encoding writes the same key names back, so a new setting has to be added to both lists.
 * An account is identified by the exact text of its sessions folder, both in the lookups and when
 * discovered accounts are merged in.
 */
#include "core/messaging/TrellConfig.h"

#include "core/common/Paths.h"

#include <algorithm>
#include <optional>

namespace ambervale::messaging {

std::string defaultSocketDir() {
    return paths().socketsDir.string();
}

namespace {

Error wrongType(std::string_view key, std::string_view expected) {
    return Error("The messaging setting \"" + std::string(key) + "\" is not " + std::string(expected) + ".",
                 "invalidConfig");
}

// Reads an optional member into `target`: absent or null keeps it, the right type replaces it, any
// other type is an error. The reader turns a JSON value into the field's type or nothing.
template <typename T, typename Reader>
Result<void> readInto(const Json& object, std::string_view key, std::string_view expected, T& target, Reader read) {
    const Json* value = member(object, key);
    if (!value || value->is_null())
        return success();
    // The target is written only after the read has succeeded, so a value of the wrong type leaves
    // the field as it was.
    std::optional<T> parsed = read(*value);
    if (!parsed)
        return wrongType(key, expected);
    target = std::move(*parsed);
    return success();
}

std::optional<bool> asBool(const Json& v) {
    return v.is_boolean() ? std::optional(v.get<bool>()) : std::nullopt;
}
std::optional<std::string> asString(const Json& v) {
    return v.is_string() ? std::optional(v.get<std::string>()) : std::nullopt;
}
std::optional<std::int64_t> asInt(const Json& v) {
    return integralValue(v);
}
// Whole numbers pass as well, so 24 and 24.0 both load.
std::optional<double> asDouble(const Json& v) {
    return v.is_number() ? std::optional(v.get<double>()) : std::nullopt;
}

// One bad element fails the whole list: ["a", 2] read with asString gives nothing, not ["a"]. An
// empty array is a valid value and replaces the default with an empty list.
template <typename T, typename Element> auto asArrayOf(Element element) {
    return [element](const Json& v) -> std::optional<std::vector<T>> {
        if (!v.is_array())
            return std::nullopt;
        std::vector<T> out;
        out.reserve(v.size());
        for (const auto& e : v) {
            std::optional<T> item = element(e);
            if (!item)
                return std::nullopt;
            out.push_back(std::move(*item));
        }
        return out;
    };
}

// Every key is required in an account object.
std::optional<AccountConfig> asAccount(const Json& v) {
    if (!v.is_object())
        return std::nullopt;
    auto sessionsDir = stringMember(v, "sessionsDir");
    auto label = stringMember(v, "label");
    auto allowed = stringListMember(v, "allowedSessions");
    auto enabled = boolMember(v, "enabled");
    if (!sessionsDir || !label || !allowed || !enabled)
        return std::nullopt;
    return AccountConfig{std::move(*sessionsDir), std::move(*label), std::move(*allowed), *enabled};
}

} // namespace

Result<TrellConfig> TrellConfig::decode(const Json& object) {
    if (!object.is_object())
        return Error("The messaging settings are not a JSON object.", "invalidConfig");
    TrellConfig c;
    // The braced list is evaluated in full, from top to bottom, before the loop body first runs.
    // Every key is therefore read even when an early one is wrong, and the error returned is that
    // of the first failing key in this order. The half-filled value is local and is dropped on
    // that return.
    for (auto step : {
             readInto(object, "enabled", "true or false", c.enabled, asBool),
             readInto(object, "trellName", "a text", c.trellName, asString),
             readInto(object, "accounts", "a list of complete accounts", c.accounts,
                      asArrayOf<AccountConfig>(asAccount)),
             readInto(object, "socketDir", "a text", c.socketDir, asString),
             readInto(object, "supportedPeerProtocols", "a list of whole numbers", c.supportedPeerProtocols,
                      asArrayOf<std::int64_t>(asInt)),
             readInto(object, "trustedVersions", "a list of texts", c.trustedVersions,
                      asArrayOf<std::string>(asString)),
             readInto(object, "pauseOnUnknownVersion", "true or false", c.pauseOnUnknownVersion, asBool),
             readInto(object, "autoTrustCompatibleVersions", "true or false", c.autoTrustCompatibleVersions, asBool),
             readInto(object, "maxMessagesPerMinute", "a whole number", c.maxMessagesPerMinute, asInt),
             readInto(object, "maxMessageBytes", "a whole number", c.maxMessageBytes, asInt),
             readInto(object, "replyMemoryHours", "a number", c.replyMemoryHours, asDouble),
             readInto(object, "logMessageText", "true or false", c.logMessageText, asBool),
         }) {
        if (!step)
            return step.error();
    }
    // This has to follow the reads, because it looks at the stored name. After it, encode writes
    // the current default, so the former name disappears with the next save.
    if (c.trellName == formerName)
        c.trellName = std::string(texts::defaultTrellName);
    return c;
}

Json TrellConfig::encode() const {
    // Set up as an array from the start, so that a configuration without accounts is written as []
    // and not as null.
    Json accountList = Json::array();
    for (const auto& a : accounts)
        accountList.push_back({{"sessionsDir", a.sessionsDir},
                               {"label", a.label},
                               {"allowedSessions", a.allowedSessions},
                               {"enabled", a.enabled}});
    return Json{
        {"enabled", enabled},
        {"trellName", trellName},
        {"accounts", std::move(accountList)},
        {"socketDir", socketDir},
        {"supportedPeerProtocols", supportedPeerProtocols},
        {"trustedVersions", trustedVersions},
        {"pauseOnUnknownVersion", pauseOnUnknownVersion},
        {"autoTrustCompatibleVersions", autoTrustCompatibleVersions},
        {"maxMessagesPerMinute", maxMessagesPerMinute},
        {"maxMessageBytes", maxMessageBytes},
        {"replyMemoryHours", replyMemoryHours},
        {"logMessageText", logMessageText},
    };
}

const AccountConfig* TrellConfig::account(std::string_view accountID) const {
    auto it = std::find_if(accounts.begin(), accounts.end(), [&](const auto& a) { return a.sessionsDir == accountID; });
    return it == accounts.end() ? nullptr : &*it;
}

bool TrellConfig::isAllowed(const SessionRecord& session) const {
    // An unknown folder gives nullptr here, so the pointer is tested before anything else. A
    // disabled account shuts out all its sessions, whatever its list holds.
    const AccountConfig* a = account(session.accountID);
    return a && a->enabled &&
           std::find(a->allowedSessions.begin(), a->allowedSessions.end(), session.name) != a->allowedSessions.end();
}

// A folder that appears twice in the input is added by its first pair, and the second pair only
// updates the label, so the later label stays. The enabled flag and allow list of an account
// already present are left alone, which keeps the user's choices through each new discovery.
bool TrellConfig::merge(const std::vector<std::pair<std::string, std::string>>& discovered) {
    bool changed = false;
    for (const auto& [sessionsDir, label] : discovered) {
        auto it = std::find_if(accounts.begin(), accounts.end(),
                               [&dir = sessionsDir](const auto& a) { return a.sessionsDir == dir; });
        if (it == accounts.end()) {
            // Growing the list can move its elements, which ends the validity of a pointer taken
            // from account() earlier.
            accounts.push_back(AccountConfig{sessionsDir, label, {}, true});
            changed = true;
        } else if (it->label != label) {
            it->label = label;
            changed = true;
        }
    }
    return changed;
}

} // namespace ambervale::messaging
