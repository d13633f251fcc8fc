/*
 * Keeps text items of one service in the secret store. Each operation builds a plain query and has
 * LoginKeychain point it at a collection, so searches and adds reach the same place. lookup keeps
 * a failure apart from a missing item, read folds both into none, and isAvailable runs write, read
 * and remove in turn on a throwaway item.
 */
#include "core/relay/RelayKeychain.h"

#include "core/common/Uuid.h"

namespace ambervale::relay {

const std::optional<std::string>& LoginKeychain::explicitCollection() {
    std::call_once(once_, [this] {
        // The choice is kept: a default collection that appears later does not undo an explicit
        // "login".
        if (!store_.hasDefaultCollection() && store_.hasCollection("login"))
            explicit_ = "login";
    });
    return explicit_;
}

bool LoginKeychain::exists() {
    return explicitCollection().has_value() || store_.hasDefaultCollection();
}

platform::SecretQuery LoginKeychain::forSearch(platform::SecretQuery query) {
    if (const auto& collection = explicitCollection())
        query.collection = *collection;
    return query;
}

platform::SecretQuery LoginKeychain::forAdd(platform::SecretQuery query) {
    return forSearch(std::move(query));
}

platform::SecretQuery RelayKeychain::query(const std::string& account) const {
    return platform::SecretQuery{.service = relayKeychainService, .account = account, .collection = std::nullopt};
}

Result<std::optional<std::string>> RelayKeychain::lookup(const std::string& account) {
    return store_.read(login_.forSearch(query(account)));
}

std::optional<std::string> RelayKeychain::read(const std::string& account) {
    auto found = lookup(account);
    return found ? *found : std::nullopt;
}

bool RelayKeychain::write(const std::string& account, const std::string& text) {
    if (!login_.exists())
        return false;
    // The store replaces the item in one step, so there is no moment without one.
    return store_.write(login_.forAdd(query(account)), text).ok();
}

void RelayKeychain::remove(const std::string& account) {
    (void)store_.remove(login_.forSearch(query(account)));
}

bool RelayKeychain::isAvailable() {
    if (!login_.exists())
        return false;
    // A fresh UUID keeps the probe clear of real items and of another probe running meanwhile.
    std::string probe = probeAccountPrefix + makeUpperUUID();
    if (!write(probe, "1"))
        return false;
    auto back = read(probe);
    remove(probe);
    return back && *back == "1";
}

} // namespace ambervale::relay
