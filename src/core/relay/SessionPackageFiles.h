#pragma once
// The file work behind session packages, shared by packing and unpacking: private files and folders,
// the session id check, and extraction of the archives a package holds (libarchive), which refuses
// every entry that would land outside its folder. Internal to the relay library.

#include "core/common/Result.h"

#include <cctype>
#include <filesystem>
#include <string>
#include <string_view>

namespace ambervale::relay::SessionPackage {

// The first 200 characters of a child's output, as failures quote it.
std::string cutOutput(std::string_view output);

// Removes a file or folder tree when it goes out of scope (a failure to remove is ignored).
class RemoveOnExit {
public:
    explicit RemoveOnExit(std::filesystem::path path) : path_(std::move(path)) {}
    ~RemoveOnExit();
    RemoveOnExit(const RemoveOnExit&) = delete;
    RemoveOnExit& operator=(const RemoveOnExit&) = delete;

private:
    std::filesystem::path path_;
};

// A Claude Code session id: a UUID (8-4-4-4-12 hexadecimal digits, either case).
bool isSessionId(std::string_view text);

// A new file of mode 0600 holding `data`; an existing file or link at the path is an error.
ambervale::Result<void> writePrivateFile(const std::filesystem::path& path, std::string_view data);
// The same, empty: a file another program then writes into and that keeps the mode.
ambervale::Result<void> createPrivateFile(const std::filesystem::path& path);
// A folder (not a link) of this user with mode 0700 exactly.
bool isPrivateFolder(const std::filesystem::path& path);

struct ExtractRules {
    bool gzip = false;         // the archive is gzip-compressed (the package itself); else a plain tar
    bool keepExisting = false; // what already exists is kept and its entry skipped
    bool refuseGit = false;    // any entry with a ".git" component is unsafe
    bool ownerOnly = false;    // files and folders get owner-only modes (secrets)
    bool ownerAccess = false;  // the owner can always read, write and list (so the folder can be removed)
    bool skipLinks = false;    // symbolic links are not made
    // Names are made absolute under the destination instead of extracting from inside it, as where the
    // system refuses a thread its own current folder (tests use it to check that form too).
    bool prefixNames = false;
};

// Error::code of an archive that could not be read or written (as opposed to one refused as unsafe).
inline constexpr const char* archiveFailedCode = "archive";

// Extracts `archive` into the folder `into`: regular files, folders, symbolic and hard links only
// (other entries are skipped), no owners, no set-id bits, modification times kept. An entry that is
// absolute, holds "..", goes through a symbolic link, or (with `refuseGit`) under ".git" stops the
// extraction with RelayError::refused "The package holds an unsafe path: " and its name; nothing
// outside `into` is written. Other failures are an Error with `archiveFailedCode` and libarchive's
// text; with `keepExisting` an entry that cannot be written is skipped instead.
ambervale::Result<void> extractArchive(const std::filesystem::path& archive, const std::filesystem::path& into,
                                       const ExtractRules& rules);

} // namespace ambervale::relay::SessionPackage
