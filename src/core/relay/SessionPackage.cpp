// Packing a session: the manifest, the project summary, secret files and what is left out, the child
// processes, the archive, and the pieces it travels in.

#include "core/relay/SessionPackage.h"

#include "core/common/FileIO.h"
#include "core/common/Paths.h"
#include "core/common/Process.h"
#include "core/common/Text.h"
#include "core/common/Uuid.h"
#include "core/relay/RelayError.h"
#include "core/relay/SessionPackageFiles.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <functional>
#include <optional>
#include <set>
#include <sys/stat.h>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace ambervale::relay::SessionPackage {

namespace {

// Absolute paths, so the search path of the environment has no say in which program runs.
constexpr const char* gitPath = "/usr/bin/git";
constexpr const char* tarPath = "/usr/bin/tar";

Error manifestError(std::string_view what) {
    return Error("The package's manifest couldn't be read: " + std::string(what) + ".", "decoding");
}

Error projectInfoError(std::string_view what) {
    return Error("The project summary from the other Mac couldn't be read: " + std::string(what) + ".", "decoding");
}

OrderedJson stringList(const std::vector<std::string>& list) {
    OrderedJson array = OrderedJson::array();
    for (const auto& item : list)
        array.push_back(item);
    return array;
}

// Reads an optional member: absent is fine, a value of another type is not.
template <typename T, typename Read> bool optionalField(const OrderedJson& o, const char* key, T& out, Read read) {
    // The reader is given the object and the key, not the value, so that functions such as
    // stringMember fit as they are. When it fails, `out` keeps what it held, and the caller turns
    // the false into an Error naming the key.
    const OrderedJson* value = member(o, key);
    if (!value)
        return true;
    auto v = read(o, key);
    if (!v)
        return false;
    out = std::move(*v);
    return true;
}

bool isHeavy(std::string_view name) {
    return std::find(heavy.begin(), heavy.end(), name) != heavy.end();
}

// The text after the last dot, without the dot: "a.tar.gz" gives "gz" and ".npmrc" gives "npmrc".
// A name with no dot and a name ending in one both give an empty extension.
std::string extensionOf(std::string_view name) {
    auto dot = name.rfind('.');
    return dot == std::string_view::npos ? std::string() : std::string(name.substr(dot + 1));
}

template <std::size_t N> bool isOneOf(std::string_view value, const std::array<std::string_view, N>& list) {
    return std::find(list.begin(), list.end(), value) != list.end();
}

// Tests each part between slashes for itself, so "web/build/x" is tried as "web", "build" and "x".
// The test is a plain function pointer, so a lambda passed here cannot capture anything.
bool anyPartIs(std::string_view path, bool (*test)(std::string_view)) {
    std::size_t start = 0;
    // The bound includes path.size(), so the empty part after a final slash is tested too:
    // "build/" gives "build" and then "".
    while (start <= path.size()) {
        auto slash = path.find('/', start);
        auto part = path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
        if (test(part))
            return true;
        if (slash == std::string_view::npos)
            break;
        start = slash + 1;
    }
    return false;
}

// Splits the output of git's -z form, where a NUL ends each field and names may hold spaces or
// newlines. Empty fields are dropped, so the NUL at the very end adds no entry; "a", NUL, "b", NUL
// gives two.
std::vector<std::string> splitAtNul(std::string_view bytes) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start < bytes.size()) {
        auto nul = bytes.find('\0', start);
        auto end = nul == std::string_view::npos ? bytes.size() : nul;
        if (end > start)
            out.push_back(repairUTF8(bytes.substr(start, end - start)));
        start = end + 1;
    }
    return out;
}

// The options for reading git's output as data. The bytes come back raw because a patch or a file
// name need not be UTF-8; callers that want text pass them through repairUTF8, as splitAtNul does
// for each field.
ProcessOptions gitDataOptions(const fs::path& folder) {
    return {.environment = cleanEnvironment(currentEnvironment()), .workingDirectory = folder, .rawOutput = true};
}

// The guard goes in front because git takes its -c settings only before the subcommand. It is
// worked out anew for each call, so with a folder every guarded command costs one more git run to
// read the configuration.
std::vector<std::string> guarded(const std::vector<std::string>& arguments, const std::optional<fs::path>& folder) {
    std::vector<std::string> out = gitGuard(folder);
    out.insert(out.end(), arguments.begin(), arguments.end());
    return out;
}

