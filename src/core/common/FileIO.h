#pragma once
// Whole-file reads and crash-safe writes.

#include "core/common/Result.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace ambervale {

// The whole file, or an Error naming the path and the system's reason.
Result<std::string> readFile(const std::filesystem::path& path);

struct WriteOptions {
    // Mode of a file that does not exist yet; an existing file keeps its own mode.
    std::optional<mode_t> newFileMode;
    // Force this mode whether or not the file existed (for files that carry secrets).
    std::optional<mode_t> forceMode;
};

// Writes through a temporary file in the same folder, flushed, then renamed over the target, so a
// reader sees the old or the new content, never a torn file. A symbolic link is followed and its
// target replaced (the link stays). A failure leaves the old file whole.
Result<void> writeFileAtomic(const std::filesystem::path& path, std::string_view data, WriteOptions options = {});

// Creates the folder and any missing parents. Folders this call creates get `mode`.
Result<void> createDirectories(const std::filesystem::path& path, mode_t mode = 0755);

// The path with every symbolic link of the final component followed (up to 40 hops).
std::filesystem::path resolveFinalSymlinks(const std::filesystem::path& path);

// "<what> <path>: <system text>" for an errno value.
Error systemError(std::string_view what, const std::filesystem::path& path, int errnum);

} // namespace ambervale
