#pragma once
// Guarded reads of Claude Code's plugin files, for the reader. Plugin folders come from
// marketplaces anyone can publish, so nothing read here may hang the reader or lead it elsewhere:
// every file goes through readFile (regular files only, never blocking on a FIFO or a device,
// bounded by readLimit), and inside an install folder no path may leave the folder or pass a
// symbolic link. A symbolic link is followed only where `followLinks` says so (Claude Code's own
// files; never inside an install folder).

#include "core/common/Json.h"
#include "core/common/Result.h"
#include "core/common/UniqueFd.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ambervale::plugins::PluginFiles {

inline constexpr std::size_t readLimit = std::size_t{16} << 20;
// How many folder entries one install folder's counts may visit in all (its own listing, and the
// walks for commands, agents and skills together); what lies beyond is not counted.
inline constexpr std::size_t walkEntryLimit = 50'000;

// Plugin files hold a few thousand values at most. A file far beyond that (or nested deeper than
// `jsonDepthLimit`) is refused as unreadable, so that catalogues of a few megabytes each cannot swell
// into gigabytes while every account is read.
inline constexpr std::size_t valueLimit = 100'000;

// The file's top-level JSON object, keeping only `members` of it when some are named. Fails with
// `missingFileCode` when nothing is there, else with the reason it cannot be used (not a regular
// file, too large, not JSON within the limits, not an object); that reason is logged once per path.
Result<Json> readJsonObject(const std::filesystem::path& path, bool followLinks, std::vector<std::string> members = {});

// The file's top-level JSON object, or an empty object.
Json readObject(const std::filesystem::path& path, bool followLinks, std::vector<std::string> members = {});

// `relative` with "." and ".." resolved, as a path relative to the folder it is taken in: "" for
// the folder itself; none when it is absolute or leaves the folder.
std::optional<std::string> inside(std::string_view relative);

// What is at a path, without following a final symbolic link.
enum class Kind { none, regular, folder, link, other };
Kind kindOf(const std::filesystem::path& path);

// One plugin's install folder, opened once; every path below it is resolved beneath it without
// following any symbolic link (a link anywhere on the way reads as `link`).
class InstallFolder {
public:
    explicit InstallFolder(const std::filesystem::path& root);
    InstallFolder(const InstallFolder&) = delete;
    InstallFolder& operator=(const InstallFolder&) = delete;

    struct Entry {
        std::string name;
        Kind kind;
    };
    // The folder's own entries ("." and ".." left out); empty when it cannot be listed.
    const std::vector<Entry>& entries() const { return entries_; }

    // `relative` must come from inside().
    Kind kind(const std::string& relative) const;
    // A regular file's bytes, as readFile gives them beneath the folder.
    Result<std::string> read(const std::string& relative) const;
    // As the free readJsonObject, for a file below the folder.
    Result<Json> readJsonObject(const std::string& relative) const;
    Json readObject(const std::string& relative) const;
    // Regular files whose name ends in ".md" anywhere below a folder (or 1 for such a file itself),
    // within what is left of the folder's walk budget.
    int markdown(const std::string& relative) const;
    // 1 for a "SKILL.md" in the folder, plus one per sub-folder holding a "SKILL.md".
    int skills(const std::string& relative) const;
    // Whether a top-level entry is a symbolic link that leads to a folder (never walked).
    bool linkToFolder(const std::string& name) const;

private:
    // A descriptor for `relative` opened with `flags`, or -1 with errno set (ELOOP for a link).
    int openBeneath(const std::string& relative, int flags) const;
    Kind kindOfTop(std::string_view name) const;

    std::filesystem::path root_;
    UniqueFd fd_;
    std::vector<Entry> entries_;
    mutable std::size_t walkBudget_ = 0; // entries the counts may still visit
};

} // namespace ambervale::plugins::PluginFiles
