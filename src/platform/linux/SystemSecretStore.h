#pragma once
// The secret store the program uses: the Secret Service when one answers on the session bus, the
// private files only where none does.
//
// Which of the two holds the secrets is chosen once, on first use, and written down (the record);
// from then on only that store is read. A keyring that is slow to start is waited for (a bounded
// time, D-Bus activation included) before files are chosen, and a recorded keyring that does not
// answer makes every operation fail with a clear error: it is never stood in for by the files, where
// an empty store would have the relay make this computer a new identity.
//
// Secrets in the files move to the keyring once it answers: each is written and read back, then the
// keyring is recorded, and only then are the files deleted. An item the keyring already holds with
// another secret is kept as it is, and the file beside it stays (nothing is lost; it is read no more).

#include "platform/SecretStore.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace ambervale::platform {

// Which store holds the secrets, as the record names it.
enum class SecretHome { keyring, files };

struct SystemSecretOptions {
    // The file store's folder ($XDG_DATA_HOME/Veltrane/secrets) and the one service it holds.
    std::filesystem::path folder;
    std::string service;
    // The record of the chosen store; empty means "secret-store" beside the folder.
    std::filesystem::path record;
    // How long the first use waits for a Secret Service to answer before the files are chosen.
    std::chrono::milliseconds firstWait{std::chrono::seconds(15)};
    // How long a later operation waits for a recorded keyring that is not connected.
    std::chrono::milliseconds reconnectWait{std::chrono::seconds(2)};
    // After a failed connection, operations fail at once for this long before one asks again.
    std::chrono::milliseconds retryAfter{std::chrono::seconds(5)};
};

// Connects to the Secret Service, waiting at most the given time for it to answer; the seam tests
// replace.
using KeyringConnector = std::function<Result<std::unique_ptr<SecretStore>>(std::chrono::milliseconds)>;

// Waits at most `wait` for a Secret Service on the session bus: started through D-Bus activation
// where the bus can start one, else for the name to be taken by a daemon that starts by itself.
// An Error when there is no session bus or nothing answered in time.
Result<void> waitForSecretService(std::chrono::milliseconds wait);
// waitForSecretService, then a LibsecretStore.
Result<std::unique_ptr<SecretStore>> connectKeyring(std::chrono::milliseconds wait);

// The record's form: one word, "keyring" or "files"; none for a missing or unreadable record.
std::optional<SecretHome> readSecretHome(const std::filesystem::path& record);
Result<void> writeSecretHome(const std::filesystem::path& record, SecretHome home);

// The store that chooses on first use (never in its constructor, so a GUI thread that makes it
// does not wait) and then reaches only the chosen store. Every operation may be called from any
// thread; they run one at a time.
std::unique_ptr<SecretStore> openSystemSecretStore(SystemSecretOptions options,
                                                   KeyringConnector connect = connectKeyring);
inline std::unique_ptr<SecretStore> openSystemSecretStore(const std::filesystem::path& folder,
                                                          const std::string& service) {
    return openSystemSecretStore(SystemSecretOptions{.folder = folder, .service = service});
}

// What a move of the file secrets did.
struct SecretMove {
    int moved = 0;  // written, read back the same, file deleted
    int kept = 0;   // the keyring holds another secret under the name: both stay, the keyring's counts
    int failed = 0; // could not be written or read back: the file stays
};

// Copies every secret of the file store into `target` (the "default" alias's collection, else the
// "login" one) and checks each reads back; deletes the files only when none failed, after
// `beforeDelete` (which records the keyring) succeeded. A target with neither collection fails all.
SecretMove moveFileSecrets(const std::filesystem::path& folder, const std::string& service, SecretStore& target,
                           const std::function<Result<void>()>& beforeDelete = {});

} // namespace ambervale::platform
