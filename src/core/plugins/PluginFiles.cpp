#include "core/plugins/PluginFiles.h"

#include "core/common/FileIO.h"
#include "core/common/Log.h"
#include "core/common/Text.h"

#include <cerrno>
#include <cstdint>
#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <mutex>
#include <set>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace ambervale::plugins::PluginFiles {

namespace fs = std::filesystem;

namespace {

// Deep enough for any real plugin; a deeper tree is not walked further (each level holds a
// descriptor while its children are listed).
constexpr int walkDepthLimit = 32;

Kind kindOfMode(mode_t mode) {
    if (S_ISLNK(mode))
        return Kind::link;
    if (S_ISREG(mode))
        return Kind::regular;
    if (S_ISDIR(mode))
        return Kind::folder;
    return Kind::other;
}

bool dotEntry(const char* name) {
    return (name[0] == '.' && name[1] == '\0') || (name[0] == '.' && name[1] == '.' && name[2] == '\0');
}

// The entries of an opened folder, "." and ".." left out, straight from the kernel (no stream of
// its own, so no descriptor is duplicated). Unknown types are asked for without following a link.
// The listing stops when `visit` returns false.
template <typename Visit> void listFolder(int dirFd, Visit visit) {
    // glibc's dirent64 has the kernel's layout of a getdents64 record.
    alignas(dirent64) char buffer[16384];
    for (;;) {
        long n = ::syscall(SYS_getdents64, dirFd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        for (long at = 0; at < n;) {
            auto* e = reinterpret_cast<const dirent64*>(buffer + at);
            at += e->d_reclen;
            if (dotEntry(e->d_name))
                continue;
            Kind k;
            switch (e->d_type) {
            case DT_REG:
                k = Kind::regular;
                break;
            case DT_DIR:
                k = Kind::folder;
                break;
            case DT_LNK:
                k = Kind::link;
                break;
            case DT_UNKNOWN: {
                struct stat st {};
                k = ::fstatat(dirFd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 ? kindOfMode(st.st_mode) : Kind::none;
                break;
            }
            default:
                k = Kind::other;
            }
            if (!visit(static_cast<const char*>(e->d_name), k))
                return;
        }
    }
}

// Reads an opened descriptor when it is a regular file within the limit; closes it.
std::optional<std::string> readDescriptor(int fd, std::size_t limit) {
    if (fd < 0)
        return std::nullopt;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || static_cast<std::size_t>(st.st_size) > limit) {
        ::close(fd);
        return std::nullopt;
    }
    std::string bytes(static_cast<std::size_t>(st.st_size), '\0');
    std::size_t got = 0;
    for (;;) {
        if (got == bytes.size()) {
            if (bytes.size() >= limit)
                break;
            // The file grew since fstat: read on, within the limit.
            bytes.resize(std::min(limit, bytes.size() + 4096));
        }
        ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            ::close(fd);
            return std::nullopt;
        }
        if (n == 0)
            break;
        got += static_cast<std::size_t>(n);
    }
    ::close(fd);
    bytes.resize(got);
    return bytes;
}

// Says once per path why a plugin file was not used: the reader runs over every account every
// minute, and a hostile file would otherwise repeat its line as often.
void noteUnreadable(const std::string& path, const Error& reason) {
    static std::mutex lock;
    static std::set<std::string> noted;
    std::lock_guard guard(lock);
    if (noted.size() < 1000 && noted.insert(path).second)
        log::warning("Plugin file " + path + " was not used: " + reason.message);
}

Result<Json> parseObject(const std::string& path, Result<std::string> bytes, std::vector<std::string> members) {
    if (!bytes) {
        if (bytes.error().code != missingFileCode)
            noteUnreadable(path, bytes.error());
        return bytes.error();
    }
    auto parsed = parseJson(*bytes, {.maxValues = valueLimit, .onlyMembers = std::move(members)});
    if (parsed && !parsed->is_object())
        parsed = Error("Not a JSON object.");
    if (!parsed)
        noteUnreadable(path, parsed.error());
    return parsed;
}

Result<std::string> readOrWhy(const std::optional<std::string>& bytes, bool exists) {
    if (bytes)
        return *bytes;
    if (!exists)
        return Error("Missing.", missingFileCode);
    return Error("Not a regular file, or larger than " + std::to_string(readLimit >> 20) + " MiB.", notRegularFileCode);
}

// Counts ".md" regular files below an opened folder, visiting at most `budget` entries (used up
// as it goes); closes the descriptor.
int countMarkdown(int dirFd, int depth, std::size_t& budget) {
    int count = 0;
    listFolder(dirFd, [&](const char* name, Kind k) {
        if (budget == 0)
            return false;
        --budget;
        if (k == Kind::regular && endsWith(name, ".md"))
            ++count;
        else if (k == Kind::folder && depth < walkDepthLimit) {
            int sub = ::openat(dirFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (sub >= 0)
                count += countMarkdown(sub, depth + 1, budget);
        }
        return true;
    });
    ::close(dirFd);
    return count;
}

} // namespace

std::optional<std::string> readRegular(const fs::path& path, bool followLinks, std::size_t limit) {
    if (followLinks) {
        auto bytes = readFile(path, {.maxBytes = limit});
        if (!bytes)
            return std::nullopt;
        return std::move(*bytes);
    }
    // Non-blocking, so opening a FIFO returns at once; the descriptor is then checked, which leaves
    // no window between a check and the open.
    return readDescriptor(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW), limit);
}

