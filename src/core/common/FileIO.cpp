/*
 * Reads files up to a size limit, replaces them atomically, locks them and makes private folders.
 * A read opens the file, checks the opened descriptor and then counts bytes as they arrive. A
 * write first settles where a link may lead, fills a temporary file beside the target and renames
 * it into place; until that rename, the prepared write owns the temporary file and deletes it if
 * dropped. Failures come back as errors built from errno, so the code saves errno before calls
 * that could change it.
 */
#include "core/common/FileIO.h"

#include "core/common/Paths.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <linux/openat2.h>
#include <map>
#include <mutex>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>
#include <utility>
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

namespace {

// Uses a larger unit only for exact multiples, so the limit is never rounded: 1,048,576 is "1 MiB"
// but 1,536 is "1536 bytes".
std::string sizeText(std::size_t bytes) {
    if (bytes >= (std::size_t{1} << 20) && bytes % (std::size_t{1} << 20) == 0)
        return std::to_string(bytes >> 20) + " MiB";
    if (bytes >= 1024 && bytes % 1024 == 0)
        return std::to_string(bytes >> 10) + " KiB";
    return std::to_string(bytes) + " bytes";
}

Error tooLarge(const fs::path& path, std::size_t limit) {
    return Error(path.string() + " is larger than " + sizeText(limit) + ", so it was not read.", fileTooLargeCode);
}

} // namespace