// git's standard output straight into `file` (possibly large: a patch of every uncommitted change);
// on a failure the file is left empty, as `gitData` would give no bytes.
ambervale::Result<void> gitDataInto(const fs::path& file, const std::vector<std::string>& arguments,
                                    const fs::path& folder) {
    ProcessOptions options = gitDataOptions(folder);
    options.outputFile = file;
    ProcessResult r = runProcess(gitPath, guarded(arguments, folder), options);
    // This is an Error only when the child could not be run and there is no file at the path
    // either. In the other failures the file may hold part of the output, which the truncation
    // below throws away.
    if (r.status == -1 && !fs::exists(fs::symlink_status(file)))
        return Error(r.output);
    // A git that fails still counts as success here, with an empty file. Only a truncation that
    // fails is reported, since half a patch would then be left looking like a whole one.
    if (r.status != 0 && ::truncate(file.c_str(), 0) != 0)
        return systemError("Could not write", file, errno);
    return success();
}

// A child process's run on a thread of its own, beside what the caller does meanwhile. result()
// waits for it; so does the destructor, so a step that returns early never leaves it running on
// folders that are about to be removed. Where no thread can be started it runs at once, in place.
class Alongside {
public:
    // The thread starts in the body, when both members already exist, and it writes to result_
    // through `this`; that is why the object can be neither copied nor moved. `run` is captured by
    // value because the parameter is gone once the constructor returns.
    explicit Alongside(std::function<ProcessResult()> run) {
        try {
            thread_ = std::thread([this, run] { result_ = guardedRun(run); });
        } catch (const std::system_error&) {
            result_ = guardedRun(run);
        }
    }
    ~Alongside() {
        if (thread_.joinable())
            thread_.join();
    }
    Alongside(const Alongside&) = delete;
    Alongside& operator=(const Alongside&) = delete;
    // Joining comes before reading result_, which the thread writes without a lock. After the
    // first call the thread is no longer joinable, so a further call returns the same result at
    // once.
    ProcessResult result() {
        if (thread_.joinable())
            thread_.join();
        return result_;
    }

private:
    // An exception that left the thread's function would end the program, so it becomes a result
    // with status -1 and its text as output. Callers then handle it like any child that failed.
    static ProcessResult guardedRun(const std::function<ProcessResult()>& run) {
        try {
            return run();
        } catch (const std::exception& e) {
            return {.status = -1, .output = e.what()};
        }
    }
    ProcessResult result_;
    std::thread thread_;
};

} // namespace

// --- Manifest and ProjectInfo ---

OrderedJson Manifest::json() const {
    OrderedJson o = OrderedJson::object();
    o["cliSessionId"] = cliSessionId;
    o["title"] = title;
    o["cwd"] = cwd;
    o["sourceHome"] = sourceHome;
    o["sourceName"] = sourceName;
    o["isGit"] = isGit;
    // The optional members are written only when set, so a reader can tell an absent "leftOut"
    // from an empty list. The other members are always written, and fromJson requires them.
    if (branch)
        o["branch"] = *branch;
    if (remoteURL)
        o["remoteURL"] = *remoteURL;
    o["hasProject"] = hasProject;
    o["hasSecrets"] = hasSecrets;
    o["format"] = format;
    if (leftOut)
        o["leftOut"] = stringList(*leftOut);
    return o;
}

std::string Manifest::encoded() const {
    return dumpPretty(json());
}

