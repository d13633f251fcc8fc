#include "platform/linux/FreedesktopTrash.h"

#include "core/common/FileIO.h"
#include "core/common/Rename.h"
#include "core/common/UniqueFd.h"
#include "platform/linux/KeyFile.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace ambervale::platform {

namespace {

constexpr std::string_view infoSuffix = ".trashinfo";
constexpr int maxNameAttempts = 10000;

Error trashError(const fs::path& item, std::string_view reason) {
    return Error("Could not move " + item.string() + " to the Trash: " + std::string(reason));
}

bool isUnreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~';
}

int hexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

std::string localDate(TimePoint when) {
    std::time_t t = std::chrono::system_clock::to_time_t(when);
    std::tm local{};
    ::localtime_r(&t, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local);
    return text;
}

// The name an item gets in the trash on the given attempt: the name itself, then "<name>.2", … .
// Shortened (on a UTF-8 boundary) so that its ".trashinfo" file still fits a file name.
std::string candidateName(const std::string& base, int attempt) {
    std::string suffix = attempt == 1 ? std::string() : "." + std::to_string(attempt);
    size_t limit = NAME_MAX - infoSuffix.size() - suffix.size();
    std::string name = base;
    if (name.size() > limit) {
        size_t cut = limit;
        while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80)
            --cut;
        name.resize(cut);
    }
    return name + suffix;
}

// Whether `inner` is `outer` or lies inside it (compared by path components).
bool isWithin(const fs::path& inner, const fs::path& outer) {
    auto i = inner.begin();
    for (auto o = outer.begin(); o != outer.end(); ++o, ++i) {
        if (o->empty())
            continue; // a trailing separator
        if (i == inner.end() || *i != *o)
            return false;
    }
    return true;
}

// A folder of ours: it exists (made 0700 when missing), is a real folder and belongs to `uid`.
bool ownFolder(const fs::path& folder, uid_t uid) {
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        return false;
    struct stat st {};
    return ::lstat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == uid;
}

// A trash folder that is a link, or is not this user's, could send the items handed to it (and
// their names) somewhere else: refused before anything moves. A missing folder is fine (it is made).
Result<void> checkOwnFolder(const fs::path& folder, uid_t uid) {
    struct stat st {};
    if (::lstat(folder.c_str(), &st) != 0)
        return errno == ENOENT ? success() : systemError("could not look at", folder, errno);
    if (S_ISLNK(st.st_mode))
        return Error(folder.string() + " is a link; a Trash that leads elsewhere is not used, so nothing was moved");
    if (!S_ISDIR(st.st_mode))
        return Error(folder.string() + " is not a folder, so nothing was moved");
    if (st.st_uid != uid)
        return Error(folder.string() + " belongs to another user, so nothing was moved");
    return success();
}

Result<void> writeAll(int fd, const std::string& text) {
    size_t written = 0;
    while (written < text.size()) {
        ssize_t n = ::write(fd, text.data() + written, text.size() - written);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return Error(std::strerror(errno));
        }
        written += static_cast<size_t>(n);
    }
    if (::fsync(fd) != 0)
        return Error(std::strerror(errno));
    return success();
}

} // namespace

std::string encodeTrashPath(std::string_view path) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : path) {
        if (isUnreserved(c) || c == '/') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 0x0F];
        }
    }
    return out;
}