// Opens a path below the descriptor `folder`, refusing symbolic links and any way out. Returns a
// descriptor the caller must close, or -1 with errno set: ELOOP for a link and EXDEV for leaving
// the folder, which openRegularFile turns into messages of their own.
int openBeneath(int folder, const std::string& relative, int flags) {
    if (folder < 0) {
        errno = EBADF;
        return -1;
    }
    // An empty path means the folder itself; the system call would refuse an empty name.
    const std::string path = relative.empty() ? std::string(".") : relative;
    open_how how{};
    how.flags = static_cast<std::uint64_t>(flags | O_CLOEXEC);
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    long fd = ::syscall(SYS_openat2, folder, path.c_str(), &how, sizeof how);
    if (fd >= 0 || errno != ENOSYS)
        return static_cast<int>(fd);

    // A kernel without openat2: the same walk, one component at a time. With no link allowed on the
    // way, ".." resolves as it reads, so a path that leaves the folder is known before any walk.
    const std::string normal = fs::path(path).lexically_normal().string();
    // "a/../../b" becomes "../b" and is refused with the kernel's own error, while "a/../b"
    // becomes plain "b".
    if (normal.front() == '/' || normal == ".." || normal.starts_with("../")) {
        errno = EXDEV;
        return -1;
    }
    // With a trailing slash left on, the last component would be an empty name.
    const std::string walked = normal.ends_with('/') ? normal.substr(0, normal.size() - 1) : normal;
    // A duplicate, so the walk can close each folder it leaves while the caller's descriptor stays
    // open.
    UniqueFd at(::dup(folder));
    std::size_t start = 0;
    while (at) {
        std::size_t slash = walked.find('/', start);
        std::string part = walked.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        struct stat st {};
        if (::fstatat(at.get(), part.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
            return -1;
        if (S_ISLNK(st.st_mode)) {
            errno = ELOOP;
            return -1;
        }
        bool last = slash == std::string::npos;
        // Folders on the way are opened with O_PATH, which needs no read permission on them.
        // O_NOFOLLOW covers a component replaced by a link after the check above.
        UniqueFd next(
            ::openat(at.get(), part.c_str(),
                     last ? (flags | O_NOFOLLOW | O_CLOEXEC) : (O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)));
        if (last)
            return next.release();
        // If the open failed, `at` is now empty, which ends the loop and returns -1.
        at = std::move(next);
        start = slash + 1;
    }
    return -1;
}

Result<OpenedFile> openRegularFile(const fs::path& path, const ReadOptions& options) {
    // Non-blocking, so that opening a FIFO with no writer returns at once instead of waiting for one;
    // the type is then checked on what was opened, not on the path.
    int flags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    // This covers the last component only; links in the folders before it are refused only when
    // opening beneath a descriptor.
    if (!options.followLinks)
        flags |= O_NOFOLLOW;
    OpenedFile opened;
    opened.fd.reset(options.beneath >= 0 ? openBeneath(options.beneath, path.string(), flags)
                                         : ::open(path.c_str(), flags));
    if (!opened.fd) {
        const int saved = errno;
        // When links are followed, ELOOP means a chain too long or circular, so it goes to the
        // general message below.
        if (saved == ELOOP && (options.beneath >= 0 || !options.followLinks))
            return Error(path.string() + " is a symbolic link, so it was not read.", notRegularFileCode);
        if (saved == EXDEV && options.beneath >= 0)
            return Error(path.string() + " leads out of its folder, so it was not read.", notRegularFileCode);
        Error error = systemError("Could not read", path, saved);
        // Beneath a folder, ENOTDIR means a file stands where the path needs a folder, so the file
        // asked for can't exist and counts as missing.
        if (saved == ENOENT || (saved == ENOTDIR && options.beneath >= 0))
            error.code = missingFileCode;
        return error;
    }
    if (::fstat(opened.fd.get(), &opened.info) != 0)
        return systemError("Could not read", path, errno);
    if (!S_ISREG(opened.info.st_mode))
        return Error(path.string() + " is not a regular file, so it was not read.", notRegularFileCode);
    // Refuses early, before reading. A reported size of 0 proves nothing, so readFile counts again
    // as it reads.
    if (!options.firstBytesOnly && opened.info.st_size > 0 &&
        static_cast<std::uintmax_t>(opened.info.st_size) > options.maxBytes)
        return tooLarge(path, options.maxBytes);
    return opened;
}

Result<std::string> readFile(const fs::path& path, ReadOptions options) {
    auto opened = openRegularFile(path, options);
    if (!opened)
        return opened.error();
    const int fd = opened->fd.get();
    std::string data;
    // The reported size is only a hint for the reservation, capped so that it can't ask for more
    // than the limit.
    if (opened->info.st_size > 0)
        data.reserve(std::min(static_cast<std::size_t>(opened->info.st_size), options.maxBytes));
    char buffer[65536];
    for (;;) {
        // With firstBytesOnly and a limit of 100,000, full reads ask for 65,536 and then 34,464
        // bytes, and a room of 0 ends the loop. Otherwise a whole buffer is asked for, so that
        // going over the limit is noticed.
        const std::size_t room =
            options.firstBytesOnly ? std::min(sizeof buffer, options.maxBytes - data.size()) : sizeof buffer;
        if (room == 0)
            break;
        ssize_t n = ::read(fd, buffer, room);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return systemError("Could not read", path, errno);
        }
        if (n == 0)
            break;
        // Files whose size the system does not report (those of /proc) and files that grow while
        // read are held to the same limit.
        if (data.size() + static_cast<size_t>(n) > options.maxBytes)
            return tooLarge(path, options.maxBytes);
        data.append(buffer, static_cast<size_t>(n));
    }
    return data;
}

// Follows links in the last component only. After 40 hops, or when a link can't be read, it
// returns the path reached, which may still be a link; checkWriteTarget tests for that.
fs::path resolveFinalSymlinks(const fs::path& path) {
    fs::path current = path;
    for (int hop = 0; hop < 40; ++hop) {
        std::error_code ec;
        if (!fs::is_symlink(fs::symlink_status(current, ec)))
            return current;
        fs::path target = fs::read_symlink(current, ec);
        if (ec)
            return current;
        // A relative target counts from the folder of the link: /a/b pointing to "c" leads to
        // /a/c.
        current = target.is_absolute() ? target : current.parent_path() / target;
    }
    return current;
}

// The source's temp_ is emptied, so just one object will rename or delete the temporary file.
PreparedWrite::PreparedWrite(PreparedWrite&& other) noexcept
    : target_(std::move(other.target_)), temp_(std::exchange(other.temp_, {})), durable_(other.durable_) {}

PreparedWrite& PreparedWrite::operator=(PreparedWrite&& other) noexcept {
    if (this != &other) {
        // The file this object had prepared must go first, or its name would be lost and the file
        // left on disk.
        discard();
        target_ = std::move(other.target_);
        temp_ = std::exchange(other.temp_, {});
        durable_ = other.durable_;
    }
    return *this;
}

PreparedWrite::~PreparedWrite() {
    discard();
}

// An empty temp_ means nothing is pending, so calling this again does nothing.
void PreparedWrite::discard() {
    if (!temp_.empty())
        ::unlink(temp_.c_str());
    temp_.clear();
}

// The rename swaps the file in one step: readers see the whole old content or the whole new one.
// It works once; a second call reports that nothing was prepared.
Result<void> PreparedWrite::commit() {
    if (temp_.empty())
        return Error("Could not write " + target_.string() + ": nothing was prepared");
    if (::rename(temp_.c_str(), target_.c_str()) != 0) {
        const int saved = errno;
        discard();
        return systemError("Could not write", target_, saved);
    }
    // After the rename the temporary name is no longer ours, so the destructor must not delete it.
    temp_.clear();
    if (!durable_)
        return success();
    // Syncing the folder makes the rename itself last through a crash. Its result is ignored
    // because the new file is already in place.
    fs::path folder = target_.parent_path();
    if (UniqueFd dir(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)); dir)
        (void)::fsync(dir.get());
    return success();
}