// Stops at the first member that is missing or of the wrong type and names it in the Error, so no
// half-filled manifest gets out. Unknown keys are ignored.
ambervale::Result<Manifest> Manifest::fromJson(std::string_view text) {
    auto parsed = parseOrderedJson(text);
    if (!parsed)
        return manifestError(parsed.error().message);
    const OrderedJson& o = *parsed;
    if (!o.is_object())
        return manifestError("it is no JSON object");
    Manifest m;
    auto requiredString = [&](const char* key, std::string& out) {
        auto v = stringMember(o, key);
        if (v)
            out = std::move(*v);
        return v.has_value();
    };
    auto requiredBool = [&](const char* key, bool& out) {
        auto v = boolMember(o, key);
        if (v)
            out = *v;
        return v.has_value();
    };
    // The first pair spells out its type and the braced ones after it take theirs from it. Each
    // pair ties a key to the field it fills, so a new required text needs only a row here.
    for (auto [key, field] : {std::pair{"cliSessionId", &m.cliSessionId},
                              {"title", &m.title},
                              {"cwd", &m.cwd},
                              {"sourceHome", &m.sourceHome},
                              {"sourceName", &m.sourceName}})
        if (!requiredString(key, *field))
            return manifestError(std::string("\"") + key + "\" is missing or no text");
    for (auto [key, field] :
         {std::pair{"isGit", &m.isGit}, {"hasProject", &m.hasProject}, {"hasSecrets", &m.hasSecrets}})
        if (!requiredBool(key, *field))
            return manifestError(std::string("\"") + key + "\" is missing or not true or false");
    const OrderedJson* format = member(o, "format");
    auto formatNumber = format ? integralValue(*format) : std::nullopt;
    if (!formatNumber)
        return manifestError("\"format\" is missing or no whole number");
    // Any whole number is accepted, so a caller that can handle only certain formats has to
    // compare it.
    m.format = *formatNumber;
    // The template argument is written out because the function is passed as a value, which gives
    // the compiler no call to deduce it from.
    if (!optionalField(o, "branch", m.branch, stringMember<OrderedJson>))
        return manifestError("\"branch\" is no text");
    if (!optionalField(o, "remoteURL", m.remoteURL, stringMember<OrderedJson>))
        return manifestError("\"remoteURL\" is no text");
    if (!optionalField(o, "leftOut", m.leftOut, stringListMember<OrderedJson>))
        return manifestError("\"leftOut\" is no list of texts");
    return m;
}

OrderedJson ProjectInfo::json() const {
    OrderedJson o = OrderedJson::object();
    o["isGit"] = isGit;
    if (branch)
        o["branch"] = *branch;
    o["changedFiles"] = changedFiles;
    o["secretFiles"] = stringList(secretFiles);
    if (leftOut)
        o["leftOut"] = stringList(*leftOut);
    return o;
}

// Takes parsed JSON instead of text, since the summary travels as an object inside a RelayMessage.
// "isGit", "changedFiles" and "secretFiles" are required; "branch" and "leftOut" may be absent but
// not of another type.
ambervale::Result<ProjectInfo> ProjectInfo::fromJson(const OrderedJson& o) {
    if (!o.is_object())
        return projectInfoError("it is no JSON object");
    ProjectInfo info;
    auto git = boolMember(o, "isGit");
    if (!git)
        return projectInfoError("\"isGit\" is missing or not true or false");
    info.isGit = *git;
    const OrderedJson* changed = member(o, "changedFiles");
    auto count = changed ? integralValue(*changed) : std::nullopt;
    if (!count)
        return projectInfoError("\"changedFiles\" is missing or no whole number");
    info.changedFiles = *count;
    auto secrets = stringListMember(o, "secretFiles");
    if (!secrets)
        return projectInfoError("\"secretFiles\" is missing or no list of texts");
    info.secretFiles = std::move(*secrets);
    if (!optionalField(o, "branch", info.branch, stringMember<OrderedJson>))
        return projectInfoError("\"branch\" is no text");
    if (!optionalField(o, "leftOut", info.leftOut, stringListMember<OrderedJson>))
        return projectInfoError("\"leftOut\" is no list of texts");
    return info;
}

// --- Child processes ---

ProcessResult sh(const std::string& executable, const std::vector<std::string>& arguments,
                 const std::optional<fs::path>& folder) {
    return run(executable, arguments, std::nullopt, {}, folder);
}

