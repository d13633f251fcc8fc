#pragma once
// A session package: what one computer hands another when a Claude Code session is carried between
// them. One gzip-compressed tar archive holds "manifest.json", the session's history (its transcript
// and companion folder under "history"), a "project" folder (for a git project a bundle of the current
// branch, a patch of the uncommitted changes and a tar of the untracked files; for any other folder a
// tar of its files) and, at the root, "secrets.tar" with the project's untracked secret files. The
// archive travels cut into 4 MiB pieces, each sealed on its own by the caller.
//
// Everything here is a static operation without shared state: each call works in its own folders
// and list files named with new UUIDs, so any thread may call it. Packing and unpacking run git
// (/usr/bin/git) and tar (/usr/bin/tar) and block while they do; callers keep them off the GUI thread.
// Packages come from another computer: unpacking refuses every entry that would land outside its
// folder or under a project's ".git", and never writes through a symbolic link.

#include "core/common/Json.h"
#include "core/common/Process.h"
#include "core/common/Result.h"
#include "core/common/UniqueFd.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ambervale::relay::SessionPackage {

// Each relay piece but the last holds exactly this many bytes.
inline constexpr std::size_t pieceSize = 4'194'304;

// Folder names whose contents are never packed and never reported as left out (exact, case matters).
inline constexpr std::array<std::string_view, 14> heavy{
    "node_modules", ".build",      "build",   "dist",   ".next",  ".venv",  "venv",
    "__pycache__",  "DerivedData", ".gradle", "target", ".turbo", ".cache", "Pods"};

// "manifest.json" at the archive's root. The optional fields are left out of the JSON when absent;
// reading requires every other key.
struct Manifest {
    std::string cliSessionId; // the Claude Code session id (a UUID); names the transcript in "history"
    std::string title;
    std::string cwd;                      // the session's working folder on the sending computer
    std::string sourceHome;               // the sender's home folder, no trailing slash
    std::string sourceName;               // the sending computer's name
    bool isGit = false;                   // the working folder is inside a git work tree
    std::optional<std::string> branch;    // the current branch; absent when not git
    std::optional<std::string> remoteURL; // "origin" of a packed git project
    bool hasProject = false;              // the archive carries the project under "project"
    bool hasSecrets = false;              // the archive carries "secrets.tar"
    std::int64_t format = 1;
    std::optional<std::vector<std::string>> leftOut; // what a packed git project does not carry

    OrderedJson json() const;
    // Pretty-printed, keys in field order: the text of "manifest.json".
    std::string encoded() const;
    // A missing required key, or a value of the wrong type, is an Error naming it.
    static ambervale::Result<Manifest> fromJson(std::string_view text);

    bool operator==(const Manifest&) const = default;
};

// The summary of a project folder that the other computer sees before it asks for the session; the
// `project` of an "infoReply" message.
struct ProjectInfo {
    bool isGit = false;
    std::optional<std::string> branch;    // as git names it ("HEAD" when detached); absent when not git or unborn
    std::int64_t changedFiles = 0;        // lines of git's short status; 0 when not git
    std::vector<std::string> secretFiles; // relative paths git does not track, ascending
    std::optional<std::vector<std::string>> leftOut; // a git folder's `leftOut`; empty (present) otherwise

    OrderedJson json() const;
    static ambervale::Result<ProjectInfo> fromJson(const OrderedJson& object);

    bool operator==(const ProjectInfo&) const = default;
};

// What `unpack` returns.
struct Unpacked {
    Manifest manifest;
    std::string projectPath; // where the project now is on this computer (or the folder made for the session)
    std::string historyPath; // the transcript written into the account
    std::string note;        // for the user: where the project went, what failed or was left out; may be empty
};

// What `pack` is asked to make.
struct PackRequest {
    std::string cliSessionId;
    std::string title;
    std::filesystem::path history; // the session's transcript file
    std::string cwd;               // the session's working folder
    std::string sourceName;        // this computer's name, as the other one will show it
    bool includeProject = false;
    bool includeSecrets = false;
    std::filesystem::path into; // scratch folder for the work folder, list files and the archive
};

