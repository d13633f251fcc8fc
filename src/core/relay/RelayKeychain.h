#pragma once
// The relay's secrets (identity key, refresh token, pair keys) as items of the service
// "Veltrane relay" in a secret store that the caller hands in. Safe to call from any thread; the
// store does the locking.

#include "platform/SecretStore.h"

#include <mutex>
#include <optional>
#include <string>

namespace ambervale::relay {

inline constexpr const char* relayKeychainService = "Veltrane relay";
inline constexpr const char* identityKeyAccount = "identity-key";
inline constexpr const char* refreshTokenAccount = "refresh-token";
inline constexpr const char* pairAccountPrefix = "pair-";
inline constexpr const char* probeAccountPrefix = "probe-";

// Where the relay's items go: the collection the "default" alias names, else the "login"
// collection, opened explicitly.
class LoginKeychain {
public:
    explicit LoginKeychain(platform::SecretStore& store) : store_(store) {}

    // The "login" collection when no "default" alias answered on first use, else none (the ordinary
    // queries find the default collection). Worked out once, safely from several threads.
    const std::optional<std::string>& explicitCollection();
    // Whether some collection can hold the relay's items: the explicit one, or a default collection
    // asked for now.
    bool exists();
    // The query pointed at the explicit collection when there is one; unchanged otherwise.
    platform::SecretQuery forSearch(platform::SecretQuery query);
    platform::SecretQuery forAdd(platform::SecretQuery query);

private:
    platform::SecretStore& store_;
    std::once_flag once_;
    std::optional<std::string> explicit_;
};

class RelayKeychain {
public:
    explicit RelayKeychain(platform::SecretStore& store) : store_(store), login_(store) {}
    RelayKeychain(const RelayKeychain&) = delete;
    RelayKeychain& operator=(const RelayKeychain&) = delete;

    // The stored text; none for a missing item and for every failure.
    std::optional<std::string> read(const std::string& account);
    // The stored text or none for a missing item; a store that could not answer is an Error.
    Result<std::optional<std::string>> lookup(const std::string& account);
    // Replaces the item in one step; false when nothing could hold it or the store failed.
    bool write(const std::string& account, const std::string& text);
    // Removes the item; failures are ignored.
    void remove(const std::string& account);
    // Whether an item can be written and read back now; leaves no probe item behind.
    bool isAvailable();

    LoginKeychain& login() { return login_; }

private:
    platform::SecretQuery query(const std::string& account) const;

    platform::SecretStore& store_;
    LoginKeychain login_;
};

} // namespace ambervale::relay
