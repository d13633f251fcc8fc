/*
 * Keeps each secret as the whole content of one file and makes the folder's owner and mode a
 * condition for reading or writing. Both operations turn the query into a path with fileFor, then
 * pass privateFolder, then touch the file; remove needs just the path. The public operations that
 * reach the disk hold the mutex throughout, and the private helpers rely on that instead of
 * locking again.
 */
#include "platform/linux/FileSecretStore.h"

#include "core/common/FileIO.h"

#include <algorithm>
#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace ambervale::platform {
namespace {

// An empty name or "." would mean the folder itself and ".." its parent; a slash fails the
// character test.
bool isSafeName(const std::string& name) {
    if (name.empty() || name == "." || name == "..")
        return false;
    return std::all_of(name.begin(), name.end(), [](unsigned char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
               c == '-';
    });
}

} // namespace

FileSecretStore::FileSecretStore(std::filesystem::path folder, std::string service)
    : folder_(std::move(folder)), service_(std::move(service)) {}

Result<std::filesystem::path> FileSecretStore::fileFor(const SecretQuery& query) const {
    if (query.service != service_)
        return Error("The secrets folder holds only the items of " + service_ + ".", "wrongService");
    if (query.collection)
        return Error("The secrets folder has no keyring " + *query.collection + ".", "noCollection");
    if (!isSafeName(query.account))
        return Error("\"" + query.account + "\" cannot name a secret file.", "badName");
    return folder_ / query.account;
}

Result<void> FileSecretStore::privateFolder(bool create) const {
    struct stat st {};
    // lstat does not follow links, so a link in place of the folder fails the S_ISDIR test below
    // even when it leads to a real folder.
    if (::lstat(folder_.c_str(), &st) != 0) {
        if (errno != ENOENT || !create)
            return systemError("Cannot open the secrets folder", folder_, errno);
        if (auto made = createDirectories(folder_, 0700); !made)
            return made;
        // Looked at again so that the checks below have the new folder's owner and mode to work
        // on.
        if (::lstat(folder_.c_str(), &st) != 0)
            return systemError("Cannot open the secrets folder", folder_, errno);
    }
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
        return Error("The secrets folder " + folder_.string() + " is not a folder of this user.", "notPrivate");
    // The mask covers the set-id and sticky bits too, so a mode of 01700 is also reset to 0700.
    if ((st.st_mode & 07777) != 0700 && ::chmod(folder_.c_str(), 0700) != 0)
        return systemError("Cannot make the secrets folder private", folder_, errno);
    return success();
}

Result<std::optional<std::string>> FileSecretStore::read(const SecretQuery& query) {
    std::lock_guard lock(mutex_);
    auto file = fileFor(query);
    if (!file)
        return file.error();
    struct stat st {};
    // privateFolder(false) would report a missing folder as an error; for a reader it means that
    // nothing is stored yet.
    if (::lstat(folder_.c_str(), &st) != 0 && errno == ENOENT)
        return std::optional<std::string>();
    if (auto folder = privateFolder(false); !folder)
        return folder.error();
    auto text = readFile(*file);
    if (!text) {
        if (text.error().code == missingFileCode)
            return std::optional<std::string>();
        return text.error();
    }
    return std::optional<std::string>(std::move(*text));
}

Result<void> FileSecretStore::write(const SecretQuery& query, std::string_view secret) {
    std::lock_guard lock(mutex_);
    auto file = fileFor(query);
    if (!file)
        return file.error();
    if (auto folder = privateFolder(true); !folder)
        return folder;
    // Renamed into place: a reader finds the old secret or the new one.
    return writeFileAtomic(*file, secret, WriteOptions{.newFileMode = 0600, .forceMode = 0600});
}

Result<void> FileSecretStore::remove(const SecretQuery& query) {
    std::lock_guard lock(mutex_);
    auto file = fileFor(query);
    if (!file)
        return file.error();
    // unlink takes away a link itself, not its target. A missing file counts as deleted, so
    // removing twice succeeds.
    if (::unlink(file->c_str()) != 0 && errno != ENOENT)
        return systemError("Cannot delete the secret", *file, errno);
    return success();
}

std::vector<std::string> FileSecretStore::accounts() {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(folder_, ec)) {
        std::string name = entry.path().filename().string();
        // is_regular_file follows links, hence the separate link test.
        if (isSafeName(name) && entry.is_regular_file(ec) && !entry.is_symlink(ec))
            out.push_back(name);
    }
    std::sort(out.begin(), out.end());
    return out;
}

} // namespace ambervale::platform