// Builds the settings that go before every git subcommand, so that a repository's own
// configuration cannot start a hook, a file monitor, a pager or an editor. Given a folder, it also
// blanks the filter and diff drivers defined there.
std::vector<std::string> gitGuard(const std::optional<fs::path>& folder) {
    std::vector<std::string> out{
        "--no-pager",    "-c", "core.fsmonitor=false", "-c", "core.hooksPath=/dev/null",  "-c", "core.pager=cat", "-c",
        "core.editor=:", "-c", "sequence.editor=:",    "-c", "core.alternateRefsCommand="};
    if (!folder)
        return out;
    // The drivers the repository's own configuration defines (a peer may have written it); those of
    // the user's global and the system configuration stay. Reading configuration runs nothing.
    ProcessResult drivers = runProcess(
        gitPath, {"--no-pager", "config", "-z", "--show-scope", "--name-only", "--get-regexp", "^(filter|diff)\\."},
        gitDataOptions(*folder));
    std::set<std::pair<std::string, std::string>> local; // section, driver name
    // With -z and --show-scope the fields come in pairs, the scope and then the key, so the loop
    // steps by two. When the query fails or finds nothing the list is empty and only the fixed
    // settings are returned.
    const std::vector<std::string> fields = splitAtNul(drivers.status == 0 ? drivers.output : std::string());
    for (std::size_t i = 0; i + 1 < fields.size(); i += 2) {
        if (fields[i] != "local" && fields[i] != "worktree")
            continue;
        const std::string& key = fields[i + 1];
        // The driver's name lies between the first and the last dot and may hold dots itself:
        // "filter.a.b.clean" gives section "filter" and name "a.b". A key such as "diff.renames"
        // has a single dot, names no driver and is passed over.
        const auto first = key.find('.');
        const auto last = key.rfind('.');
        if (first == std::string::npos || last <= first)
            continue;
        local.emplace(key.substr(0, first), key.substr(first + 1, last - first - 1));
    }
    for (const auto& [section, name] : local) {
        // An empty command switches that step of the driver off. "required=false" belongs with it:
        // a filter marked as required would make git fail when it has no command, instead of
        // taking the content unchanged.
        const std::vector<std::string> variables =
            section == "filter" ? std::vector<std::string>{"clean=", "smudge=", "process=", "required=false"}
                                : std::vector<std::string>{"textconv=", "command="};
        for (const auto& variable : variables)
            out.insert(out.end(), {"-c", section + "." + name + "." + variable});
    }
    return out;
}

ProcessResult git(const std::vector<std::string>& arguments, const std::optional<fs::path>& folder) {
    return sh(gitPath, guarded(arguments, folder), folder);
}

// Decides whether a session's folder may be sent: it must be absolute, must not be the home, a
// folder above it or the root, and must belong to this user. Nothing is sent or changed here; pack
// asks before it creates anything.
bool mayCarry(const fs::path& folder, const fs::path& home) {
    if (!folder.is_absolute())
        return false;
    const fs::path normal = folder.lexically_normal();
    std::error_code ec;
    // Links are resolved in the part of the path that exists, so a link that leads to the home is
    // judged as the home. When resolving fails, the comparison falls back to the path tidied as
    // text.
    fs::path real = fs::weakly_canonical(normal, ec);
    if (ec)
        real = normal;
    fs::path homeReal = fs::weakly_canonical(home, ec);
    if (ec)
        homeReal = home.lexically_normal();
    // A final slash would defeat the text comparisons below; the root keeps its only one.
    auto trimmed = [](fs::path p) {
        std::string text = p.string();
        while (text.size() > 1 && text.ends_with('/'))
            text.pop_back();
        return text;
    };
    // With the home "/home/ann", "/home" is refused because the home starts with "/home/", while
    // "/home/an" is not, thanks to the added slash. The root needs its own test, as adding a slash
    // to it gives "//".
    const std::string path = trimmed(real);
    const std::string homePath = trimmed(homeReal);
    // "/", the home itself and every folder above it hold far more than one project.
    if (path == "/" || path == homePath || startsWith(homePath, path + "/"))
        return false;
    // Climbs to the nearest path that exists and lets its owner decide, so a project folder that
    // has since been deleted is judged by the folder that held it. The root is its own parent,
    // which ends the loop.
    for (fs::path at = real;; at = at.parent_path()) {
        struct stat st {};
        if (::lstat(at.c_str(), &st) == 0)
            return st.st_uid == ::geteuid();
        if (at == at.parent_path())
            return false;
    }
}

// Empty bytes mean either that git failed or that it had nothing to say; a caller that must tell
// these apart needs the status and has to run the process itself, as pack does for the remote's
// address.
std::string gitData(const std::vector<std::string>& arguments, const fs::path& folder) {
    ProcessResult r = runProcess(gitPath, guarded(arguments, folder), gitDataOptions(folder));
    if (r.status != 0)
        return {};
    return std::move(r.output);
}