// Does everything that precedes the rename, so a full disk or a failed write leaves the target
// untouched.
Result<PreparedWrite> prepareFileAtomic(const fs::path& requested, std::string_view data, WriteOptions options) {
    fs::path target = requested;
    // The write goes to the file a link leads to, so the link survives. Without followLinks, the
    // rename replaces the link itself.
    if (options.followLinks) {
        auto allowed =
            checkWriteTarget(requested, options.linksWithin.empty() ? paths().home : options.linksWithin, ::geteuid());
        if (!allowed)
            return allowed.error();
        target = std::move(*allowed);
    }
    fs::path folder = target.parent_path();
    if (folder.empty())
        folder = ".";

    struct stat existing {};
    bool exists = (options.followLinks ? ::stat(target.c_str(), &existing) : ::lstat(target.c_str(), &existing)) == 0 &&
                  (options.followLinks || S_ISREG(existing.st_mode));
    // In order: the forced mode, the mode of the file being replaced, the mode for new files, and
    // 0, which stands for "let the umask decide" below.
    mode_t mode = options.forceMode ? *options.forceMode
                  : exists          ? (existing.st_mode & 07777)
                                    : options.newFileMode.value_or(0);

    // The temporary file lies in the target's own folder because a rename can't cross file
    // systems.
    std::string pattern = (folder / ("." + target.filename().string() + ".tmp-XXXXXX")).string();
    // mkostemp writes the chosen name into its argument, so it needs a writable buffer ending in a
    // null character.
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    UniqueFd file(::mkostemp(name.data(), O_CLOEXEC));
    if (!file)
        return systemError("Could not write", target, errno);
    const int fd = file.get();
    // From here on `prepared` owns the temporary file, so each early return below also deletes it.
    PreparedWrite prepared;
    prepared.target_ = target;
    prepared.temp_ = name.data();
    prepared.durable_ = options.durable;

    auto fail = [&](int errnum) -> Result<PreparedWrite> {
        return systemError("Could not write", target, errnum); // `prepared` removes the temporary file
    };

    if (mode == 0) {
        // New file with no requested mode: what the umask allows for 0666.
        mode_t mask = ::umask(0);
        ::umask(mask);
        // A umask of 022 gives 0644.
        mode = 0666 & ~mask;
    }
    if (::fchmod(fd, mode) != 0)
        return fail(errno);
    // When root replaces another user's file, the new one is handed to the old owner; a failure
    // here doesn't stop the write.
    if (exists && !options.forceMode && ::geteuid() == 0)
        (void)::fchown(fd, existing.st_uid, existing.st_gid);

    size_t written = 0;
    // write may take fewer bytes than offered, so the loop goes on from what was taken.
    while (written < data.size()) {
        ssize_t n = ::write(fd, data.data() + written, data.size() - written);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return fail(errno);
        }
        written += static_cast<size_t>(n);
    }
    // The data must reach the disk before the rename, or a crash could leave the target's name on
    // an incomplete file.
    if (options.durable && ::fsync(fd) != 0)
        return fail(errno);
    // Some file systems report a failed write only at close, so this result counts too.
    if (file.close() != 0)
        return systemError("Could not write", target, errno);
    return prepared;
}