// What one package may unpack to, all its archives and the rewritten transcript together. A package
// comes from another computer, so a few megabytes could otherwise fill the disk: the bounds are
// generous for real projects and checked while extracting, before each entry is written.
struct Budget {
    std::uint64_t bytes = 0;       // the sizes of every file extracted, and the transcript as written
    std::uint64_t entries = 0;     // entries of every archive (files, folders, links, what is skipped)
    std::uint64_t longestLine = 0; // one line of the transcript
    // Kept free on the disk that is written to, beyond what an entry needs.
    std::uint64_t reserve = std::uint64_t{64} << 20;

    // For a package file of `packageSize` bytes: 64 times its size but at least 256 MiB and at most
    // 64 GiB, 50,000 entries, lines of 64 MiB.
    static Budget forPackage(std::uint64_t packageSize);
    bool operator==(const Budget&) const = default;
};

// An archive opened by `readManifest`.
struct Opened {
    Manifest manifest;
    std::filesystem::path folder; // the "unpack-" folder the archive was extracted into
    Budget budget;                // the package's, for `unpack`
};

// --- Packing ---

// Makes "session-<id>.tar.gz" in `request.into` and returns its path. The work folder is always
// removed; on failure no archive is left either.
ambervale::Result<std::filesystem::path> pack(const PackRequest& request);
// Never fails: a folder git does not know is summarised as a plain folder.
ProjectInfo projectInfo(const std::filesystem::path& folder);
bool isSecret(std::string_view path);
// The files (everything that is not a directory) under `folder`, relative to it, links not followed,
// heavy folders not entered; with `ownOnly`, neither ".git" nor a folder holding a ".git" entry.
std::vector<std::string> files(const std::filesystem::path& folder, bool ownOnly);
// What a packed git project does not carry: ignored paths (heavy ones and secrets excepted), untracked
// folders git reports whole, submodules ("path/"). Sorted, without duplicates.
std::vector<std::string> leftOut(const std::filesystem::path& folder);
// "a, b, c" or, past `limit`, "a, b, c, d and 2 more".
std::string names(const std::vector<std::string>& list, std::size_t limit);

// --- Pieces ---

// Consecutive copies of `pieceSize` bytes, the last holding the rest; no bytes give no pieces.
std::vector<std::string> pieces(std::string_view data);
// How many pieces `size` bytes make.
std::uint64_t pieceCount(std::uint64_t size);

// The pieces of an archive file, read one at a time so that no package is held in memory whole.
class PieceReader {
public:
    static ambervale::Result<PieceReader> open(const std::filesystem::path& archive);
    PieceReader(PieceReader&& other) noexcept = default;
    PieceReader& operator=(PieceReader&& other) noexcept = default;
    PieceReader(const PieceReader&) = delete;
    PieceReader& operator=(const PieceReader&) = delete;
    ~PieceReader() = default;

    std::uint64_t size() const { return size_; }
    std::uint64_t count() const { return pieceCount(size_); }
    // Piece `index` (bytes index × pieceSize on) into `out`, reusing its storage.
    ambervale::Result<void> read(std::uint64_t index, std::string& out) const;
    ambervale::Result<std::string> piece(std::uint64_t index) const;

private:
    PieceReader(UniqueFd fd, std::uint64_t size) : fd_(std::move(fd)), size_(size) {}
    UniqueFd fd_;
    std::uint64_t size_ = 0;
};

// Joins pieces into a new private file (0600; an existing file or link at the path is refused).
class PieceWriter {
public:
    static ambervale::Result<PieceWriter> create(const std::filesystem::path& file);
    PieceWriter(PieceWriter&& other) noexcept = default;
    PieceWriter& operator=(PieceWriter&& other) noexcept = default;
    PieceWriter(const PieceWriter&) = delete;
    PieceWriter& operator=(const PieceWriter&) = delete;
    // Closes the file; a writer never finished leaves what it wrote for the caller to remove.
    ~PieceWriter() = default;

    ambervale::Result<void> append(std::string_view piece);
    std::uint64_t size() const { return size_; }
    // Flushes the file to disk and closes it.
    ambervale::Result<void> finish();

private:
    PieceWriter(UniqueFd fd, std::filesystem::path file) : fd_(std::move(fd)), file_(std::move(file)) {}
    UniqueFd fd_;
    std::filesystem::path file_;
    std::uint64_t size_ = 0;
};