std::vector<std::string> gitList(const std::vector<std::string>& arguments, const fs::path& folder) {
    // The option is added at the end, so the arguments must not finish with "--" or a path list
    // that would swallow it.
    std::vector<std::string> withNul = arguments;
    withNul.push_back("-z");
    return splitAtNul(gitData(withNul, folder));
}

// Packs the named files, given relative to `from`, into an uncompressed archive. The names go
// through a file in `scratch`, not the command line, so their number is not bound by the limit on
// a command's length.
ambervale::Result<void> tar(const std::vector<std::string>& files, const fs::path& from, const fs::path& archive,
                            const fs::path& scratch) {
    const fs::path list = scratch / ("list-" + makeUUID());
    // The length is given because a "\0" literal taken as a C string would be empty and the names
    // would run together. NUL is the one separator that no file name can contain.
    std::string names = join(files, std::string_view("\0", 1));
    if (auto written = writePrivateFile(list, names); !written)
        return written;
    RemoveOnExit removeList(list);
    // The archive is made beforehand because tar keeps the permissions of a file it finds, whereas
    // one it created itself would get those the umask leaves.
    if (auto made = createPrivateFile(archive); !made)
        return made;
    // Names are read verbatim, so a file called like an option ("--checkpoint-action=…") stays a name.
    ProcessResult r =
        sh(tarPath, {"-cf", archive.string(), "--null", "--verbatim-files-from", "-T", list.string()}, from);
    if (r.status != 0)
        return RelayError::refused("Couldn't pack the files: " + cutOutput(r.output));
    return success();
}

// --- What a folder holds ---

bool isSecret(std::string_view path) {
    auto slash = path.rfind('/');
    std::string n = toLower(slash == std::string_view::npos ? path : path.substr(slash + 1));
    if (startsWith(n, ".env") || endsWith(n, ".env"))
        return true;
    if (n.find(".env.") != std::string::npos || n.find(".local.") != std::string::npos || endsWith(n, ".local"))
        return true;
    for (std::string_view key : {"id_rsa", "id_ed25519", "id_ecdsa", "id_dsa"})
        if (startsWith(n, key))
            return true;
    static constexpr std::array<std::string_view, 4> credentialFiles{".npmrc", ".netrc", ".pgpass", ".git-credentials"};
    if (isOneOf(n, credentialFiles))
        return true;
    const std::string ext = extensionOf(n);
    static constexpr std::array<std::string_view, 9> keyExtensions{"pem", "key",      "p8",  "p12", "pfx",
                                                                   "jks", "keystore", "ppk", "kdbx"};
    if (isOneOf(ext, keyExtensions))
        return true;
    static constexpr std::array<std::string_view, 12> textExtensions{"json", "txt",   "md",  "csv",  "yml",  "yaml",
                                                                     "xml",  "plist", "ini", "conf", "toml", "bak"};
    // The words count only in names without an extension or with one of a data or text file:
    // "passwords.txt" is secret, "password.cpp" is source code and is not.
    if (ext.empty() || isOneOf(ext, textExtensions))
        for (std::string_view word : {"secret", "password", "credential", "service-account", "service_account"})
            if (n.find(word) != std::string::npos)
                return true;
    return false;
}

// Lists everything below the folder that is not a directory, relative to it and in no particular
// order. A folder that cannot be opened gives an empty list, and folders without read permission
// are skipped. With ownOnly, nested repositories are left out as well.
std::vector<std::string> files(const fs::path& folder, bool ownOnly) {
    std::vector<std::string> out;
    std::error_code ec;
    fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec);
    if (ec)
        return out;
    const std::string prefix = folder.string() + (folder.string().ends_with('/') ? "" : "/");
    for (fs::recursive_directory_iterator end; it != end; it.increment(ec)) {
        if (ec)
            break;
        const fs::directory_entry& entry = *it;
        std::error_code typeError;
        // A link to a directory is listed as an entry of its own and not followed, so the walk
        // cannot leave the folder or go round in a loop.
        const bool directory = entry.is_directory(typeError) && !entry.is_symlink(typeError);
        if (directory) {
            const std::string name = entry.path().filename().string();
            std::error_code probe;
            // Only the descent is stopped. A ".git" may be a folder or, in a submodule or linked
            // worktree, a file, so its mere presence marks a nested repository. The starting
            // folder itself is not tested, or a repository's own files would be missed.
            if (isHeavy(name) ||
                (ownOnly && (name == ".git" || fs::exists(fs::symlink_status(entry.path() / ".git", probe)))))
                it.disable_recursion_pending();
            continue;
        }
        const std::string& full = entry.path().native();
        out.push_back(full.starts_with(prefix) ? full.substr(prefix.size()) : entry.path().filename().string());
    }
    return out;
}