Result<void> writeFileAtomic(const fs::path& requested, std::string_view data, WriteOptions options) {
    auto prepared = prepareFileAtomic(requested, data, options);
    if (!prepared)
        return prepared.error();
    return prepared->commit();
}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
    if (this != &other) {
        release();
        fd_ = std::move(other.fd_);
    }
    return *this;
}

FileLock::~FileLock() {
    release();
}

// Unlocks explicitly because a flock belongs to the open file, which a forked child may share;
// closing our descriptor alone would leave it locked. The lock file stays on disk, since deleting
// it could let two programs lock different files of the same name.
void FileLock::release() {
    if (fd_) {
        ::flock(fd_.get(), LOCK_UN);
        fd_.reset();
    }
}

Result<FileLock> FileLock::acquire(const fs::path& lockFile, std::chrono::milliseconds timeout) {
    // No link is followed and nothing but a regular file of ours is used, so a lock file planted by
    // someone else can neither redirect the creation nor hold us up.
    FileLock lock;
    lock.fd_.reset(::open(lockFile.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0600));
    if (!lock.fd_)
        return systemError("Could not open the lock file", lockFile, errno);
    const int fd = lock.fd_.get();
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return systemError("Could not open the lock file", lockFile, errno);
    if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid())
        return Error("The lock file " + lockFile.string() +
                     " is not a regular file of this user; remove it and try again.");

    const auto deadline = std::chrono::steady_clock::now() + timeout;
    auto pause = std::chrono::milliseconds(2);
    // Tries, then waits 2, 4, 8, 16, 32 and from then on 50 ms between tries. The last wait is cut
    // to end at the deadline and followed by one more try, so a timeout of zero still tries once.
    for (;;) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0)
            return lock;
        if (errno == EINTR)
            continue;
        if (errno != EWOULDBLOCK)
            return systemError("Could not lock", lockFile, errno);
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline)
            break;
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(pause, deadline - now));
        pause = std::min(pause * 2, std::chrono::milliseconds(50));
    }
    // Shown without needless zeros: 1,500 ms reads "1.5" and 5,000 ms reads "5".
    const auto seconds = std::chrono::duration_cast<std::chrono::milliseconds>(timeout).count() / 1000.0;
    char shown[32];
    std::snprintf(shown, sizeof shown, "%g", seconds);
    return Error("Another program has been changing " + lockFile.parent_path().string() + " for more than " + shown +
                     " seconds (" + lockFile.filename().string() + " is locked). Try again in a moment.",
                 lockTimeoutCode);
}

namespace {

// Compares whole components, so /data/ab is not within /data/a, as a text prefix would suggest. A
// path is within itself.
bool within(const fs::path& inner, const fs::path& outer) {
    auto i = inner.begin();
    for (auto o = outer.begin(); o != outer.end(); ++o, ++i) {
        if (o->empty())
            continue;
        if (i == inner.end() || *i != *o)
            return false;
    }
    return true;
}

} // namespace

// Decides which file a write to `path` may replace. A missing path is fine as it stands; anything
// else must end at a regular file of `owner`, and a link must also end within `root`.
Result<fs::path> checkWriteTarget(const fs::path& path, const fs::path& root, uid_t owner) {
    const std::string unchanged = " It was left unchanged.";
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
        if (errno == ENOENT)
            return path;
        return systemError("Could not look at", path, errno);
    }
    fs::path target = path;
    if (S_ISLNK(st.st_mode)) {
        std::error_code ec;
        // Both paths are made canonical, or a link among the folders above `root` would make a
        // target inside it look outside.
        target = fs::weakly_canonical(resolveFinalSymlinks(path), ec);
        fs::path home = fs::weakly_canonical(root, ec);
        // A target that is still a link comes from a loop or a chain too long. The test for an
        // empty root is needed because `within` accepts any path when `outer` is empty.
        if (ec || fs::is_symlink(fs::symlink_status(target, ec)) || root.empty() || !within(target, home))
            return Error(path.string() + " is a link to " + target.string() + ", outside " + root.string() + "." +
                         unchanged);
        // A link to a file that doesn't exist yet is accepted; the write will create it there.
        if (::lstat(target.c_str(), &st) != 0) {
            if (errno == ENOENT)
                return target;
            return systemError("Could not look at", target, errno);
        }
    }
    if (!S_ISREG(st.st_mode))
        return Error(target.string() + " is not a regular file." + unchanged, notRegularFileCode);
    if (st.st_uid != owner)
        return Error(target.string() + " belongs to another user." + unchanged);
    return target;
}

