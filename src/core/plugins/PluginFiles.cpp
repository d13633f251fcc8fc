/*
 * Looks into plugin folders and reads their JSON without following links below the install folder.
 * InstallFolder opens its root once and lists the top level; later questions are answered from
 * that list or resolved beneath the held descriptor. Counting Markdown files and skills draws on
 * one budget of entries per InstallFolder, so a huge tree ends the count early instead of holding
 * up the reader. Absent files are kept apart from unusable ones, because callers treat the latter
 * as possible code.
 */
#include "core/plugins/PluginFiles.h"

#include "core/common/FileIO.h"
#include "core/common/Log.h"
#include "core/common/Text.h"
#include "core/common/UniqueFd.h"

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

// Matches exactly "." and ".."; other names with a leading dot, such as ".claude-plugin", are
// kept.
bool dotEntry(const char* name) {
    return (name[0] == '.' && name[1] == '\0') || (name[0] == '.' && name[1] == '.' && name[2] == '\0');
}

// The entries of an opened folder, "." and ".." left out, straight from the kernel (no stream of
// its own, so no descriptor is duplicated). Unknown types are asked for without following a link.
// The listing stops when `visit` returns false.
template <typename Visit> void listFolder(int dirFd, Visit visit) {
    // glibc's dirent64 has the kernel's layout of a getdents64 record.
    alignas(dirent64) char buffer[16384];
    // One call may return only part of the folder, so it is repeated until it yields 0 bytes. An
    // error other than an interruption also ends the listing, and entries already visited stand.
    for (;;) {
        long n = ::syscall(SYS_getdents64, dirFd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        for (long at = 0; at < n;) {
            auto* e = reinterpret_cast<const dirent64*>(buffer + at);
            // Records vary in length. Stepping on before the dot test matters: its `continue`
            // would otherwise meet the same record forever.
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
                // An entry that cannot be examined, for instance because it has just vanished, is
                // reported as none.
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

// Says once per path why a plugin file was not used: the reader runs over every account every
// minute, and a hostile file would otherwise repeat its line as often.
void noteUnreadable(const std::string& path, const Error& reason) {
    static std::mutex lock;
    static std::set<std::string> noted;
    std::lock_guard guard(lock);
    // The size test comes first, so after 1000 paths the set stops growing and further paths go
    // unlogged.
    if (noted.size() < 1000 && noted.insert(path).second)
        log::warning("Plugin file " + path + " was not used: " + reason.message);
}

Result<Json> parseObject(const std::string& path, Result<std::string> bytes, std::vector<std::string> members) {
    if (!bytes) {
        // A missing file is ordinary and not logged; the error still goes back to the caller.
        if (bytes.error().code != missingFileCode)
            noteUnreadable(path, bytes.error());
        return bytes.error();
    }
    auto parsed = parseJson(*bytes, {.maxValues = valueLimit, .onlyMembers = std::move(members)});
    // Valid JSON of another type, such as an array, becomes an error, so a successful result is an
    // object.
    if (parsed && !parsed->is_object())
        parsed = Error("Not a JSON object.");
    if (!parsed)
        noteUnreadable(path, parsed.error());
    return parsed;
}

// Counts ".md" regular files below an opened folder, visiting at most `budget` entries (used up
// as it goes).
int countMarkdown(const UniqueFd& dir, int depth, std::size_t& budget) {
    int count = 0;
    listFolder(dir.get(), [&](const char* name, Kind k) {
        // This ends only the current listing, but the budget is shared by reference, so each
        // parent stops at its next entry too.
        if (budget == 0)
            return false;
        --budget;
        if (k == Kind::regular && endsWith(name, ".md"))
            ++count;
        else if (k == Kind::folder && depth < walkDepthLimit) {
            // O_NOFOLLOW covers a folder swapped for a link since it was listed: the open fails
            // and it is passed over. Depth starts at 0, so folders at depth 32 are still listed
            // but not entered further.
            if (UniqueFd sub(::openat(dir.get(), name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)); sub)
                count += countMarkdown(sub, depth + 1, budget);
        }
        return true;
    });
    return count;
}

} // namespace

Result<Json> readJsonObject(const fs::path& path, bool followLinks, std::vector<std::string> members) {
    return parseObject(path.string(), readFile(path, {.maxBytes = readLimit, .followLinks = followLinks}),
                       std::move(members));
}

// For callers that need no reason: a missing file and a malformed one both give an empty object.
Json readObject(const fs::path& path, bool followLinks, std::vector<std::string> members) {
    return readJsonObject(path, followLinks, std::move(members)).valueOr(Json::object());
}

// Works on the text alone: "./skills/../agents/" gives "agents", while "a/../../b" normalises to
// "../b" and gives none. An empty string means the folder itself, which is not a refusal.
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
    // Normalising keeps a trailing slash; without this "skills/" and "skills" would pass for two
    // paths and be counted twice.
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

// If the root is empty or cannot be opened, the descriptor stays invalid and the entry list empty,
// and the other methods then answer as for an absent file.
InstallFolder::InstallFolder(const fs::path& root) : root_(root) {
    if (root.empty())
        return;
    // The install folder itself is where Claude Code put it; below it nothing is followed.
    fd_.reset(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd_)
        return;
    // The test follows the insertion, so the list holds at most `walkEntryLimit` entries and the
    // subtraction below cannot wrap.
    listFolder(fd_.get(), [this](const char* name, Kind k) {
        entries_.push_back({name, k});
        return entries_.size() < walkEntryLimit;
    });
    walkBudget_ = walkEntryLimit - entries_.size();
}

Kind InstallFolder::kindOfTop(std::string_view name) const {
    for (const auto& e : entries_)
        if (e.name == name)
            return e.kind;
    return Kind::none;
}

// Reports a missing root the way a failed open would, through -1 and errno.
int InstallFolder::openBeneath(const std::string& relative, int flags) const {
    if (!fd_) {
        errno = ENOENT;
        return -1;
    }
    return ambervale::openBeneath(fd_.get(), relative, flags);
}

// Answers a one-part path from the top-level list, and anything below a top-level link is itself
// called a link without being opened.
Kind InstallFolder::kind(const std::string& relative) const {
    if (!fd_)
        return Kind::none;
    std::string_view first = std::string_view(relative).substr(0, relative.find('/'));
    if (!relative.empty()) {
        Kind top = kindOfTop(first);
        if (first.size() == relative.size() || top == Kind::none || top == Kind::link)
            return top;
    }
    // O_PATH only locates the entry, so a FIFO cannot block here and a file without read
    // permission can still be classified.
    UniqueFd opened(openBeneath(relative, O_PATH));
    // A link in the way or a path leading out counts as a link. Failures that do not mean absence
    // become `other`, since a caller may take none as proof that nothing is there.
    if (!opened)
        return errno == ELOOP || errno == EXDEV      ? Kind::link
               : errno == ENOENT || errno == ENOTDIR ? Kind::none
                                                     : Kind::other;
    struct stat st {};
    return ::fstat(opened.get(), &st) == 0 ? kindOfMode(st.st_mode) : Kind::none;
}

Result<std::string> InstallFolder::read(const std::string& relative) const {
    // The missing-file code lets callers tell absence from a file that exists but cannot be used.
    if (relative.empty() || !fd_ || kindOfTop(std::string_view(relative).substr(0, relative.find('/'))) == Kind::none)
        return Error((root_ / relative).string() + " is missing.", missingFileCode);
    return readFile(relative, {.maxBytes = readLimit, .followLinks = false, .beneath = fd_.get()});
}

Result<Json> InstallFolder::readJsonObject(const std::string& relative) const {
    return parseObject((root_ / relative).string(), read(relative), {});
}

Json InstallFolder::readObject(const std::string& relative) const {
    return readJsonObject(relative).valueOr(Json::object());
}

// The path may name one file or a folder. A name ending in ".md" is only ever judged as a file: it
// counts 1 if regular, else 0, and uses no budget.
int InstallFolder::markdown(const std::string& relative) const {
    if (endsWith(relative, ".md"))
        return kind(relative) == Kind::regular ? 1 : 0;
    if (kind(relative) != Kind::folder)
        return 0;
    UniqueFd dir(openBeneath(relative, O_RDONLY | O_DIRECTORY));
    return dir ? countMarkdown(dir, 0, walkBudget_) : 0;
}

// Counts the folder itself and its direct subfolders, no deeper: "SKILL.md", "a/SKILL.md" and
// "a/b/SKILL.md" together give 2.
int InstallFolder::skills(const std::string& relative) const {
    if (kind(relative) != Kind::folder)
        return 0;
    UniqueFd dir(openBeneath(relative, O_RDONLY | O_DIRECTORY));
    if (!dir)
        return 0;
    const int dirFd = dir.get();
    auto skillIn = [&](const std::string& path) {
        struct stat st {};
        return ::fstatat(dirFd, path.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode);
    };
    int count = skillIn("SKILL.md") ? 1 : 0;
    listFolder(dirFd, [&](const char* name, Kind k) {
        if (walkBudget_ == 0)
            return false;
        // Plain files use up the budget too, since it bounds the entries visited, not the skills
        // found.
        --walkBudget_;
        if (k == Kind::folder && skillIn(std::string(name) + "/SKILL.md"))
            ++count;
        return true;
    });
    return count;
}

// Flags 0 make this stat follow the link, but only to learn what it points to; nothing is opened.
// A dangling link gives false.
bool InstallFolder::linkToFolder(const std::string& name) const {
    struct stat st {};
    return fd_.valid() && kindOfTop(name) == Kind::link && ::fstatat(fd_.get(), name.c_str(), &st, 0) == 0 &&
           S_ISDIR(st.st_mode);
}

} // namespace ambervale::plugins::PluginFiles