Result<Json> readJsonObject(const fs::path& path, bool followLinks, std::vector<std::string> members) {
    if (followLinks)
        return parseObject(path.string(), readFile(path, {.maxBytes = readLimit}), std::move(members));
    auto bytes = readRegular(path, false);
    return parseObject(path.string(), readOrWhy(bytes, bytes || kindOf(path) != Kind::none), std::move(members));
}

Json readObject(const fs::path& path, bool followLinks, std::vector<std::string> members) {
    return readJsonObject(path, followLinks, std::move(members)).valueOr(Json::object());
}

std::optional<std::string> inside(std::string_view relative) {
    if (relative.empty())
        return std::string();
    fs::path rel{std::string(relative)};
    if (rel.is_absolute())
        return std::nullopt;
    fs::path normal = rel.lexically_normal();
    if (normal.empty() || normal == ".")
        return std::string();
    // After normalising, a path that leaves the folder begins with "..".
    if (*normal.begin() == "..")
        return std::nullopt;
    std::string text = normal.generic_string();
    while (!text.empty() && text.back() == '/')
        text.pop_back();
    return text == "." ? std::string() : text;
}

Kind kindOf(const fs::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0)
        return Kind::none;
    return kindOfMode(st.st_mode);
}

InstallFolder::InstallFolder(const fs::path& root) : root_(root) {
    if (root.empty())
        return;
    // The install folder itself is where Claude Code put it; below it nothing is followed.
    fd_ = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd_ < 0)
        return;
    listFolder(fd_, [this](const char* name, Kind k) {
        entries_.push_back({name, k});
        return entries_.size() < walkEntryLimit;
    });
    walkBudget_ = walkEntryLimit - entries_.size();
}

InstallFolder::~InstallFolder() {
    if (fd_ >= 0)
        ::close(fd_);
}

Kind InstallFolder::kindOfTop(std::string_view name) const {
    for (const auto& e : entries_)
        if (e.name == name)
            return e.kind;
    return Kind::none;
}