// Collects what a git project's package will not carry, so that the user can be told: ignored
// files, nested repositories and submodules. The set removes duplicates and gives the result in
// sorted order.
std::vector<std::string> leftOut(const fs::path& folder) {
    std::set<std::string> out;
    // With --directory, git reports a folder that is ignored as a whole as one entry with a final
    // slash, such as "data/". isSecret sees an empty name after that slash, so such a folder is
    // listed whatever it is called.
    for (auto& path : gitList({"ls-files", "--others", "--ignored", "--exclude-standard", "--directory"}, folder)) {
        bool heavyOrJunk = anyPartIs(path, [](std::string_view part) { return isHeavy(part) || part == ".DS_Store"; });
        if (!heavyOrJunk && !isSecret(path))
            out.insert(std::move(path));
    }
    // Without --directory git lists untracked files one by one; an entry that still ends in a
    // slash is a nested repository, which git does not look into.
    for (auto& path : gitList({"ls-files", "--others", "--exclude-standard"}, folder))
        if (endsWith(path, "/"))
            out.insert(std::move(path));
    // Mode 160000 marks a submodule in git's index. The path follows a tab after the mode, hash
    // and stage, so a submodule at "lib" becomes "lib/", in the same form as the folders above.
    for (const auto& entry : gitList({"ls-files", "--stage"}, folder))
        if (startsWith(entry, "160000 ")) {
            auto tab = entry.rfind('\t');
            out.insert((tab == std::string::npos ? entry : entry.substr(tab + 1)) + "/");
        }
    return {out.begin(), out.end()};
}

// Looks at the folder without changing its files. pack uses the result for the manifest, the
// branch to bundle and the list of secrets.
ProjectInfo projectInfo(const fs::path& folder) {
    ProjectInfo info;
    // The printed word decides, not the exit status: inside a ".git" folder git succeeds but
    // prints "false".
    info.isGit = startsWith(git({"rev-parse", "--is-inside-work-tree"}, folder).output, "true");
    std::set<std::string> tracked;
    if (info.isGit) {
        // Standard output only, and only when git answers: an unborn branch has no name, and git's
        // complaint about it is none either.
        std::string branch = trimWhitespace(repairUTF8(gitData({"rev-parse", "--abbrev-ref", "HEAD"}, folder)));
        // A detached head has the name "HEAD" here, which is also a reference that git bundle
        // accepts.
        if (!branch.empty())
            info.branch = std::move(branch);
        std::int64_t changed = 0;
        // Each line of the short status is one entry, so an untracked folder counts once however
        // many files it holds.
        for (const auto& line : splitLines(repairUTF8(gitData({"status", "--porcelain"}, folder))))
            if (!line.empty())
                ++changed;
        info.changedFiles = changed;
        for (auto& path : gitList({"ls-files"}, folder))
            tracked.insert(std::move(path));
    }
    // A tracked secret is not listed, because it already travels with the repository's history. In
    // a plain folder nothing is tracked, so every file with a secret's name is listed.
    for (auto& path : files(folder, info.isGit))
        if (isSecret(path) && !tracked.contains(path))
            info.secretFiles.push_back(std::move(path));
    std::sort(info.secretFiles.begin(), info.secretFiles.end());
    info.leftOut = info.isGit ? leftOut(folder) : std::vector<std::string>{};
    return info;
}

// Shortens a long list for a sentence: five names with a limit of 3 give "a, b, c and 2 more",
// while three names are given in full.
std::string names(const std::vector<std::string>& list, std::size_t limit) {
    if (list.size() <= limit)
        return join(list, ", ");
    std::vector<std::string> first(list.begin(), list.begin() + static_cast<std::ptrdiff_t>(limit));
    return join(first, ", ") + " and " + std::to_string(list.size() - limit) + " more";
}

// --- Packing ---

