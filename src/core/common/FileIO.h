#pragma once
// Whole-file reads, crash-safe writes and the lock that serialises writers of a shared file.

#include "core/common/Result.h"
#include "core/common/UniqueFd.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <sys/types.h>

namespace ambervale {

// What a whole-file read accepts. Files other programs share with us (start-up files, settings,
// registries, property lists) may be anything the user or another program put there, so every read
// is bounded: a file larger than this is refused rather than read into memory.
inline constexpr std::size_t defaultReadLimit = std::size_t{32} << 20; // 32 MiB

struct ReadOptions {
    std::size_t maxBytes = defaultReadLimit;
    // Off (the default): a file larger than maxBytes is refused. On, for a caller that looks only at
    // the start of a file (the first lines of a transcript): its first maxBytes are read.
    bool firstBytesOnly = false;
    // On (the default): a symbolic link at the path is followed to the regular file it leads to. Off,
    // for folders someone else fills: a link is refused like any other file that is not regular.
    bool followLinks = true;
    // An opened folder (a descriptor), or -1. When set, the path is taken relative to that folder and
    // resolved beneath it: no component may be a symbolic link (whatever followLinks says), and a
    // path that leaves the folder ("..", an absolute path) is refused. A path through a file that is
    // not a folder then counts as missing.
    int beneath = -1;
};

// Error::code values of readFile, for callers that treat some of them differently.
inline constexpr const char* missingFileCode = "missing";       // nothing at the path
inline constexpr const char* notRegularFileCode = "notRegular"; // a FIFO, a device, a folder, a socket, a refused link
inline constexpr const char* fileTooLargeCode = "tooLarge";     // over ReadOptions::maxBytes

// A regular file opened for reading, with what fstat said of it when it was opened.
struct OpenedFile {
    UniqueFd fd;
    struct stat info {};
};

// Opens a regular file as `options` say, or gives an Error naming the path (codes as readFile's).
// Never blocks on what is not a regular file: the path is opened non-blocking and the opened
// descriptor is checked (so a FIFO, a device or a link to one is refused, with no window between a
// check and the open). A file larger than maxBytes is refused here unless firstBytesOnly is on.
Result<OpenedFile> openRegularFile(const std::filesystem::path& path, const ReadOptions& options = {});

// The whole of a regular file (or its first maxBytes, with firstBytesOnly), opened as
// openRegularFile opens it. A file whose size the system does not report (those of /proc), or one
// that grows while read, is held to the same limit.
Result<std::string> readFile(const std::filesystem::path& path, ReadOptions options = {});

// A descriptor for `relative` beneath the opened folder `folder`, opened with `flags` (O_CLOEXEC is
// added), through no symbolic link and never out of the folder; -1 with errno set otherwise (ELOOP or
// EXDEV for a link or a way out). "" opens the folder itself.
int openBeneath(int folder, const std::string& relative, int flags);

struct WriteOptions {
    // Mode of a file that does not exist yet; an existing file keeps its own mode.
    std::optional<mode_t> newFileMode;
    // Force this mode whether or not the file existed (for files that carry secrets).
    std::optional<mode_t> forceMode;
    // Off (the default): a symbolic link at the path is itself replaced by the new file and whatever
    // it leads to stays untouched, so nobody can redirect one of our files onto another. On, for the
    // few files of other programs that users keep in a dotfiles folder (start-up files): the link is
    // followed and its target replaced (the link stays), but only a target that checkWriteTarget
    // allows within `linksWithin` (the home when empty) for this user; anything else is refused.
    bool followLinks = false;
    std::filesystem::path linksWithin = {};
    // The new content and the rename are flushed to the disk (fsync of the file and of its folder)
    // before the write returns, so a crash just after cannot lose them. Off for a file rewritten on a
    // timer whose loss costs nothing (a heartbeat): readers still see the old or the new content whole.
    bool durable = true;
};

// Writes through a temporary file in the same folder, flushed (unless `durable` is off), then renamed
// over the target, so a reader sees the old or the new content, never a torn file. A symbolic link at
// the path is replaced, or followed as `followLinks` says. A failure leaves the old file whole.
Result<void> writeFileAtomic(const std::filesystem::path& path, std::string_view data, WriteOptions options = {});

// A replacement of a file prepared in full beside it and put in place by commit(), a rename that
// needs no further space. Several files can so be prepared first and switched together: when any
// preparation fails, none of them has changed. Discarded (the temporary file removed) unless
// committed.
class PreparedWrite {
public:
    PreparedWrite() = default;
    PreparedWrite(PreparedWrite&& other) noexcept;
    PreparedWrite& operator=(PreparedWrite&& other) noexcept;
    PreparedWrite(const PreparedWrite&) = delete;
    PreparedWrite& operator=(const PreparedWrite&) = delete;
    ~PreparedWrite();

