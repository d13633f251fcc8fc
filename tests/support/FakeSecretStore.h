#pragma once
// An in-memory secret store with the faults of a real one: a locked or silent store, failing
// writes, and a chosen set of collections. Thread-safe.

#include "platform/SecretStore.h"

#include <map>
#include <mutex>
#include <set>
#include <tuple>

namespace ambervale::testing {

class FakeSecretStore final : public platform::SecretStore {
public:
    // Whether the "default" alias names a collection, and which named collections exist.
    bool defaultCollection = true;
    std::set<std::string> collections{"login"};
    // Reads and writes fail (as a locked collection or a store that does not answer).
    bool failReads = false;
    bool failWrites = false;
    // The Error::code of those failures: "locked", or "secretService" for a store that stopped answering.
    std::string failureCode = "locked";

    bool hasDefaultCollection() override {
        std::lock_guard lock(mutex_);
        return defaultCollection;
    }
    bool hasCollection(const std::string& name) override {
        std::lock_guard lock(mutex_);
        return collections.contains(name);
    }
    Result<std::optional<std::string>> read(const platform::SecretQuery& q) override {
        std::lock_guard lock(mutex_);
        ++reads;
        if (failReads)
            return Error("The keyring is locked.", failureCode);
        auto it = items_.find(key(q));
        if (it == items_.end())
            return std::optional<std::string>();
        return std::optional<std::string>(it->second);
    }
    Result<void> write(const platform::SecretQuery& q, std::string_view secret) override {
        std::lock_guard lock(mutex_);
        ++writes;
        if (failWrites)
            return Error("The keyring is locked.", failureCode);
        items_[key(q)] = std::string(secret);
        return success();
    }
    Result<void> remove(const platform::SecretQuery& q) override {
        std::lock_guard lock(mutex_);
        items_.erase(key(q));
        return success();
    }

    // The items by (collection, service, account); the default collection is "".
    std::map<std::tuple<std::string, std::string, std::string>, std::string> items() const {
        std::lock_guard lock(mutex_);
        return items_;
    }
    int reads = 0;
    int writes = 0;

private:
    static std::tuple<std::string, std::string, std::string> key(const platform::SecretQuery& q) {
        return {q.collection.value_or(""), q.service, q.account};
    }
    mutable std::mutex mutex_;
    std::map<std::tuple<std::string, std::string, std::string>, std::string> items_;
};

} // namespace ambervale::testing
