#include "core/common/FileIO.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace ambervale {

Error systemError(std::string_view what, const fs::path& path, int errnum) {
    std::string text(what);
    if (!path.empty())
        text += " " + path.string();
    text += ": ";
    text += std::strerror(errnum);
    return Error(std::move(text));
}

Result<std::string> readFile(const fs::path& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return systemError("Could not read", path, errno);
    std::string data;
    char buffer[65536];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            int saved = errno;
            ::close(fd);
            return systemError("Could not read", path, saved);
        }
        if (n == 0)
            break;
        data.append(buffer, static_cast<size_t>(n));
    }
    ::close(fd);
    return data;
}

fs::path resolveFinalSymlinks(const fs::path& path) {
    fs::path current = path;
    for (int hop = 0; hop < 40; ++hop) {
        std::error_code ec;
        if (!fs::is_symlink(fs::symlink_status(current, ec)))
            return current;
        fs::path target = fs::read_symlink(current, ec);
        if (ec)
            return current;
        current = target.is_absolute() ? target : current.parent_path() / target;
    }
    return current;
}

Result<void> writeFileAtomic(const fs::path& requested, std::string_view data, WriteOptions options) {
    const fs::path target = resolveFinalSymlinks(requested);
    fs::path folder = target.parent_path();
    if (folder.empty())
        folder = ".";

    struct stat existing {};
    bool exists = ::stat(target.c_str(), &existing) == 0;
    mode_t mode = options.forceMode ? *options.forceMode
                  : exists          ? (existing.st_mode & 07777)
                                    : options.newFileMode.value_or(0);

    std::string pattern = (folder / ("." + target.filename().string() + ".tmp-XXXXXX")).string();
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    int fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0)
        return systemError("Could not write", target, errno);
    fs::path temp(name.data());

    auto fail = [&](int errnum) -> Result<void> {
        ::close(fd);
        ::unlink(temp.c_str());
        return systemError("Could not write", target, errnum);
    };

    if (mode == 0) {
        // New file with no requested mode: what the umask allows for 0666.
        mode_t mask = ::umask(0);
        ::umask(mask);
        mode = 0666 & ~mask;
    }
    if (::fchmod(fd, mode) != 0)
        return fail(errno);
    if (exists && !options.forceMode && ::geteuid() == 0)
        (void)::fchown(fd, existing.st_uid, existing.st_gid);

    size_t written = 0;
    while (written < data.size()) {
        ssize_t n = ::write(fd, data.data() + written, data.size() - written);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return fail(errno);
        }
        written += static_cast<size_t>(n);
    }
    if (::fsync(fd) != 0)
        return fail(errno);
    if (::close(fd) != 0) {
        int saved = errno;
        ::unlink(temp.c_str());
        return systemError("Could not write", target, saved);
    }
    if (::rename(temp.c_str(), target.c_str()) != 0) {
        int saved = errno;
        ::unlink(temp.c_str());
        return systemError("Could not write", target, saved);
    }
    int dirfd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirfd >= 0) {
        (void)::fsync(dirfd);
        ::close(dirfd);
    }
    return success();
}

Result<void> createDirectories(const fs::path& path, mode_t mode) {
    if (path.empty())
        return success();
    std::error_code ec;
    if (fs::is_directory(path, ec))
        return success();
    if (path.has_parent_path() && path.parent_path() != path) {
        auto parent = createDirectories(path.parent_path(), mode);
        if (!parent)
            return parent;
    }
    if (::mkdir(path.c_str(), mode) != 0 && errno != EEXIST)
        return systemError("Could not create the folder", path, errno);
    if (!fs::is_directory(path, ec))
        return Error("Could not create the folder " + path.string() + ": a file is in the way");
    return success();
}

} // namespace ambervale