    const std::filesystem::path& target() const { return target_; }
    Result<void> commit();
    void discard();

private:
    friend Result<PreparedWrite> prepareFileAtomic(const std::filesystem::path&, std::string_view, WriteOptions);
    std::filesystem::path target_;
    std::filesystem::path temp_;
    bool durable_ = true;
};

// The first half of writeFileAtomic: the new content written (and flushed, when durable) to a
// temporary file in the target's folder (a symbolic link is replaced or followed, as there).
Result<PreparedWrite> prepareFileAtomic(const std::filesystem::path& path, std::string_view data,
                                        WriteOptions options = {});

// An exclusive lock between processes (flock on a lock file of its own, so that replacing the
// file it guards by rename does not lose the lock). Held until the object is destroyed. Within one
// process a second acquire of the same lock file waits like any other, so callers never nest them.
class FileLock {
public:
    FileLock() = default;
    FileLock(FileLock&& other) noexcept = default;
    // Releases the lock held here, if any, before taking the other's.
    FileLock& operator=(FileLock&& other) noexcept;
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    ~FileLock();

    // Creates the lock file (mode 0600) when missing and waits up to `timeout` for the lock. Not
    // granted in time: an Error (code "lockTimeout") saying another program holds it. The lock
    // file must be a regular file of this user; its folder must exist.
    static Result<FileLock> acquire(const std::filesystem::path& lockFile, std::chrono::milliseconds timeout);

    bool held() const { return fd_.valid(); }
    void release();

private:
    UniqueFd fd_;
};

inline constexpr const char* lockTimeoutCode = "lockTimeout";
// How long a writer of a shared file waits for another writer before it gives up.
inline constexpr std::chrono::milliseconds defaultLockTimeout{5000};

// Where a write to `path` may go: the path itself, or the file a symbolic link at it leads to when
// that lies inside `root` and belongs to `owner`. An existing target must be a regular file owned by
// `owner`. Refusals name the path and say why, and end with "It was left unchanged."
Result<std::filesystem::path> checkWriteTarget(const std::filesystem::path& path, const std::filesystem::path& root,
                                               uid_t owner);

// Bytes free for this user on the file system that holds `path` (or its nearest existing parent).
std::optional<std::uintmax_t> freeSpace(const std::filesystem::path& path);

// Creates the folder and any missing parents. Folders this call creates get `mode`.
Result<void> createDirectories(const std::filesystem::path& path, mode_t mode = 0755);

// Error::code of a folder that is there but is not a private folder of this user.
inline constexpr const char* notPrivateFolderCode = "notPrivate";

// Whether `folder` is a private folder of this user: a real folder (not a link) that this user owns,
// of mode 0700 (nobody else may enter it).
bool isPrivateFolder(const std::filesystem::path& folder);

// `folder` made ready as a private folder of this user: created (mode 0700, and its missing parents
// too) when missing. An existing one must already be private; anything else (a link, a file, a
// folder of another user, one others may enter) is refused with notPrivateFolderCode and left as it
// is, never tightened: whoever made or opened it may be relying on that, and it is not ours to repair.
Result<void> makePrivateFolder(const std::filesystem::path& folder);

// Where scratchFolder puts scratch files.
struct ScratchPlace {
    // The folder every run of this user finds the same way ("$XDG_RUNTIME_DIR/Veltrane"), if any.
    std::filesystem::path preferred;
    // Where a folder of this process may be made instead when there is no preferred folder or it is
    // refused; with none, a refused preferred folder is the error.
    std::filesystem::path fallbackIn;
    // The fallback folder's name before its random part ("Veltrane-" gives "Veltrane-Ab3xYz").
    std::string fallbackPrefix;
};

// A private folder for scratch files: `preferred` when makePrivateFolder accepts it; else a folder
// with an unguessable name made (mkdtemp, mode 0700) in `fallbackIn`, once per process for that
// folder and prefix, and checked again on each call (a new one is made when it is no longer private).
Result<std::filesystem::path> scratchFolder(const ScratchPlace& place);

// The path with every symbolic link of the final component followed (up to 40 hops).
std::filesystem::path resolveFinalSymlinks(const std::filesystem::path& path);

// "<what> <path>: <system text>" for an errno value.
Error systemError(std::string_view what, const std::filesystem::path& path, int errnum);

} // namespace ambervale
