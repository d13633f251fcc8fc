#pragma once
// The desktop's Secret Service through libsecret. Items carry the attributes "service" and
// "account" (the generic schema, so other tools can find them); a query without a collection means
// the collection the "default" alias names, and a named one is the collection of that name
// ("login"). A locked collection is an error for every operation: nothing here prompts, and a
// locked keyring is never taken for an empty one.

#include "platform/SecretStore.h"

#include <memory>
#include <mutex>

namespace ambervale::platform {

class LibsecretStore final : public SecretStore {
public:
    // A connection of its own to the Secret Service on the session bus; an Error when there is no
    // bus or nothing answers for the service.
    static Result<std::unique_ptr<LibsecretStore>> open();
    ~LibsecretStore() override;

    bool hasDefaultCollection() override;
    bool hasCollection(const std::string& name) override;
    Result<std::optional<std::string>> read(const SecretQuery& query) override;
    Result<void> write(const SecretQuery& query, std::string_view secret) override;
    Result<void> remove(const SecretQuery& query) override;

    // Locks the collection (the "default" alias's when none is named); for tests of a locked keyring.
    Result<void> lock(const std::optional<std::string>& collection);

private:
    struct Impl;
    explicit LibsecretStore(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
    std::mutex mutex_;
};

} // namespace ambervale::platform
