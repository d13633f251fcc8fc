#pragma once
// Guarded reads of Claude Code's plugin files, for the reader. Plugin folders come from
// marketplaces anyone can publish, so nothing read here may hang the reader or lead it elsewhere:
// only regular files are opened (never blocking on a FIFO or a device), reads are bounded, and
// paths inside an install folder are checked to stay inside it without passing a symbolic link.

#include "core/common/Json.h"

#include <filesystem>
#include <optional>
#include <string>

namespace ambervale::plugins::PluginFiles {

// The whole of a regular file of at most `limit` bytes; none for anything else. A symbolic link
// is followed only with `followLinks` (Claude Code's own files; never inside an install folder).
std::optional<std::string> readRegular(const std::filesystem::path& path, bool followLinks,
                                       std::size_t limit = std::size_t{16} << 20);

// The file's top-level JSON object, or an empty object.
Json readObject(const std::filesystem::path& path, bool followLinks);

// `relative` joined to `root` with "." and ".." resolved, when the result stays inside `root`
// (or is `root` itself); none when it leaves it.
std::optional<std::filesystem::path> inside(const std::filesystem::path& root, const std::string& relative);

// Whether every component of `path` below `root` exists and none is a symbolic link. `path` must
// come from inside().
bool reachable(const std::filesystem::path& root, const std::filesystem::path& path);

// What is at `path`, without following a final symbolic link.
enum class Kind { none, regular, folder, link, other };
Kind kindOf(const std::filesystem::path& path);

} // namespace ambervale::plugins::PluginFiles