// --- Unpacking ---

// Extracts the archive into a new "unpack-<uuid>" folder of `scratch` and reads its manifest. The
// session id must be a UUID, the working folder and home absolute paths (or empty). On any failure
// the folder is removed again. Without a budget, `Budget::forPackage` of the archive's size.
ambervale::Result<Opened> readManifest(const std::filesystem::path& archive, const std::filesystem::path& scratch,
                                       const std::optional<Budget>& budget = std::nullopt);
// The proposed project path here: a `cwd` under the sender's home lands at the same place under `home`.
std::string destination(const Manifest& manifest, std::string_view home);
// Places the project at (or beside) `projectPath`, restores its changes, untracked and secret files,
// and files the transcript into `codeFolder` with the sender's paths rewritten. `folder` (from
// `readManifest`) is removed when it returns; what was placed before a failure stays, but an
// archive that fails part way leaves nothing of its own. The transcript's first "cwd", rewritten,
// must lie inside the project. Without a budget, `Budget::forPackage` of what `folder` holds.
ambervale::Result<Unpacked> unpack(const std::filesystem::path& folder, const Manifest& manifest,
                                   const std::string& projectPath, const std::filesystem::path& codeFolder,
                                   const std::string& peerName, const std::optional<Budget>& budget = std::nullopt);
// `from` replaced by `to` and `fromHome` + "/" by `toHome` + "/", each also in JSON's escaped form
// ("\/"), in one pass: nothing written by one replacement is replaced again. A pair whose source is
// empty or "/" is left alone.
std::string rewritePaths(std::string_view text, std::string_view from, std::string_view to, std::string_view fromHome,
                         std::string_view toHome);
// The folder under "projects" where Claude Code keeps the transcripts of sessions working in `path`.
std::string encodeProjectFolder(std::string_view path);
// `path` when nothing exists there, else the first free `path`-2, `path`-3, …
std::string uniquePath(const std::string& path);
// The other computer's name as it marks what this one makes for it ("Ann's MacBook Pro" →
// "anns-macbook-pro").
std::string slug(std::string_view peerName);

// The folder for package files and their scratch: "Veltrane-transfers" in the temporary folder when
// it is this user's own private folder (created 0700 when missing), else a fresh private folder made
// for this run. Made once per process.
ambervale::Result<std::filesystem::path> transfersFolder();

// Whether a session working in `folder` may be described to or packed for another computer: an
// absolute folder of this user's own that is neither "/" nor `home` nor a folder above it. A folder
// that does not exist (yet) counts by its nearest existing parent's owner.
bool mayCarry(const std::filesystem::path& folder, const std::filesystem::path& home);

// --- Child processes ---

// The executable with the arguments, in `folder` when given, environment cleaned of Claude settings;
// standard output and error together, as text.
ProcessResult sh(const std::string& executable, const std::vector<std::string>& arguments,
                 const std::optional<std::filesystem::path>& folder = std::nullopt);
// The arguments every git command here starts with, for a folder another computer may have written:
// no file-system monitor, no hooks, no pager, and the programs of every filter and diff driver that
// `folder`'s own repository configuration names emptied (see README.md).
std::vector<std::string> gitGuard(const std::optional<std::filesystem::path>& folder);
// /usr/bin/git with `gitGuard` before the arguments, through `sh`.
ProcessResult git(const std::vector<std::string>& arguments,
                  const std::optional<std::filesystem::path>& folder = std::nullopt);
// git's standard output, bytes unchanged, when it exits with 0; otherwise no bytes.
std::string gitData(const std::vector<std::string>& arguments, const std::filesystem::path& folder);
// `gitData` with "-z", split at NUL bytes, empty names dropped, each read as UTF-8.
std::vector<std::string> gitList(const std::vector<std::string>& arguments, const std::filesystem::path& folder);
// A plain tar of `files` (relative to `from`) at `archive`, through a private list file in `scratch`.
ambervale::Result<void> tar(const std::vector<std::string>& files, const std::filesystem::path& from,
                            const std::filesystem::path& archive, const std::filesystem::path& scratch);

} // namespace ambervale::relay::SessionPackage