std::string decodeTrashPath(std::string_view text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size()) {
            int high = hexValue(text[i + 1]);
            int low = hexValue(text[i + 2]);
            if (high >= 0 && low >= 0) {
                out += static_cast<char>(high * 16 + low);
                i += 2;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}

std::string TrashInfo::format() const {
    return "[Trash Info]\nPath=" + encodeTrashPath(path) + "\nDeletionDate=" + deletionDate + "\n";
}

std::optional<TrashInfo> TrashInfo::parse(std::string_view text) {
    const auto keys = keyFileGroup(text, "Trash Info");
    auto path = keys.find("Path");
    if (path == keys.end())
        return std::nullopt;
    auto date = keys.find("DeletionDate");
    return TrashInfo{decodeTrashPath(path->second), date == keys.end() ? std::string() : date->second};
}

FreedesktopTrash::FreedesktopTrash() : FreedesktopTrash(Options{homeTrashFolder(paths()), ::getuid(), nullptr, {}}) {}

FreedesktopTrash::FreedesktopTrash(Options options) : options_(std::move(options)) {}

fs::path FreedesktopTrash::homeTrashFolder(const Paths& table) {
    return table.dataHome / "Trash";
}

fs::path FreedesktopTrash::infoFileFor(const fs::path& trashedPath) {
    return trashedPath.parent_path().parent_path() / "info" /
           (trashedPath.filename().string() + std::string(infoSuffix));
}

Result<TrashVolume> FreedesktopTrash::realVolumeOf(const fs::path& existingPath) {
    struct stat st {};
    if (::lstat(existingPath.c_str(), &st) != 0)
        return systemError("Could not look at", existingPath, errno);
    TrashVolume volume{st.st_dev, existingPath};
    for (fs::path parent = volume.topDirectory.parent_path(); parent != volume.topDirectory;
         parent = volume.topDirectory.parent_path()) {
        struct stat up {};
        if (::stat(parent.c_str(), &up) != 0 || up.st_dev != st.st_dev)
            break;
        volume.topDirectory = parent;
    }
    return volume;
}

Result<TrashVolume> FreedesktopTrash::volumeOf(const fs::path& path) const {
    return options_.volumeOf ? options_.volumeOf(path) : realVolumeOf(path);
}

Result<fs::path> FreedesktopTrash::volumeTrash(const TrashVolume& volume) const {
    const std::string uid = std::to_string(options_.uid);
    // A trash folder the administrator prepared for every user: only when it is a real, sticky
    // folder, so that no other user can swap our folder inside it.
    fs::path shared = volume.topDirectory / ".Trash";
    struct stat st {};
    if (::lstat(shared.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && (st.st_mode & S_ISVTX) &&
        ownFolder(shared / uid, options_.uid))
        return shared / uid;
    fs::path own = volume.topDirectory / (".Trash-" + uid);
    if (ownFolder(own, options_.uid))
        return own;
    return Error("there is no usable Trash on the volume at " + volume.topDirectory.string() + " (" + own.string() +
                 " could not be made, or is not a folder of this user)");
}

Result<FreedesktopTrash::Target> FreedesktopTrash::targetFor(const fs::path& item, const TrashVolume& volume) const {
    std::error_code ec;
    // The folders above the Trash may be links (a data folder kept elsewhere); the Trash itself is
    // checked where it is, never followed.
    fs::path home = options_.homeTrash.lexically_normal();
    if (!home.has_filename())
        home = home.parent_path();
    if (fs::path parent = fs::weakly_canonical(home.parent_path(), ec); !ec)
        home = parent / home.filename();
    fs::path existing = home;
    while (!fs::exists(fs::symlink_status(existing, ec)) && existing.has_parent_path() &&
           existing.parent_path() != existing)
        existing = existing.parent_path();
    auto homeVolume = volumeOf(existing);
    if (homeVolume && homeVolume->device == volume.device) {
        if (auto ok = checkOwnFolder(home, options_.uid); !ok)
            return trashError(item, ok.error().message);
        return Target{home, {}};
    }
    auto folder = volumeTrash(volume);
    if (!folder)
        return trashError(item, folder.error().message);
    return Target{*folder, volume.topDirectory};
}

Result<TrashedItem> FreedesktopTrash::moveToTrash(const fs::path& requested) {
    // ".." could lead anywhere once links are followed; callers name items plainly.
    for (const auto& part : requested)
        if (part == "..")
            return trashError(requested, "it does not name a file or folder plainly");
    std::error_code ec;
    fs::path item = fs::absolute(requested, ec).lexically_normal();
    if (!item.has_filename())
        item = item.parent_path();
    const std::string name = item.filename().string();
    if (name.empty() || name == "." || name == "..")
        return trashError(requested, "it does not name a file or folder");

    // Parent folders resolved, the item itself not: a link goes to the Trash as a link.
    fs::path parent = fs::canonical(item.parent_path(), ec);
    if (ec)
        return trashError(item, ec.message());
    const fs::path original = parent / name;
    struct stat st {};
    if (::lstat(original.c_str(), &st) != 0)
        return trashError(original, std::strerror(errno));

    auto volume = volumeOf(original);
    if (!volume)
        return trashError(original, volume.error().message);
    if (volume->topDirectory == original)
        return trashError(original, "it is the top folder of its volume");

    auto target = targetFor(original, *volume);
    if (!target)
        return target.error();
    if (isWithin(target->folder, original))
        return trashError(original, "the Trash itself lies inside it");

    const fs::path files = target->folder / "files";
    const fs::path info = target->folder / "info";
    // Every folder is checked before any is made, and what this call made is taken away again
    // when the next cannot be made (no inode left), so a refusal leaves no empty Trash behind.
    for (const auto& folder : {target->folder, files, info})
        if (auto ok = checkOwnFolder(folder, options_.uid); !ok)
            return trashError(original, ok.error().message);
    if (auto made = createDirectories(target->folder.parent_path(), 0700); !made)
        return trashError(original, made.error().message);
    std::vector<fs::path> madeHere;
    auto takeBack = [&] {
        for (auto it = madeHere.rbegin(); it != madeHere.rend(); ++it)
            ::rmdir(it->c_str());
    };
    for (const auto& folder : {target->folder, files, info}) {
        if (::mkdir(folder.c_str(), 0700) == 0) {
            madeHere.push_back(folder);
        } else if (errno != EEXIST) {
            const int error = errno;
            takeBack();
            return trashError(original, systemError("could not create", folder, error).message);
        }
        if (auto ok = checkOwnFolder(folder, options_.uid); !ok) {
            takeBack();
            return trashError(original, ok.error().message);
        }
    }

    TrashInfo record;
    record.path = target->top.empty() ? original.string() : original.lexically_relative(target->top).string();
    record.deletionDate = localDate(options_.clock ? options_.clock->now() : Clock::system().now());
    const std::string text = record.format();

    // The info file is claimed first, exclusively: whoever creates it owns the name, so two
    // programs trashing items of the same name at once never overwrite each other.
    for (int attempt = 1; attempt <= maxNameAttempts; ++attempt) {
        const std::string trashName = candidateName(name, attempt);
        const fs::path infoFile = info / (trashName + std::string(infoSuffix));
        UniqueFd fd(::open(infoFile.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
        if (!fd) {
            if (errno == EEXIST)
                continue;
            return trashError(original, systemError("could not create", infoFile, errno).message);
        }
        auto written = writeAll(fd.get(), text);
        fd.reset();
        if (!written) {
            ::unlink(infoFile.c_str());
            return trashError(original, written.error().message);
        }
        const fs::path destination = files / trashName;
        int error = renameNoReplace(original, destination);
        if (error == 0)
            return TrashedItem{original, destination};
        ::unlink(infoFile.c_str());
        if (error != EEXIST && error != ENOTEMPTY)
            return trashError(original, std::strerror(error));
    }
    return trashError(original, "no free name left in " + files.string());
}

Result<void> FreedesktopTrash::putBack(const TrashedItem& item) {
    if (int error = renameNoReplace(item.trashedPath, item.originalPath); error != 0)
        return Error("Could not put " + item.originalPath.string() + " back from the Trash: " + std::strerror(error));
    ::unlink(infoFileFor(item.trashedPath).c_str());
    return success();
}

} // namespace ambervale::platform
