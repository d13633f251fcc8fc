// Unpacking a session package from another computer: opening it, placing the project (a git fetch,
// worktree, checkout or clone, or a plain folder), restoring changes, untracked and secret files, and
// filing the transcript into the account with the sender's paths rewritten.
//
// Everything in a package is the other computer's text. Names that reach git's argument list are
// checked and follow "--end-of-options" (or "--" where git has no such option); every archive inside
// is extracted by extractArchive, which refuses what would land outside the project or under ".git".

#include "core/relay/SessionPackage.h"

#include "core/common/ByteCount.h"
#include "core/common/FileIO.h"
#include "core/common/Json.h"
#include "core/common/Paths.h"
#include "core/common/Text.h"
#include "core/common/UniqueFd.h"
#include "core/common/Uuid.h"
#include "core/relay/RelayError.h"
#include "core/relay/SessionPackageFiles.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace ambervale::relay::SessionPackage {

namespace {

constexpr std::size_t historyBlock = std::size_t{1} << 20;

bool existsAt(const fs::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

bool isRegularFile(const fs::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool isFolder(const fs::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool insideWorkTree(const fs::path& folder) {
    return existsAt(folder) && startsWith(git({"rev-parse", "--is-inside-work-tree"}, folder).output, "true");
}

// A branch name from the other computer that git takes as a branch and never as an option.
bool isUsableBranch(const std::string& branch) {
    if (branch.empty() || branch.front() == '-')
        return false;
    return git({"check-ref-format", "refs/heads/" + branch}).status == 0;
}

// A remote address git will not read as an option, and that shows as what it is.
bool isUsableRemote(std::string_view url) {
    if (url.empty() || url.front() == '-')
        return false;
    for (unsigned char c : url)
        if (c < 0x20 || c == 0x7f)
            return false;
    return true;
}

// An archive of the package (a file of it, not a link), extracted into `into` keeping what exists. A
// refusal and a file that could not be written fail the unpack; an archive that does not read is
// passed over, as tar -k would go on (what it extracted is taken away again).
ambervale::Result<void> restore(const fs::path& archive, const fs::path& into, ExtractRules rules, BudgetUse& budget) {
    if (!isRegularFile(archive))
        return success();
    rules.keepExisting = true;
    rules.budget = &budget;
    auto extracted = extractArchive(archive, into, rules);
    if (!extracted && extracted.error().code != archiveFailedCode)
        return extracted;
    return success();
}

// Copies a folder of the package, regular files and folders only, without replacing anything. A file
// that cannot be copied whole fails the copy; what it made is then removed.
ambervale::Result<void> copyFolder(const fs::path& from, const fs::path& to) {
    std::error_code ec;
    const bool madeTop = fs::create_directories(to, ec);
    if (ec)
        return systemError("Could not create the folder", to, ec.value());
    std::vector<fs::path> made;
    auto fail = [&](const fs::path& path, std::error_code error) -> ambervale::Result<void> {
        std::error_code ignored;
        for (auto it = made.rbegin(); it != made.rend(); ++it)
            fs::remove_all(*it, ignored);
        if (madeTop)
            fs::remove_all(to, ignored);
        return systemError("Could not copy", path, error.value());
    };
    for (fs::recursive_directory_iterator it(from, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path target = to / it->path().lexically_relative(from);
        std::error_code each;
        if (it->is_symlink(each))
            continue;
        if (it->is_directory(each)) {
            if (fs::create_directory(target, each))
                made.push_back(target);
        } else if (it->is_regular_file(each) && !existsAt(target)) {
            made.push_back(target);
            fs::copy_file(it->path(), target, fs::copy_options::skip_existing, each);
        }
        if (each)
            return fail(target, each);
    }
    if (ec)
        return fail(from, ec);
    return success();
}

// The top-level "cwd" of a transcript line, when the line has one.
std::optional<std::string> cwdOf(std::string_view line) {
    if (line.find("\"cwd\"") == std::string_view::npos)
        return std::nullopt;
    auto parsed = parseJson(line);
    if (!parsed || !parsed->is_object())
        return std::nullopt;
    return stringMember(*parsed, "cwd");
}

// `path` lies at or below `folder` (both absolute, compared by their normal forms).
bool isInside(std::string_view path, std::string_view folder) {
    const std::string normal = fs::path(path).lexically_normal().string();
    const std::string top = fs::path(folder).lexically_normal().string();
    if (normal.empty() || normal.front() != '/' || normal.find("/../") != std::string::npos || normal.ends_with("/.."))
        return false;
    const std::string prefix = top.ends_with('/') ? top : top + "/";
    return normal == top || startsWith(normal, prefix) || normal + "/" == prefix;
}

// Writes the package's transcript at `target` with the sender's paths rewritten, a block of whole
// lines at a time (the paths hold no line break), through a private temporary file that is moved
// into place only when nothing is there yet. Its lines, and what it writes, stay within the budget;
// the first "cwd" it names, rewritten, must lie inside the project.
ambervale::Result<void> writeHistory(const fs::path& source, const fs::path& target, const Manifest& manifest,
                                     const std::string& project, const std::string& home, BudgetUse& budget) {
    if (!isRegularFile(source))
        return Error("The package holds no history for the session " + manifest.cliSessionId + ".");
    std::FILE* in = std::fopen(source.c_str(), "rb");
    if (!in)
        return systemError("Could not read", source, errno);
    const fs::path temp = target.parent_path() / ("." + target.filename().string() + "." + makeUUID());
    UniqueFd file(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!file) {
        const int saved = errno;
        std::fclose(in);
        return systemError("Could not write", temp, saved);
    }
    std::FILE* out = ::fdopen(file.get(), "wb");
    if (!out) {
        const int saved = errno;
        std::fclose(in);
        file.reset();
        ::unlink(temp.c_str());
        return systemError("Could not write", temp, saved);
    }
    // The stream owns the descriptor from here and closes it; `fd` only names it for the flush.
    const int fd = file.release();
    const bool wholeFile =
        manifest.cwd.find('\n') != std::string::npos || manifest.sourceHome.find('\n') != std::string::npos;
    ambervale::Result<void> result = success();
    bool cwdChecked = false;
    std::string pending;
    std::string block(historyBlock, '\0');
    auto emit = [&](std::string_view text) {
        if (!isValidUTF8(text)) {
            result = Error("The session's history from the other Mac isn't UTF-8 text.");
            return;
        }
        std::string rewritten = rewritePaths(text, manifest.cwd, project, manifest.sourceHome, home);
        // Until the first "cwd": the session must open inside the project placed for it, never in a
        // folder of the sender's choosing.
        for (std::size_t at = 0; !cwdChecked && at < rewritten.size();) {
            const auto end = std::min(rewritten.find('\n', at), rewritten.size());
            if (auto cwd = cwdOf(std::string_view(rewritten).substr(at, end - at))) {
                cwdChecked = true;
                if (!isInside(*cwd, project)) {
                    result = RelayError::refused("The package holds an unsafe path: " + shownName(cutOutput(*cwd)));
                    return;
                }
            }
            at = end + 1;
        }
        if (auto taken = budget.takeBytes(rewritten.size()); !taken) {
            result = taken;
            return;
        }
        if (std::fwrite(rewritten.data(), 1, rewritten.size(), out) != rewritten.size())
            result = systemError("Could not write", temp, errno);
    };
    const auto longest = budget.budget.longestLine;
    const Error lineTooLong = RelayError::refused("The session's history has a line longer than " +
                                                  fileByteCount(static_cast<std::int64_t>(longest)) +
                                                  ", more than this Mac takes from one package.");
    for (;;) {
        std::size_t n = std::fread(block.data(), 1, block.size(), in);
        if (n == 0) {
            if (std::ferror(in))
                result = systemError("Could not read", source, errno);
            break;
        }
        const std::size_t before = pending.size();
        pending.append(block.data(), n);
        // Only the new bytes are searched, so a long line costs its length once.
        auto lastBreak = std::string_view(pending).substr(before).rfind('\n');
        if (wholeFile || lastBreak == std::string::npos) {
            if (pending.size() > longest) {
                result = lineTooLong;
                break;
            }
            continue;
        }
        lastBreak += before;
        emit(std::string_view(pending).substr(0, lastBreak + 1));
        pending.erase(0, lastBreak + 1);
        if (!result)
            break;
        if (pending.size() > longest) {
            result = lineTooLong;
            break;
        }
    }
    if (result && !pending.empty())
        emit(pending);
    std::fclose(in);
    if (result && (std::fflush(out) != 0 || ::fsync(fd) != 0))
        result = systemError("Could not write", temp, errno);
    if (std::fclose(out) != 0 && result)
        result = systemError("Could not write", temp, errno);
    if (result && ::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) != 0)
        result = errno == EEXIST ? RelayError::refused("This session is already on this Mac.")
                                 : systemError("Could not write", target, errno);
    if (!result)
        ::unlink(temp.c_str());
    return result;
}

// The bytes of the files under `folder` (links not followed).
std::uint64_t folderBytes(const fs::path& folder) {
    std::uint64_t total = 0;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code each;
        if (it->is_regular_file(each) && !it->is_symlink(each))
            total += it->file_size(each);
    }
    return total;
}

// A path the manifest names for this computer: empty, or absolute.
bool isUsablePath(std::string_view path) {
    return path.empty() || path.front() == '/';
}

} // namespace

std::string slug(std::string_view peerName) {
    std::string out;
    for (const std::string& character : graphemes(replaceAll(toLower(peerName), " ", "-"))) {
        if (character == "-") {
            out += character;
            continue;
        }
        UChar32 c = 0;
        std::int32_t offset = 0;
        U8_NEXT(character.data(), offset, static_cast<std::int32_t>(character.size()), c);
        const auto mask = U_GET_GC_MASK(c);
        if (c >= 0 && (mask & (U_GC_L_MASK | U_GC_N_MASK)) != 0)
            out += character;
    }
    return out;
}

ambervale::Result<Opened> readManifest(const fs::path& archive, const fs::path& scratch,
                                       const std::optional<Budget>& budget) {
    if (auto made = createDirectories(scratch, 0700); !made)
        return made.error();
    const fs::path folder = scratch / ("unpack-" + makeUUID());
    if (::mkdir(folder.c_str(), 0700) != 0)
        return systemError("Could not create the folder", folder, errno);
    auto fail = [&](Error error) -> ambervale::Result<Opened> {
        std::error_code ec;
        fs::remove_all(folder, ec);
        return error;
    };
    BudgetUse use;
    if (budget) {
        use.budget = *budget;
    } else {
        std::error_code ec;
        const auto size = fs::file_size(archive, ec);
        use.budget = Budget::forPackage(ec ? 0 : size);
    }
    // Links are left out: a package we make holds none, and none may lead its later reads elsewhere.
    auto extracted =
        extractArchive(archive, folder, {.gzip = true, .ownerAccess = true, .skipLinks = true, .budget = &use});
    if (!extracted) {
        if (extracted.error().code != archiveFailedCode)
            return fail(extracted.error());
        return fail(RelayError::refused("Couldn't open the package: " + cutOutput(extracted.error().message)));
    }
    const fs::path manifestFile = folder / "manifest.json";
    if (!isRegularFile(manifestFile))
        return fail(Error("The package holds no manifest.", "decoding"));
    auto text = readFile(manifestFile);
    if (!text)
        return fail(text.error());
    auto manifest = Manifest::fromJson(*text);
    if (!manifest)
        return fail(manifest.error());
    // The id names the files written here, so it must be exactly what Claude Code makes.
    if (!isSessionId(manifest->cliSessionId))
        return fail(RelayError::refused("The package holds an unsafe session id: " +
                                        shownName(cutOutput(manifest->cliSessionId))));
    // Both are rewritten into this computer's paths in the transcript: a relative one would match
    // text anywhere.
    for (const std::string* path : {&manifest->cwd, &manifest->sourceHome})
        if (!isUsablePath(*path))
            return fail(RelayError::refused("The package holds an unsafe path: " + shownName(cutOutput(*path))));
    return Opened{.manifest = std::move(*manifest), .folder = folder, .budget = use.budget};
}

std::string destination(const Manifest& manifest, std::string_view home) {
    const std::string prefix = manifest.sourceHome + "/";
    if (!manifest.sourceHome.empty() && startsWith(manifest.cwd, prefix))
        return std::string(home) + manifest.cwd.substr(manifest.sourceHome.size());
    return manifest.cwd;
}

std::string rewritePaths(std::string_view text, std::string_view from, std::string_view to, std::string_view fromHome,
                         std::string_view toHome) {
    const std::string homeFrom = std::string(fromHome) + "/";
    const std::string homeTo = std::string(toHome) + "/";
    struct Pair {
        std::string source, target;
    };
    std::vector<Pair> pairs;
    for (auto [source, target] : {std::pair<std::string_view, std::string_view>{from, to}, {homeFrom, homeTo}}) {
        // An empty or root source would match every "/" of the text, not a path.
        if (source == target || source.empty() || source == "/")
            continue;
        pairs.push_back({std::string(source), std::string(target)});
        pairs.push_back({replaceAll(source, "/", "\\/"), replaceAll(target, "/", "\\/")});
    }
    if (pairs.empty())
        return std::string(text);
    // One pass over the text, so that what one pair wrote is never rewritten by the next (a home
    // here that lies under the other computer's home would otherwise be rewritten twice). Where two
    // sources start at the same place, the earlier pair (the working folder) wins.
    std::vector<std::size_t> next(pairs.size());
    for (std::size_t k = 0; k < pairs.size(); ++k)
        next[k] = text.find(pairs[k].source);
    std::string out;
    out.reserve(text.size());
    std::size_t at = 0;
    for (;;) {
        std::size_t best = pairs.size();
        for (std::size_t k = 0; k < pairs.size(); ++k) {
            if (next[k] != std::string_view::npos && next[k] < at)
                next[k] = text.find(pairs[k].source, at);
            if (next[k] != std::string_view::npos && (best == pairs.size() || next[k] < next[best]))
                best = k;
        }
        if (best == pairs.size())
            break;
        out.append(text.substr(at, next[best] - at));
        out += pairs[best].target;
        at = next[best] + pairs[best].source.size();
    }
    out.append(text.substr(at));
    return out;
}

std::string encodeProjectFolder(std::string_view path) {
    // Claude Code names the folder by replacing every UTF-16 unit that is no ASCII letter or digit.
    std::string out;
    out.reserve(path.size());
    std::int32_t i = 0;
    const auto length = static_cast<std::int32_t>(path.size());
    while (i < length) {
        UChar32 c = 0;
        U8_NEXT(path.data(), i, length, c);
        if (c >= 0 && c < 0x80 && std::isalnum(static_cast<int>(c)))
            out += static_cast<char>(c);
        else
            out.append(c > 0xFFFF ? 2 : 1, '-');
    }
    return out;
}

std::string uniquePath(const std::string& path) {
    if (!existsAt(path))
        return path;
    for (std::uint64_t n = 2;; ++n) {
        std::string candidate = path + "-" + std::to_string(n);
        if (!existsAt(candidate))
            return candidate;
    }
}

ambervale::Result<Unpacked> unpack(const fs::path& folder, const Manifest& manifest, const std::string& chosenPath,
                                   const fs::path& codeFolder, const std::string& peerName,
                                   const std::optional<Budget>& budget) {
    RemoveOnExit removeFolder(folder);
    BudgetUse use{.budget = budget ? *budget : Budget::forPackage(folderBytes(folder))};
    std::string projectPath = chosenPath;
    while (projectPath.size() > 1 && projectPath.ends_with('/'))
        projectPath.pop_back();
    if (!isSessionId(manifest.cliSessionId))
        return RelayError::refused("The package holds an unsafe session id: " +
                                   shownName(cutOutput(manifest.cliSessionId)));
    for (const std::string* path : {&manifest.cwd, &manifest.sourceHome})
        if (!isUsablePath(*path))
            return RelayError::refused("The package holds an unsafe path: " + shownName(cutOutput(*path)));
    if (projectPath.empty() || projectPath.front() != '/')
        return RelayError::refused("The project needs a full path, not " + cutOutput(projectPath) + ".");
    const std::string peer = slug(peerName);
    const fs::path packageProject = folder / "project";
    const std::string bundle = (packageProject / "repo.bundle").string();
    const std::string branch = manifest.branch.value_or("HEAD");
    const std::string beside = projectPath + "-from-" + peer;
    std::string project;
    std::string note;

    // Stage 1: the project.
    if (manifest.hasProject && manifest.isGit) {
        if (manifest.branch && !isUsableBranch(*manifest.branch))
            return RelayError::refused("The package names a branch git can't take: " + cutOutput(*manifest.branch));
        if (insideWorkTree(projectPath)) {
            const std::string base = "from-" + peer + "/" + branch;
            std::string chosen = base;
            for (int n = 2;
                 git({"rev-parse", "--verify", "--quiet", "--end-of-options", chosen}, projectPath).status == 0; ++n)
                chosen = base + "-" + std::to_string(n);
            ProcessResult fetched =
                git({"fetch", "--quiet", "--end-of-options", bundle, branch + ":refs/heads/" + chosen}, projectPath);
            if (fetched.status != 0)
                return RelayError::refused("git fetch failed: " + cutOutput(fetched.output));
            if (!trimWhitespace(git({"status", "--porcelain"}, projectPath).output).empty()) {
                const std::string worktree = uniquePath(beside);
                ProcessResult added = git({"worktree", "add", "--end-of-options", worktree, chosen}, projectPath);
                if (added.status != 0)
                    return RelayError::refused("git worktree failed: " + cutOutput(added.output));
                project = worktree;
                note = "in " + tildify(worktree) + ", branch " + chosen +
                       " (your folder had changes, so it wasn't touched)";
            } else {
                // checkout takes no --end-of-options in every git; our name begins with "from-".
                ProcessResult switched = git({"checkout", "--quiet", chosen, "--"}, projectPath);
                if (switched.status != 0)
                    return RelayError::refused("git checkout failed: " + cutOutput(switched.output));
                project = projectPath;
                note = "on branch " + chosen;
            }
        } else {
            const std::string target = existsAt(projectPath) ? uniquePath(beside) : projectPath;
            if (auto made = createDirectories(fs::path(target).parent_path()); !made)
                return made.error();
            std::vector<std::string> clone{"clone", "--quiet"};
            // A detached HEAD travels as "HEAD", which git cannot clone as a branch: the clone is
            // then detached at the same commit.
            if (manifest.branch && *manifest.branch != "HEAD")
                clone.insert(clone.end(), {"--branch", *manifest.branch});
            clone.insert(clone.end(), {"--end-of-options", bundle, target});
            ProcessResult cloned = git(clone);
            if (cloned.status != 0)
                return RelayError::refused("git clone failed: " + cutOutput(cloned.output));
            project = target;
            note = "in " + tildify(target) + ", branch " + branch;
            if (manifest.remoteURL) {
                if (isUsableRemote(*manifest.remoteURL))
                    (void)git({"remote", "set-url", "--end-of-options", "origin", *manifest.remoteURL}, target);
                else
                    note += "; its origin address wasn't set, as git could misread it";
            }
        }
        const fs::path patch = packageProject / "changes.patch";
        std::error_code ec;
        if (isRegularFile(patch) && fs::file_size(patch, ec) > 0 && !ec) {
            ProcessResult applied = git({"apply", "--whitespace=nowarn", patch.string()}, project);
            if (applied.status != 0) {
                const std::string saved = "from-" + peer + ".patch";
                note += "; uncommitted changes didn't apply cleanly, saved as " + tildify(project) + "/" + saved;
                fs::copy_file(patch, fs::path(project) / saved, ec);
            }
        }
        if (auto restored = restore(packageProject / "untracked.tar", project, {}, use); !restored)
            return restored.error();
    } else if (manifest.hasProject) {
        std::error_code ec;
        const bool emptyOrUnlisted = isFolder(projectPath) && (fs::is_empty(projectPath, ec) || static_cast<bool>(ec));
        const std::string target = !existsAt(projectPath) || emptyOrUnlisted ? projectPath : uniquePath(beside);
        if (auto made = createDirectories(target); !made)
            return made.error();
        if (auto restored = restore(packageProject / "files.tar", target, {}, use); !restored)
            return restored.error();
        project = target;
        note = "in " + tildify(target);
    } else {
        if (auto made = createDirectories(projectPath); !made)
            return made.error();
        project = projectPath;
    }

    // Stage 2: what stayed behind.
    if (manifest.leftOut && !manifest.leftOut->empty())
        note += "; not included, still on " + peerName + ": " + names(*manifest.leftOut, 4);

    // Stage 3: the secrets, for the owner's eyes only.
    if (manifest.hasSecrets)
        if (auto restored = restore(folder / "secrets.tar", project, {.ownerOnly = true}, use); !restored)
            return restored.error();

    // Stage 4: the history.
    const fs::path historyFolder = codeFolder / "projects" / encodeProjectFolder(project);
    if (auto made = createDirectories(historyFolder, 0700); !made)
        return made.error();
    const fs::path transcript = historyFolder / (manifest.cliSessionId + ".jsonl");
    if (existsAt(transcript))
        return RelayError::refused("This session is already on this Mac.");
    std::string home = paths().home.string();
    while (home.size() > 1 && home.ends_with('/'))
        home.pop_back();
    if (auto written = writeHistory(folder / "history" / (manifest.cliSessionId + ".jsonl"), transcript, manifest,
                                    project, home, use);
        !written)
        return written.error();
    const fs::path companion = folder / "history" / manifest.cliSessionId;
    if (isFolder(companion))
        if (auto copied = copyFolder(companion, historyFolder / manifest.cliSessionId); !copied) {
            // Half a session is none: the transcript goes too, so that carrying it again works.
            ::unlink(transcript.c_str());
            return copied.error();
        }
    return Unpacked{.manifest = manifest, .projectPath = project, .historyPath = transcript.string(), .note = note};
}

} // namespace ambervale::relay::SessionPackage
