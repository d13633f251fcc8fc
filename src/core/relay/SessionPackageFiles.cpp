/*
 * Creates owner-only files, reads and writes package files piece by piece, and unpacks tar
 * archives within byte, entry and free-space limits. Extraction goes from extractArchive, which
 * starts a thread, to extractHere, which decides how names are anchored to the destination, and
 * then to extractEntries, which checks an entry before libarchive writes it. A Made object notes
 * what is new on disk along the way, so that extractHere can take it away again when the result is
 * an error. BudgetUse may outlive one extraction: archives that share it draw on the same limits.
 */
#include "core/relay/SessionPackageFiles.h"

#include "core/common/ByteCount.h"
#include "core/common/FileIO.h"
#include "core/common/Text.h"
#include "core/common/UniqueFd.h"
#include "core/relay/RelayError.h"
#include "core/relay/SessionPackage.h"

#include <algorithm>
#include <archive.h>
#include <archive_entry.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <memory>
#include <sched.h>
#include <set>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace ambervale::relay::SessionPackage {

std::string cutOutput(std::string_view output) {
    return prefixGraphemes(output, 200);
}

RemoveOnExit::~RemoveOnExit() {
    std::error_code ec;
    // The overload with an error code is needed here: an exception leaving a destructor would end
    // the program.
    fs::remove_all(path_, ec);
}

bool isSessionId(std::string_view text) {
    if (text.size() != 36)
        return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // Dash positions counted from zero: groups of 8, 4, 4, 4 and 12 digits put them at 8,
        // 8+1+4 = 13, 13+1+4 = 18 and 23.
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (c != '-')
                return false;
        } else if (!std::isxdigit(static_cast<unsigned char>(c))) {
            return false;
        }
    }
    return true;
}

namespace {

// Loops because write() may take only part of the data; `done` is where the next call resumes.
// Empty data succeeds without a call. `path` serves the error message alone.
ambervale::Result<void> writeAll(int fd, std::string_view data, const fs::path& path) {
    std::size_t done = 0;
    while (done < data.size()) {
        ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return systemError("Could not write", path, errno);
        done += static_cast<std::size_t>(n);
    }
    return success();
}

int openNewPrivate(const fs::path& path) {
    // O_EXCL makes an existing file or link an error instead of opening it, so the 0600 mode
    // applies to a file that is new. On failure this returns -1 with errno set, which callers must
    // read before another call changes it.
    return ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
}

} // namespace

ambervale::Result<void> writePrivateFile(const fs::path& path, std::string_view data) {
    UniqueFd fd(openNewPrivate(path));
    if (!fd)
        return systemError("Could not write", path, errno);
    auto written = writeAll(fd.get(), data, path);
    // The close runs whether or not the write worked, but its error is reported only when the
    // write succeeded, so the first failure is the one returned.
    if (fd.close() != 0 && written)
        return systemError("Could not write", path, errno);
    return written;
}

ambervale::Result<void> createPrivateFile(const fs::path& path) {
    return writePrivateFile(path, {});
}

// --- Pieces in files ---