std::optional<std::uintmax_t> freeSpace(const fs::path& path) {
    fs::path existing = path;
    std::error_code ec;
    // Climbs to the nearest folder that exists, so space can be asked for before the path is made:
    // with only /srv present, /srv/a/b is measured at /srv.
    while (!existing.empty() && !fs::exists(existing, ec) && existing.has_parent_path() &&
           existing.parent_path() != existing)
        existing = existing.parent_path();
    struct statvfs vfs {};
    if (::statvfs(existing.c_str(), &vfs) != 0)
        return std::nullopt;
    // f_bavail leaves out the blocks reserved for root, and it counts in units of f_frsize.
    return static_cast<std::uintmax_t>(vfs.f_bavail) * vfs.f_frsize;
}

// Creates missing parents first, by recursion, each with `mode` less the umask. Folders already
// there keep their mode.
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
    // EEXIST is let through because another process may have made the folder in the meantime; the
    // check below then tells a folder from a file.
    if (::mkdir(path.c_str(), mode) != 0 && errno != EEXIST)
        return systemError("Could not create the folder", path, errno);
    if (!fs::is_directory(path, ec))
        return Error("Could not create the folder " + path.string() + ": a file is in the way");
    return success();
}

// lstat makes a link to a folder fail the test, and the mode must match exactly: 0750 and 02700
// both fail.
bool isPrivateFolder(const fs::path& folder) {
    struct stat st {};
    return ::lstat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
           (st.st_mode & 07777) == 0700;
}

Result<void> makePrivateFolder(const fs::path& folder) {
    if (auto made = createDirectories(folder, 0700); !made) {
        struct stat st {};
        if (::lstat(folder.c_str(), &st) != 0 || S_ISDIR(st.st_mode))
            return made;
        // A file or a link to one where the folder should be.
    }
    // A folder that was already there with other permissions or another owner is refused, not
    // changed.
    if (isPrivateFolder(folder))
        return success();
    return Error("The folder " + folder.string() +
                     " is not a private folder of this user (a real folder that nobody else may enter); remove it "
                     "and try again.",
                 notPrivateFolderCode);
}

// Uses the preferred folder if it is or can be made private; otherwise a randomly named folder
// inside fallbackIn, which later calls in this process share.
Result<fs::path> scratchFolder(const ScratchPlace& place) {
    if (!place.preferred.empty()) {
        auto made = makePrivateFolder(place.preferred);
        if (made)
            return place.preferred;
        if (place.fallbackIn.empty())
            return made.error();
    }
    if (place.fallbackIn.empty())
        return Error("No folder for scratch files was given.");
    static std::mutex lock;
    static std::map<std::pair<fs::path, std::string>, fs::path> made; // per folder, so tests that swap it get their own
    // Held until the new folder is recorded, so two threads asking for the same place get one
    // folder, not two.
    std::lock_guard guard(lock);
    const auto key = std::make_pair(place.fallbackIn, place.fallbackPrefix);
    // A remembered folder is checked again on each call; if it was deleted or its mode changed, a
    // new one is made and takes its place.
    if (auto it = made.find(key); it != made.end() && isPrivateFolder(it->second))
        return it->second;
    if (auto parent = createDirectories(place.fallbackIn, 0700); !parent)
        return parent.error();
    std::string pattern = (place.fallbackIn / (place.fallbackPrefix + "XXXXXX")).string();
    // mkdtemp replaces the six X in `pattern` itself and creates the folder with mode 0700, as
    // isPrivateFolder requires.
    if (!::mkdtemp(pattern.data()))
        return systemError("Could not create a scratch folder in", place.fallbackIn, errno);
    made[key] = pattern;
    return fs::path(pattern);
}

} // namespace ambervale