int InstallFolder::openBeneath(const std::string& relative, int flags) const {
    if (fd_ < 0) {
        errno = ENOENT;
        return -1;
    }
    const std::string path = relative.empty() ? std::string(".") : relative;
    open_how how{};
    how.flags = static_cast<std::uint64_t>(flags | O_CLOEXEC);
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    long fd = ::syscall(SYS_openat2, fd_, path.c_str(), &how, sizeof how);
    if (fd >= 0 || errno != ENOSYS)
        return static_cast<int>(fd);

    // A kernel without openat2: the same walk, one component at a time.
    int at = ::dup(fd_);
    std::size_t start = 0;
    while (at >= 0) {
        std::size_t slash = path.find('/', start);
        std::string part = path.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        struct stat st {};
        if (::fstatat(at, part.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            int saved = errno;
            ::close(at);
            errno = saved;
            return -1;
        }
        if (S_ISLNK(st.st_mode)) {
            ::close(at);
            errno = ELOOP;
            return -1;
        }
        bool last = slash == std::string::npos;
        int next = ::openat(at, part.c_str(),
                            last ? (flags | O_NOFOLLOW | O_CLOEXEC) : (O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        int saved = errno;
        ::close(at);
        errno = saved;
        if (last)
            return next;
        at = next;
        start = slash + 1;
    }
    return -1;
}

Kind InstallFolder::kind(const std::string& relative) const {
    if (fd_ < 0)
        return Kind::none;
    std::string_view first = std::string_view(relative).substr(0, relative.find('/'));
    if (!relative.empty()) {
        Kind top = kindOfTop(first);
        if (first.size() == relative.size() || top == Kind::none || top == Kind::link)
            return top;
    }
    int fd = openBeneath(relative, O_PATH);
    if (fd < 0)
        return errno == ELOOP || errno == EXDEV      ? Kind::link
               : errno == ENOENT || errno == ENOTDIR ? Kind::none
                                                     : Kind::other;
    struct stat st {};
    Kind k = ::fstat(fd, &st) == 0 ? kindOfMode(st.st_mode) : Kind::none;
    ::close(fd);
    return k;
}

std::optional<std::string> InstallFolder::read(const std::string& relative) const {
    if (relative.empty() || kindOfTop(std::string_view(relative).substr(0, relative.find('/'))) == Kind::none)
        return std::nullopt;
    // Non-blocking, so a FIFO opens at once; the descriptor is then checked to be a regular file.
    return readDescriptor(openBeneath(relative, O_RDONLY | O_NONBLOCK | O_NOCTTY), readLimit);
}

Result<Json> InstallFolder::readJsonObject(const std::string& relative) const {
    auto bytes = read(relative);
    return parseObject((root_ / relative).string(), readOrWhy(bytes, bytes || kind(relative) != Kind::none), {});
}

Json InstallFolder::readObject(const std::string& relative) const {
    return readJsonObject(relative).valueOr(Json::object());
}

int InstallFolder::markdown(const std::string& relative) const {
    if (endsWith(relative, ".md"))
        return kind(relative) == Kind::regular ? 1 : 0;
    if (kind(relative) != Kind::folder)
        return 0;
    int dir = openBeneath(relative, O_RDONLY | O_DIRECTORY);
    return dir >= 0 ? countMarkdown(dir, 0, walkBudget_) : 0;
}

int InstallFolder::skills(const std::string& relative) const {
    if (kind(relative) != Kind::folder)
        return 0;
    int dirFd = openBeneath(relative, O_RDONLY | O_DIRECTORY);
    if (dirFd < 0)
        return 0;
    auto skillIn = [&](const std::string& path) {
        struct stat st {};
        return ::fstatat(dirFd, path.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode);
    };
    int count = skillIn("SKILL.md") ? 1 : 0;
    listFolder(dirFd, [&](const char* name, Kind k) {
        if (walkBudget_ == 0)
            return false;
        --walkBudget_;
        if (k == Kind::folder && skillIn(std::string(name) + "/SKILL.md"))
            ++count;
        return true;
    });
    ::close(dirFd);
    return count;
}

bool InstallFolder::linkToFolder(const std::string& name) const {
    struct stat st {};
    return fd_ >= 0 && kindOfTop(name) == Kind::link && ::fstatat(fd_, name.c_str(), &st, 0) == 0 &&
           S_ISDIR(st.st_mode);
}

} // namespace ambervale::plugins::PluginFiles
