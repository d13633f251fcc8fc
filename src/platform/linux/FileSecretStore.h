#pragma once
// Secrets as private files, for machines where no Secret Service answers: one 0600 file per
// account, named by the account, in a 0700 folder of the user's own. It holds the items of one
// service; an account name outside [A-Za-z0-9._-] (or "." and "..") never names a file, so no name
// reaches outside the folder. It has one collection, the default.

#include "platform/SecretStore.h"

#include <filesystem>
#include <mutex>
#include <vector>

namespace ambervale::platform {

class FileSecretStore final : public SecretStore {
public:
    FileSecretStore(std::filesystem::path folder, std::string service);

    bool hasDefaultCollection() override { return true; }
    bool hasCollection(const std::string&) override { return false; }
    Result<std::optional<std::string>> read(const SecretQuery& query) override;
    Result<void> write(const SecretQuery& query, std::string_view secret) override;
    Result<void> remove(const SecretQuery& query) override;

    // The accounts that have a file, sorted.
    std::vector<std::string> accounts();
    const std::filesystem::path& folder() const { return folder_; }

private:
    Result<std::filesystem::path> fileFor(const SecretQuery& query) const;
    // The folder as it must be: a real folder of this user, mode 0700 (made or tightened so).
    Result<void> privateFolder(bool create) const;

    std::filesystem::path folder_;
    std::string service_;
    std::mutex mutex_;
};

} // namespace ambervale::platform
