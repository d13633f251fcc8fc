#include "core/plugins/PluginFiles.h"

#include "core/common/FileIO.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ambervale::plugins::PluginFiles {

namespace fs = std::filesystem;

std::optional<std::string> readRegular(const fs::path& path, bool followLinks, std::size_t limit) {
    if (followLinks) {
        auto bytes = readFile(path, {.maxBytes = limit});
        if (!bytes)
            return std::nullopt;
        return std::move(*bytes);
    }
    // Non-blocking, so opening a FIFO returns at once; the descriptor is then checked, which leaves
    // no window between a check and the open.
    int flags = O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;
    if (!followLinks)
        flags |= O_NOFOLLOW;
    int fd = ::open(path.c_str(), flags);
    if (fd < 0)
        return std::nullopt;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || static_cast<std::size_t>(st.st_size) > limit) {
        ::close(fd);
        return std::nullopt;
    }
    std::string bytes;
    bytes.resize(static_cast<std::size_t>(st.st_size));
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

Json readObject(const fs::path& path, bool followLinks) {
    auto bytes = readRegular(path, followLinks);
    if (!bytes)
        return Json::object();
    auto parsed = parseJson(*bytes);
    if (!parsed || !parsed->is_object())
        return Json::object();
    return std::move(*parsed);
}

std::optional<fs::path> inside(const fs::path& root, const std::string& relative) {
    if (relative.empty())
        return root;
    fs::path rel(relative);
    if (rel.is_absolute())
        return std::nullopt;
    fs::path normal = rel.lexically_normal();
    std::string text = normal.generic_string();
    if (text == "." || text == "./" || text.empty())
        return root;
    // After normalising, a path that leaves the folder begins with "..".
    auto first = *normal.begin();
    if (first == "..")
        return std::nullopt;
    while (!text.empty() && text.back() == '/')
        text.pop_back();
    return root / text;
}

bool reachable(const fs::path& root, const fs::path& path) {
    fs::path rel = path.lexically_relative(root);
    if (rel.empty() || *rel.begin() == "..")
        return false;
    fs::path at = root;
    for (const auto& part : rel) {
        if (part == ".")
            continue;
        at /= part;
        Kind k = kindOf(at);
        if (k == Kind::none || k == Kind::link)
            return false;
    }
    return true;
}

Kind kindOf(const fs::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0)
        return Kind::none;
    if (S_ISLNK(st.st_mode))
        return Kind::link;
    if (S_ISREG(st.st_mode))
        return Kind::regular;
    if (S_ISDIR(st.st_mode))
        return Kind::folder;
    return Kind::other;
}

} // namespace ambervale::plugins::PluginFiles