ambervale::Result<fs::path> pack(const PackRequest& request) {
    // The id becomes part of file names below, so it is checked before any path is built from it.
    if (!isSessionId(request.cliSessionId))
        return RelayError::refused("The session id isn't one Claude Code makes: " + cutOutput(request.cliSessionId));
    // A session without a folder passes, and then only its history is packed, as the project step
    // below also asks for a folder.
    if (!request.cwd.empty() && !mayCarry(request.cwd, paths().home))
        return RelayError::refused("The session works in " + cutOutput(request.cwd) +
                                   ", which isn't a project folder of yours, so it isn't sent.");
    const std::string& id = request.cliSessionId;
    const fs::path work = request.into / ("pack-" + makeUUID());
    if (auto made = createDirectories(request.into, 0700); !made)
        return made.error();
    if (::mkdir(work.c_str(), 0700) != 0)
        return systemError("Could not create the folder", work, errno);
    // Declared before `bundling` and so destroyed after it: on an early return the wait for git
    // ends first, and only then does the folder it writes into disappear.
    RemoveOnExit removeWork(work);
    const fs::path historyFolder = work / "history";
    const fs::path projectFolder = work / "project";
    for (const auto& folder : {historyFolder, projectFolder})
        if (::mkdir(folder.c_str(), 0700) != 0)
            return systemError("Could not create the folder", folder, errno);

    std::error_code ec;
    fs::copy_file(request.history, historyFolder / (id + ".jsonl"), ec);
    if (ec)
        return systemError("Could not copy", request.history, ec.value());
    fs::path companion = request.history;
    // Dropping the extension gives the folder beside the transcript: "abc.jsonl" leads to "abc". A
    // transcript without an extension would lead to itself, which the next test rules out.
    companion.replace_extension();
    if (companion != request.history && fs::exists(companion, ec)) {
        // Links stay behind: on the other computer they would lead somewhere else, or nowhere.
        fs::copy(companion, historyFolder / id, fs::copy_options::recursive | fs::copy_options::skip_symlinks, ec);
        if (ec)
            return systemError("Could not copy", companion, ec.value());
    }

    const ProjectInfo info = projectInfo(request.cwd);
    Manifest manifest{.cliSessionId = id,
                      .title = request.title,
                      .cwd = request.cwd,
                      .sourceHome = paths().home.string(),
                      .sourceName = request.sourceName,
                      .isGit = info.isGit,
                      .branch = info.branch};
    // "/home/ann/" is recorded as "/home/ann"; a home of "/" stays as it is.
    while (manifest.sourceHome.size() > 1 && manifest.sourceHome.ends_with('/'))
        manifest.sourceHome.pop_back();

    // A git project's bundle, made beside the steps that follow up to the manifest.
    std::optional<Alongside> bundling;
    if (request.includeProject && !request.cwd.empty() && fs::exists(request.cwd, ec)) {
        const fs::path cwd = request.cwd;
        if (info.isGit) {
            const fs::path bundle = projectFolder / "repo.bundle";
            if (auto made = createPrivateFile(bundle); !made)
                return made.error();
            // The package is compressed as a whole at the end, so the bundle's objects are stored as
            // they are instead of being compressed twice, and blobs over 512 KiB (mostly binaries, and
            // where git's search for deltas costs seconds) are not searched for deltas. Deltas already
            // in the repository's packs are still reused. The bundle runs beside the steps below.
            const std::vector<std::string> bundleArguments{"-c",
                                                           "pack.compression=0",
                                                           "-c",
                                                           "core.bigFileThreshold=512k",
                                                           "bundle",
                                                           "create",
                                                           bundle.string(),
                                                           info.branch.value_or("HEAD")};
            // The folder and the arguments are captured by value because the thread may still be
            // running when this block, and its variables, are gone. Its result is collected after
            // the secrets are packed.
            bundling.emplace([cwd, arguments = bundleArguments] { return git(arguments, cwd); });
            const fs::path patch = projectFolder / "changes.patch";
            if (auto made = createPrivateFile(patch); !made)
                return made.error();
            // Comparing with HEAD takes in staged and unstaged changes alike. --binary puts the
            // content of binary files into the patch, and the options against external drivers
            // keep it a patch that git can apply, not a text made for reading.
            if (auto written = gitDataInto(
                    patch, {"diff", "--binary", "--no-color", "--no-ext-diff", "--no-textconv", "HEAD"}, cwd);
                !written)
                return written.error();
            std::vector<std::string> untracked;
            // The diff leaves out files git does not track, so they get an archive of their own.
            // Entries ending in a slash are nested repositories, which leftOut reports, and secret
            // names wait for the separate archive below.
            for (auto& path : gitList({"ls-files", "--others", "--exclude-standard"}, cwd))
                if (!endsWith(path, "/") && !isSecret(path))
                    untracked.push_back(std::move(path));
            if (!untracked.empty())
                if (auto packed = tar(untracked, cwd, projectFolder / "untracked.tar", request.into); !packed)
                    return packed.error();
            ProcessResult url = runProcess(gitPath, guarded({"remote", "get-url", "origin"}, cwd), gitDataOptions(cwd));
            // A repository without an "origin" makes git fail, and the manifest then has no
            // address at all instead of an empty one.
            if (url.status == 0)
                manifest.remoteURL = trimWhitespace(repairUTF8(url.output));
            manifest.leftOut = info.leftOut;
        } else {
            // Without git there is no history to bundle, so the files themselves are packed. Heavy
            // folders are skipped by the walk, and secrets are kept back here as in a git project.
            std::vector<std::string> plain;
            for (auto& path : files(cwd, false))
                if (!isSecret(path))
                    plain.push_back(std::move(path));
            if (auto packed = tar(plain, cwd, projectFolder / "files.tar", request.into); !packed)
                return packed.error();
        }
        manifest.hasProject = true;
    }

    // Does not depend on includeProject: secrets can be sent without the project. The flag is set
    // only once the archive exists, so the manifest never announces one that failed.
    if (request.includeSecrets && !info.secretFiles.empty()) {
        if (auto packed = tar(info.secretFiles, request.cwd, work / "secrets.tar", request.into); !packed)
            return packed.error();
        manifest.hasSecrets = true;
    }

    // The bundle must be complete before the whole folder is archived, or a partly written one
    // would be packed. An Error here also comes before the manifest is written.
    if (bundling)
        if (ProcessResult r = bundling->result(); r.status != 0)
            return RelayError::refused("git bundle failed: " + cutOutput(r.output));

    // Written after the steps above because they settle its flags, the remote's address and the
    // list of what is left out.
    if (auto written = writePrivateFile(work / "manifest.json", manifest.encoded()); !written)
        return written.error();

    // The archive lies beside the work folder, not in it, so tar does not try to pack its own
    // output. The name depends on the id alone, so packing a session again replaces its earlier
    // archive.
    const fs::path archive = request.into / ("session-" + id + ".tar.gz");
    fs::remove(archive, ec);
    if (auto made = createPrivateFile(archive); !made)
        return made.error();
    // Entering the work folder first keeps this computer's paths out of the archive: its entries
    // start with "./", as in "./manifest.json".
    ProcessResult r = sh(tarPath, {"-czf", archive.string(), "-C", work.string(), "."});
    if (r.status != 0) {
        // A partly written archive is not left where it could be taken for a finished one.
        fs::remove(archive, ec);
        return RelayError::refused("Couldn't pack: " + cutOutput(r.output));
    }
    return archive;
}

// --- Pieces ---

std::uint64_t pieceCount(std::uint64_t size) {
    // Rounds up without adding to the size first, which could overflow near the top of the range.
    // If a piece were 10 bytes, 25 would give 2 + 1 = 3, 20 would give 2 and 0 would give 0.
    return size / pieceSize + (size % pieceSize != 0 ? 1 : 0);
}

// Copies the data into pieces whose number matches pieceCount; joined in order they give the data
// back. substr cuts the last one short where the data ends, and empty data gives no piece at all.
std::vector<std::string> pieces(std::string_view data) {
    std::vector<std::string> out;
    out.reserve(pieceCount(data.size()));
    for (std::size_t offset = 0; offset < data.size(); offset += pieceSize)
        out.emplace_back(data.substr(offset, pieceSize));
    return out;
}

// --- Scratch folder ---

ambervale::Result<fs::path> transfersFolder() {
    // Someone else's folder, a link, or one others may enter: a private folder of our own instead.
    const fs::path temp = paths().tempDir;
    return scratchFolder(
        {.preferred = temp / "Veltrane-transfers", .fallbackIn = temp, .fallbackPrefix = "Veltrane-transfers-"});
}

} // namespace ambervale::relay::SessionPackage
