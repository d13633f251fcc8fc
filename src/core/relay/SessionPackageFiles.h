#pragma once
// The file work behind session packages, shared by packing and unpacking: private files and folders,
// the session id check, and extraction of the archives a package holds (libarchive), which refuses
// every entry that would land outside its folder. Internal to the relay library.

#include "core/common/Result.h"
#include "core/relay/SessionPackage.h"

#include <cctype>
#include <cstdint>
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

// A package's budget and what its extractions and the transcript have taken of it so far.
struct BudgetUse {
    Budget budget;
    std::uint64_t bytes = 0;
    std::uint64_t entries = 0;

    // RelayError::refused once `more` bytes would go past the budget; else they are counted.
    ambervale::Result<void> takeBytes(std::uint64_t more);
    ambervale::Result<void> takeEntry();
};

// A name from another computer as a refusal quotes it: valid UTF-8, control characters, the line
// and paragraph separators and DEL written as escapes ("\x1B", "\u2028").
std::string shownName(std::string_view name);

struct ExtractRules {
    bool gzip = false;         // the archive is gzip-compressed (the package itself); else a plain tar
    bool keepExisting = false; // what already exists is kept and its entry skipped
    bool ownerOnly = false;    // files and folders get owner-only modes (secrets)
    bool ownerAccess = false;  // the owner can always read, write and list (so the folder can be removed)
    bool skipLinks = false;    // symbolic links are not made
    // Names are made absolute under the destination instead of extracting from inside it, as where the
    // system refuses a thread its own current folder (tests use it to check that form too).
    bool prefixNames = false;
    // Shared by the archives of one package; none: `Budget::forPackage` of this archive's size.
    BudgetUse* budget = nullptr;
};

// Error::code of an archive that could not be read (as opposed to one refused as unsafe).
inline constexpr const char* archiveFailedCode = "archive";
// Error::code of a file that could not be written whole (a full disk, an I/O error).
inline constexpr const char* writeFailedCode = "write";

// Extracts `archive` into the folder `into`: regular files, folders, symbolic and hard links only
// (other entries are skipped), no owners, no set-id bits, modification times kept. An entry that is
// absolute, holds "..", has a ".git" component (any case, any depth), goes through a symbolic link,
// or is a hard link to anything but a file this extraction made, stops the extraction with
// RelayError::refused "The package holds an unsafe path: " and its name; nothing outside `into` is
// written, and hard links carry no data. Going past the budget is refused too; a file that cannot be
// written whole (or would leave less than the budget's reserve free) fails with `writeFailedCode`;
// an archive that does not read, with `archiveFailedCode`. On every failure what this extraction
// made is removed again; what existed before is never touched.
ambervale::Result<void> extractArchive(const std::filesystem::path& archive, const std::filesystem::path& into,
                                       const ExtractRules& rules);

} // namespace ambervale::relay::SessionPackage
