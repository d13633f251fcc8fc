#pragma once
// The file changes that moving, archiving and queueing make in account folders, behind one seam:
// tests stand in an object whose chosen operation fails (they run as root, so permissions cannot
// make a write fail). Every operation names the path in its error.

#include "core/common/Result.h"

#include <filesystem>
#include <string_view>
#include <sys/types.h>

namespace ambervale::sessions {

class SessionFiles {
public:
    virtual ~SessionFiles() = default;

    // The folder and any missing parents (mode 0755, as Claude Code makes its own).
    virtual Result<void> makeFolders(const std::filesystem::path& folder);
    // A new file at `to` with the bytes and permission bits of `from`; fails when `to` exists.
    virtual Result<void> copyFile(const std::filesystem::path& from, const std::filesystem::path& to);
    // A new folder tree at `to` like `from`: symbolic links are copied as links, never followed.
    virtual Result<void> copyFolder(const std::filesystem::path& from, const std::filesystem::path& to);
    // Writes `data` to the file at the path (a symbolic link there is not followed), flushed to disk,
    // with exactly the permission bits `mode`; a file already there is overwritten.
    virtual Result<void> writeFile(const std::filesystem::path& path, std::string_view data, mode_t mode);
    // Renames, failing with code "exists" when something is at `to`.
    virtual Result<void> renameNoReplace(const std::filesystem::path& from, const std::filesystem::path& to);
    // Renames over whatever is at `to`.
    virtual Result<void> replace(const std::filesystem::path& from, const std::filesystem::path& to);
    // Removes a file, a link or a whole folder tree; nothing there is no failure.
    virtual Result<void> remove(const std::filesystem::path& path);

    // The real file system.
    static SessionFiles& real();
};

// Error::code of renameNoReplace when the target is taken.
inline constexpr const char* targetExistsCode = "exists";

} // namespace ambervale::sessions
