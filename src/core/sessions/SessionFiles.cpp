/*
 * Makes the real changes on disk and turns failures into errors that callers can show. Calls to
 * std::filesystem report through an error_code and fsError, direct system calls through errno and
 * systemError. The one failure callers are meant to tell apart, a taken target in renameNoReplace,
 * gets its own code. The class holds no data, so the single object from real() can serve all
 * callers.
 */
#include "core/sessions/SessionFiles.h"

#include "core/common/FileIO.h"
#include "core/common/Rename.h"
#include "core/common/UniqueFd.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace fs = std::filesystem;

namespace ambervale::sessions {

namespace {

Error fsError(std::string_view what, const fs::path& path, const std::error_code& ec) {
    return Error(std::string(what) + " " + path.string() + ": " + ec.message());
}

} // namespace

Result<void> SessionFiles::makeFolders(const fs::path& folder) {
    return createDirectories(folder, 0755);
}

Result<void> SessionFiles::copyFile(const fs::path& from, const fs::path& to) {
    std::error_code ec;
    // A false result with no error set would otherwise give a message that reads like success, so
    // file_exists stands in.
    if (!fs::copy_file(from, to, fs::copy_options::none, ec))
        return fsError("Couldn't copy to", to, ec ? ec : std::make_error_code(std::errc::file_exists));
    return success();
}

Result<void> SessionFiles::copyFolder(const fs::path& from, const fs::path& to) {
    std::error_code ec;
    // A folder already at `to` would be merged into, so callers pass a fresh name.
    fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::copy_symlinks, ec);
    if (ec)
        return fsError("Couldn't copy to", to, ec);
    return success();
}

Result<void> SessionFiles::writeFile(const fs::path& path, std::string_view data, mode_t mode) {
    // Created with 0600, so a new file is closed to other users until the wanted bits are set.
    UniqueFd file(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!file)
        return systemError("Couldn't write", path, errno);
    // Unlike the mode given to open, fchmod is not reduced by the umask.
    if (::fchmod(file.get(), mode) != 0)
        return systemError("Couldn't write", path, errno);
    const char* p = data.data();
    std::size_t left = data.size();
    while (left > 0) {
        // A write may take only part of the data: 4 of 10 bytes written leaves 6 for the next
        // round.
        const ssize_t n = ::write(file.get(), p, left);
        if (n < 0 && errno == EINTR)
            continue;
        // A result of 0 sets no errno and would loop forever, so it is reported as a full disk.
        if (n <= 0)
            return systemError("Couldn't write", path, n < 0 ? errno : ENOSPC);
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    // Flushed before returning, so a caller that renames the file next does not put a name in
    // place ahead of its data.
    if (::fsync(file.get()) != 0)
        return systemError("Couldn't write", path, errno);
    // Closed by hand because some file systems report a failed write only here.
    if (file.close() != 0)
        return systemError("Couldn't write", path, errno);
    return success();
}

Result<void> SessionFiles::renameNoReplace(const fs::path& from, const fs::path& to) {
    // The helper returns the error number itself, with 0 for success.
    if (const int err = ::ambervale::renameNoReplace(from, to); err != 0) {
        Error e = systemError("Couldn't move into place", to, err);
        if (err == EEXIST)
            e.code = targetExistsCode;
        return e;
    }
    return success();
}

Result<void> SessionFiles::replace(const fs::path& from, const fs::path& to) {
    if (::rename(from.c_str(), to.c_str()) != 0)
        return systemError("Couldn't move into place", to, errno);
    return success();
}

Result<void> SessionFiles::remove(const fs::path& path) {
    std::error_code ec;
    fs::remove_all(path, ec);
    if (ec)
        return fsError("Couldn't remove", path, ec);
    return success();
}

SessionFiles& SessionFiles::real() {
    static SessionFiles files;
    return files;
}

} // namespace ambervale::sessions
