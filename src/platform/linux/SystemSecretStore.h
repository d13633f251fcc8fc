#pragma once
// The secret store the program uses: the Secret Service when one answers on the session bus, the
// private files only where none does. Secrets left in the files (from a run without a Secret
// Service) are moved into it first: each is written, read back, and only then its file deleted.

#include "platform/SecretStore.h"

#include <filesystem>
#include <memory>
#include <string>

namespace ambervale::platform {

// `folder` is the file store's folder ($XDG_DATA_HOME/Veltrane/secrets); `service` the one service
// whose items it holds.
std::unique_ptr<SecretStore> openSystemSecretStore(const std::filesystem::path& folder, const std::string& service);

// Moves every secret of the file store into `target`, into the "default" alias's collection, else
// the "login" one; a secret that does not read back the same stays in its file. Returns how many
// moved.
int moveFileSecrets(const std::filesystem::path& folder, const std::string& service, SecretStore& target);

} // namespace ambervale::platform
