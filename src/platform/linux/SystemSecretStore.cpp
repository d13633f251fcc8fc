#include "platform/linux/SystemSecretStore.h"

#include "platform/linux/FileSecretStore.h"
#include "platform/linux/LibsecretStore.h"

namespace ambervale::platform {

int moveFileSecrets(const std::filesystem::path& folder, const std::string& service, SecretStore& target) {
    std::error_code ec;
    if (!std::filesystem::is_directory(folder, ec))
        return 0;
    std::optional<std::string> collection;
    if (!target.hasDefaultCollection()) {
        if (!target.hasCollection("login"))
            return 0;
        collection = "login";
    }
    FileSecretStore files(folder, service);
    int moved = 0;
    for (const auto& account : files.accounts()) {
        SecretQuery inFile{.service = service, .account = account, .collection = std::nullopt};
        auto secret = files.read(inFile);
        if (!secret || !*secret)
            continue;
        SecretQuery inStore{.service = service, .account = account, .collection = collection};
        if (!target.write(inStore, **secret))
            continue;
        auto back = target.read(inStore);
        if (!back || *back != *secret)
            continue;
        if (files.remove(inFile))
            ++moved;
    }
    return moved;
}

std::unique_ptr<SecretStore> openSystemSecretStore(const std::filesystem::path& folder, const std::string& service) {
    auto keyring = LibsecretStore::open();
    if (!keyring)
        return std::make_unique<FileSecretStore>(folder, service);
    moveFileSecrets(folder, service, **keyring);
    return std::move(*keyring);
}

} // namespace ambervale::platform