ambervale::Result<PieceReader> PieceReader::open(const fs::path& archive) {
    // O_NONBLOCK keeps the open from waiting for a writer when the path is a FIFO, and O_NOCTTY
    // keeps a terminal from becoming the controlling one. The type check after it then turns both
    // away.
    UniqueFd fd(::open(archive.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (!fd)
        return systemError("Could not read", archive, errno);
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        const int saved = errno;
        return S_ISREG(st.st_mode) ? systemError("Could not read", archive, saved)
                                   : Error(archive.string() + " is not a regular file, so it was not read.");
    }
    return PieceReader(std::move(fd), static_cast<std::uint64_t>(st.st_size));
}

ambervale::Result<void> PieceReader::read(std::uint64_t index, std::string& out) const {
    if (index >= count())
        return Error("The package has no piece " + std::to_string(index) + ".");
    const std::uint64_t offset = index * pieceSize;
    // The last piece may be shorter, so the length is cut to what remains. The index check has to
    // come first: `size_ - offset` is unsigned and would wrap for an offset past the end.
    const std::size_t length = static_cast<std::size_t>(std::min<std::uint64_t>(pieceSize, size_ - offset));
    out.resize(length);
    std::size_t done = 0;
    while (done < length) {
        // pread takes its own offset and leaves the descriptor's position alone, so pieces can be
        // read in any order from a const reader.
        ssize_t n = ::pread(fd_.get(), out.data() + done, length - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return Error(std::string("Could not read the package: ") + std::strerror(errno));
        // The length comes from the size taken when the file was opened, so an end of file here
        // means the file was cut since. Without this check the loop would spin forever.
        if (n == 0)
            return Error("The package became shorter while it was read.");
        done += static_cast<std::size_t>(n);
    }
    return success();
}

// Makes a new string for each call; read() reuses the caller's buffer, which suits a loop over
// many pieces.
ambervale::Result<std::string> PieceReader::piece(std::uint64_t index) const {
    std::string out;
    if (auto r = read(index, out); !r)
        return r.error();
    return out;
}

ambervale::Result<PieceWriter> PieceWriter::create(const fs::path& file) {
    UniqueFd fd(openNewPrivate(file));
    if (!fd)
        return systemError("Could not write", file, errno);
    return PieceWriter(std::move(fd), file);
}

ambervale::Result<void> PieceWriter::append(std::string_view piece) {
    if (!fd_)
        return Error("The package file " + file_.string() + " is already closed.");
    if (auto r = writeAll(fd_.get(), piece, file_); !r)
        return r;
    // Counted only after the whole piece is written. After a failed append the file may hold part
    // of a piece that size_ does not include.
    size_ += piece.size();
    return success();
}

ambervale::Result<void> PieceWriter::finish() {
    if (!fd_)
        return Error("The package file " + file_.string() + " is already closed.");
    // fsync brings out write errors the kernel had put off. The close follows even when it fails,
    // so the descriptor is not kept, and errno is saved first because the close may overwrite it.
    // When both fail, the fsync error is reported.
    const bool synced = ::fsync(fd_.get()) == 0;
    const int saved = errno;
    const bool closed = fd_.close() == 0;
    if (!synced || !closed)
        return systemError("Could not write", file_, synced ? errno : saved);
    return success();
}

// --- Budget ---

Budget Budget::forPackage(std::uint64_t packageSize) {
    constexpr std::uint64_t floor = std::uint64_t{256} << 20;
    constexpr std::uint64_t ceiling = std::uint64_t{64} << 30;
    // Testing against ceiling / 64 (1 GiB) before multiplying keeps the product from overflowing.
    // A 10 MiB package gets 640 MiB; a 1 MiB package would get 64 MiB and is raised to the 256 MiB
    // floor; anything above 1 GiB gets the full 64 GiB.
    const std::uint64_t scaled = packageSize > ceiling / 64 ? ceiling : packageSize * 64;
    return Budget{
        .bytes = std::clamp(scaled, floor, ceiling), .entries = 50'000, .longestLine = std::uint64_t{64} << 20};
}

ambervale::Result<void> BudgetUse::takeBytes(std::uint64_t more) {
    // Written as a subtraction so that a huge `more` cannot overflow the sum; the first test
    // ensures the subtraction does not wrap. Landing exactly on the limit is allowed, and a
    // refused request leaves the count unchanged.
    if (more > budget.bytes || bytes > budget.bytes - more)
        return RelayError::refused("The package unpacks to more than " +
                                   fileByteCount(static_cast<std::int64_t>(budget.bytes)) +
                                   ", more than this Mac takes from one package.");
    bytes += more;
    return success();
}

ambervale::Result<void> BudgetUse::takeEntry() {
    // Tested before counting: with a limit of 50,000 the 50,000th entry passes and the next is
    // refused.
    if (entries >= budget.entries)
        return RelayError::refused("The package holds more than " + std::to_string(budget.entries) +
                                   " files, more than this Mac takes from one package.");
    ++entries;
    return success();
}

std::string shownName(std::string_view name) {
    static constexpr char hex[] = "0123456789ABCDEF";
    // Repaired first, because the byte patterns below are those of well-formed UTF-8.
    const std::string text = repairUTF8(name);
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        const auto next = i + 1 < text.size() ? static_cast<unsigned char>(text[i + 1]) : 0u;
        if (byte < 0x20 || byte == 0x7F) {
            out += "\\x";
            out += hex[byte >> 4];
            out += hex[byte & 0xF];
        } else if (byte == 0xC2 && next >= 0x80 && next <= 0x9F) {
            out += "\\u00";
            out += hex[next >> 4];
            out += hex[next & 0xF];
            ++i;
        } else if (byte == 0xE2 && next == 0x80 && i + 2 < text.size() &&
                   (static_cast<unsigned char>(text[i + 2]) == 0xA8 ||
                    static_cast<unsigned char>(text[i + 2]) == 0xA9)) {
            out += static_cast<unsigned char>(text[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

// --- Extraction ---

namespace {

struct ArchiveDeleter {
    // archive_free serves both readers and disk writers, and closes one that is still open.
    void operator()(archive* a) const { archive_free(a); }
};
using ArchivePtr = std::unique_ptr<archive, ArchiveDeleter>;

Error unsafe(std::string_view name) {
    return RelayError::refused("The package holds an unsafe path: " + shownName(name));
}

Error archiveFailed(archive* a, std::string_view fallback, const char* code = archiveFailedCode) {
    // libarchive may have no message, so the fallback stands in. The code matters to callers:
    // restore() passes over archiveFailedCode but fails on any other, so write-side failures must
    // pass writeFailedCode.
    const char* text = archive_error_string(a);
    return Error(text && *text ? repairUTF8(text) : std::string(fallback), code);
}

Error writeFailed(archive* a, std::string_view name) {
    const char* text = archive_error_string(a);
    // A positive number is a system errno and gives the clearest reason; libarchive uses a
    // negative one for errors of its own, where its text is used instead.
    const int number = archive_errno(a);
    std::string why = number > 0 ? std::strerror(number) : text && *text ? repairUTF8(text) : "it failed";
    return Error("Could not write " + shownName(name) + ": " + why, writeFailedCode);
}

// The components of an entry name, without "." and empty ones; none when the name is unsafe.
std::optional<std::vector<std::string>> safeComponents(std::string_view name) {
    if (name.empty() || name.front() == '/')
        return std::nullopt;
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start <= name.size()) {
        auto slash = name.find('/', start);
        std::string_view part =
            name.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
        // Compared per component, so "a..b" and ".gitignore" pass while "a/../b" and
        // "sub/.GIT/config" are refused.
        if (part == ".." || toLowerASCII(part) == ".git")
            return std::nullopt;
        if (!part.empty() && part != ".")
            parts.emplace_back(part);
        if (slash == std::string_view::npos)
            break;
        start = slash + 1;
    }
    // "./a//b/" gives {"a", "b"}. A name such as "./" gives an empty list, which is not the same
    // as no list: it stands for the destination itself.
    return parts;
}

// Whether any folder on the way to the entry (below `base`, the destination as a prefix, or empty for
// the current folder) is a symbolic link.
bool throughLink(const std::string& base, const std::vector<std::string>& parts) {
    std::string path = base;
    // Stops before the last component, since the entry itself may be a link; only the folders
    // leading to it matter here.
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        path += (i == 0 ? "" : "/") + parts[i];
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0)
            return false; // nothing there yet: the rest is made fresh
        if (S_ISLNK(st.st_mode))
            return true;
    }
    return false;
}

std::optional<struct stat> statOf(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0)
        return std::nullopt;
    return st;
}

// What one extraction made, in order, so that a failure can take it away again.
class Made {
public:
    explicit Made(std::string base) : base_(std::move(base)) {}
    // Records the folders on the way to `parts` that do not exist yet, then the entry itself.
    void willMake(const std::vector<std::string>& parts) {
        std::string path = base_;
        for (std::size_t i = 0; i < parts.size(); ++i) {
            path += (i == 0 ? "" : "/") + parts[i];
            // Must run before the entry is written, as absence from the disk is what marks a path
            // as new. With "a" already there, "a/b/c" records "a/b" and "a/b/c" but not "a". The
            // set keeps out a path already recorded but still absent.
            if (!statOf(path) && !recorded_.contains(path)) {
                recorded_.insert(path);
                paths_.push_back(path);
            }
        }
    }
    void madeFile(const std::string& relative) { files_.insert(relative); }
    bool isOwnFile(const std::string& relative) const { return files_.contains(relative); }
    void removeAll() {
        // Newest first, so contents go before the folder recorded ahead of them. A path that is
        // already gone is skipped.
        for (auto it = paths_.rbegin(); it != paths_.rend(); ++it) {
            auto st = statOf(*it);
            if (!st)
                continue;
            if (S_ISDIR(st->st_mode)) {
                // Made writable first: a folder of the archive may have come without write access.
                ::chmod(it->c_str(), (st->st_mode & 07777) | S_IRWXU);
                std::error_code ec;
                fs::remove_all(*it, ec);
            } else {
                ::unlink(it->c_str());
            }
        }
        paths_.clear();
    }

private:
    // Empty, or ending in "/", so a relative name can be appended directly.
    std::string base_;
    std::vector<std::string> paths_;
    std::set<std::string> recorded_;
    // Names relative to the destination, unlike paths_ and recorded_, which carry the base.
    std::set<std::string> files_;
};

ambervale::Result<void> copyData(archive* in, archive* out, std::string_view name) {
    for (;;) {
        const void* block = nullptr;
        size_t size = 0;
        la_int64_t offset = 0;
        int r = archive_read_data_block(in, &block, &size, &offset);
        if (r == ARCHIVE_EOF)
            return success();
        if (r < ARCHIVE_WARN)
            return archiveFailed(in, "The archive is damaged.");
        // A short or failed write is only a warning to libarchive; a file written in part is no file.
        if (archive_write_data_block(out, block, size, offset) != ARCHIVE_OK)
            return writeFailed(out, name);
    }
}

// Tells a libarchive warning that means lost data from a lesser one, such as a time that could not
// be set.
bool isWriteErrno(int number) {
    return number == ENOSPC || number == EDQUOT || number == EIO || number == EFBIG || number == EROFS;
}

std::uint64_t freeSpace(const std::string& folder) {
    struct statvfs vfs {};
    if (::statvfs(folder.empty() ? "." : folder.c_str(), &vfs) != 0)
        return std::numeric_limits<std::uint64_t>::max(); // unknown: the writes themselves will tell
    // f_bavail counts the blocks open to ordinary users, in units of f_frsize: 1,000 blocks of
    // 4,096 bytes give 4,096,000.
    return static_cast<std::uint64_t>(vfs.f_bavail) * static_cast<std::uint64_t>(vfs.f_frsize);
}

ambervale::Result<void> extractEntries(archive* in, archive* out, const std::string& base, const ExtractRules& rules,
                                       BudgetUse& budget, Made& made) {
    for (;;) {
        archive_entry* entry = nullptr;
        int r = archive_read_next_header(in, &entry);
        if (r == ARCHIVE_EOF)
            break;
        if (r < ARCHIVE_WARN)
            return archiveFailed(in, "The archive is damaged.");
        // Counted before any check, so entries that are skipped later still use up the limit.
        if (auto counted = budget.takeEntry(); !counted)
            return counted;
        // The name as stored; where the locale cannot show it, its UTF-8 form.
        const char* rawName = archive_entry_pathname(entry);
        if (!rawName)
            rawName = archive_entry_pathname_utf8(entry);
        // A missing name becomes empty, which safeComponents refuses.
        const std::string name = rawName ? rawName : "";
        auto parts = safeComponents(name);
        if (!parts || throughLink(base, *parts))
            return unsafe(name);
        // Rebuilt from the checked components, so "./a//b" and "a/b" are one key for Made and one
        // path on disk.
        const std::string relative = join(*parts, "/");
        const char* hardlink = archive_entry_hardlink(entry);
        std::string linkTarget;
        if (hardlink) {
            // Only to a file this extraction wrote, and without data: a link to a file that was
            // there before would let the entry's data (or its truncation) reach that file.
            auto target = safeComponents(hardlink);
            if (!target || target->empty() || throughLink(base, *target))
                return unsafe(name);
            linkTarget = join(*target, "/");
            // Looked up again on disk, because a later entry may have replaced the recorded file
            // with something else, such as a symbolic link.
            auto st = statOf(base + linkTarget);
            if (!made.isOwnFile(linkTarget) || !st || !S_ISREG(st->st_mode))
                return unsafe(name);
            archive_entry_set_size(entry, 0);
        } else {
            const auto type = archive_entry_filetype(entry);
            if (type != AE_IFREG && type != AE_IFDIR && type != AE_IFLNK)
                continue; // devices, FIFOs, sockets: never made
            if (type == AE_IFLNK && rules.skipLinks)
                continue;
        }
        if (parts->empty())
            continue; // the destination itself keeps its own mode
        // Comes before the byte budget and the space check, so a kept file costs an entry but no
        // bytes. libarchive passes over its unread data at the next header.
        if (rules.keepExisting && statOf(base + relative))
            continue;
        const bool folder = archive_entry_filetype(entry) == AE_IFDIR;
        const bool file = !hardlink && archive_entry_filetype(entry) == AE_IFREG;
        if (file) {
            const auto size = static_cast<std::uint64_t>(std::max<la_int64_t>(archive_entry_size(entry), 0));
            if (auto taken = budget.takeBytes(size); !taken)
                return taken;
            const std::uint64_t available = freeSpace(base);
            // The first comparison guards the subtraction from wrapping. With 1,000 bytes free and
            // a reserve of 800, a file of 300 fails because only 700 would remain.
            if (size > available || available - size < budget.budget.reserve)
                return Error("There isn't enough free space for " + shownName(name) + " (" +
                                 fileByteCount(static_cast<std::int64_t>(size)) + ").",
                             writeFailedCode);
        }
        // The mask drops the set-id and sticky bits.
        mode_t perm = archive_entry_perm(entry) & 0777;
        if (rules.ownerOnly)
            perm &= 0700;
        // With ownerAccess a folder stored as 0555 becomes 0755, so entries can still be put into
        // it and it can be removed later. With ownerOnly a file stored as 0644 becomes 0600, and
        // one stored as 0755 keeps its execute bit as 0700.
        if (rules.ownerAccess || rules.ownerOnly)
            perm |= folder ? 0700 : 0600;
        archive_entry_set_perm(entry, perm);
        archive_entry_set_pathname(entry, (base + relative).c_str());
        if (hardlink)
            archive_entry_set_hardlink(entry, (base + linkTarget).c_str());

        made.willMake(*parts);
        r = archive_write_header(out, entry);
        if (r < ARCHIVE_WARN) {
            if (rules.keepExisting && archive_errno(out) == EEXIST)
                continue;
            return writeFailed(out, name);
        }
        if (file) {
            // Only regular file entries are recorded, so a hard link must name such a file and not
            // another hard link.
            made.madeFile(relative);
            if (archive_entry_size(entry) > 0)
                if (auto copied = copyData(in, out, name); !copied)
                    return copied;
        }
        // Finishing the entry can still report a failed write. A plain warning is let through, but
        // one with a write errno means the file is not whole.
        r = archive_write_finish_entry(out);
        if (r < ARCHIVE_WARN || (r == ARCHIVE_WARN && isWriteErrno(archive_errno(out))))
            return writeFailed(out, name);
    }
    // libarchive puts off folder modes and times until the close, so its result counts as part of
    // the extraction.
    if (int r = archive_write_close(out); r < ARCHIVE_WARN || (r == ARCHIVE_WARN && isWriteErrno(archive_errno(out))))
        return archiveFailed(out, "The folders could not be finished.", writeFailedCode);
    return success();
}

// Runs on a thread of its own whose current folder is `into` (unshared from the rest of the process),
// so libarchive's checks see names relative to the destination. Where the system refuses to unshare
// (some sandboxes do), names are prefixed with the destination's real path instead, which holds no
// link for libarchive to refuse; absolute names are then refused by our own check alone.
ambervale::Result<void> extractHere(const fs::path& archivePath, const fs::path& into, const ExtractRules& rules) {
    std::string base;
    // From here on an empty `base` means the thread works inside the destination, and a non-empty
    // one is a prefix ending in "/". prefixNames is tested first, so unshare is not called when it
    // is set.
    if (rules.prefixNames || ::unshare(CLONE_FS) != 0) {
        std::error_code ec;
        const fs::path real = fs::canonical(into, ec);
        if (ec)
            return systemError("Could not extract into", into, ec.value());
        base = real.string() + (real.string().ends_with('/') ? "" : "/");
    } else {
        UniqueFd dir(::open(into.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!dir)
            return systemError("Could not extract into", into, errno);
        const bool entered = ::fchdir(dir.get()) == 0;
        // Saved because closing the descriptor may change errno.
        const int saved = errno;
        dir.reset();
        if (!entered)
            return systemError("Could not extract into", into, saved);
    }

    BudgetUse own;
    BudgetUse* budget = rules.budget;
    if (!budget) {
        std::error_code ec;
        const auto size = fs::file_size(archivePath, ec);
        // A size that cannot be read counts as 0, which gives the smallest budget.
        own.budget = Budget::forPackage(ec ? 0 : size);
        budget = &own;
    }

    ArchivePtr in(archive_read_new());
    ArchivePtr out(archive_write_disk_new());
    if (!in || !out)
        return Error("Out of memory while opening the archive.", archiveFailedCode);
    // libarchive reads only the filters and formats enabled on the reader, so a compressed archive
    // fails as unreadable when `gzip` is false.
    if (rules.gzip)
        archive_read_support_filter_gzip(in.get());
    archive_read_support_format_tar(in.get());
    int flags =
        ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_SECURE_SYMLINKS | ARCHIVE_EXTRACT_SECURE_NODOTDOT;
    // Left out with a prefix, because the names handed to libarchive are then absolute themselves.
    if (base.empty())
        flags |= ARCHIVE_EXTRACT_SECURE_NOABSOLUTEPATHS;
    if (rules.keepExisting)
        flags |= ARCHIVE_EXTRACT_NO_OVERWRITE;
    archive_write_disk_set_options(out.get(), flags);
    if (archive_read_open_filename(in.get(), archivePath.c_str(), 1 << 16) != ARCHIVE_OK)
        return archiveFailed(in.get(), "The archive could not be opened.");

    Made made(base);
    auto result = extractEntries(in.get(), out.get(), base, rules, *budget, made);
    if (!result) {
        // Closed first, so that nothing libarchive still holds is written after the removal.
        out.reset();
        made.removeAll();
    }
    return result;
}

} // namespace

ambervale::Result<void> extractArchive(const fs::path& archive, const fs::path& into, const ExtractRules& rules) {
    // Written by the worker and read after join(), which orders the two, so no lock is needed. The
    // thread ends with the extraction, and its separate current folder goes with it.
    ambervale::Result<void> result = success();
    std::thread worker([&] {
        try {
            result = extractHere(archive, into, rules);
        } catch (const std::exception& e) {
            // An exception escaping a thread's function would end the process, so it is turned
            // into an error here.
            result = Error(e.what(), archiveFailedCode);
        }
    });
    worker.join();
    return result;
}

} // namespace ambervale::relay::SessionPackage
