/*
 * Links URL schemes to the programs that open them, through the xdg-mime tool for the defaults and
 * by reading desktop entries directly. Entry ids tie the two together: defaultHandler() returns
 * one, setDefaultHandler() takes one, executable() turns one into the real path of its program,
 * and entryStarting() goes from a program back to an id. ensureLinkEntry() writes an entry only
 * when entryStarting() finds none, and does not make it the default; that takes a
 * setDefaultHandler() call with the id it returns.
 */
#include "platform/linux/XdgSchemeHandlers.h"

#include "core/common/FileIO.h"
#include "core/common/Process.h"
#include "core/common/Text.h"
#include "platform/linux/DesktopEntries.h"
#include "platform/linux/KeyFile.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <set>
#include <system_error>

namespace fs = std::filesystem;

namespace ambervale::platform {

namespace {

constexpr std::chrono::milliseconds xdgMimeLimit{15'000};
// Desktop entries are small; anything larger is not one.
constexpr std::size_t entryReadLimit = 256 * 1024;

// Resolves symbolic links, so that two paths to the same program compare equal. A path that does
// not exist gives an empty string, which callers treat as no program.
std::string realPath(const std::string& path) {
    std::error_code ec;
    fs::path real = fs::canonical(path, ec);
    return ec ? std::string() : real.string();
}

std::string value(const Environment& env, const char* name) {
    auto it = env.find(name);
    return it == env.end() ? std::string() : it->second;
}

struct EntryKeys {
    std::optional<std::string> exec;
    bool hidden = false;
};

std::optional<EntryKeys> readEntry(const fs::path& file) {
    auto text = readFile(file, {.maxBytes = entryReadLimit});
    if (!text)
        return std::nullopt;
    const auto keys = keyFileGroup(*text, "Desktop Entry");
    auto is = [&](std::string_view key, std::string_view wanted) {
        auto it = keys.find(key);
        return it != keys.end() && it->second == wanted;
    };
    EntryKeys entry;
    if (auto exec = keys.find("Exec"); exec != keys.end())
        entry.exec = exec->second;
    // An entry without a Type counts as hidden too, since is() is false for a missing key.
    entry.hidden = is("Hidden", "true") || !is("Type", "Application");
    return entry;
}

} // namespace

bool isDesktopEntryID(const std::string& id) {
    // Size 8 is the bare suffix ".desktop" with no name before it. A slash would let the id point
    // outside the folder it is joined to, and a leading dash could be read as an option when the
    // id is passed to xdg-mime.
    if (!endsWith(id, ".desktop") || id.size() == 8 || id.find('/') != std::string::npos || id[0] == '-')
        return false;
    for (unsigned char c : id)
        if (c < 0x21 || c == 0x7f)
            return false;
    return true;
}

bool isURLScheme(const std::string& scheme) {
    if (scheme.empty() || !std::isalpha(static_cast<unsigned char>(scheme[0])))
        return false;
    for (unsigned char c : scheme)
        if (!std::isalnum(c) && c != '+' && c != '-' && c != '.')
            return false;
    return true;
}

XdgSchemeHandlers::XdgSchemeHandlers(std::optional<Environment> environment) : environment_(std::move(environment)) {}

Environment XdgSchemeHandlers::environment() const {
    Environment env = environment_ ? *environment_ : currentEnvironment();
    // These three replace whatever the environment held, so that xdg-mime works on the same user
    // folders that entryFolders() and ensureLinkEntry() use.
    env["XDG_CONFIG_HOME"] = paths().configHome.string();
    env["XDG_DATA_HOME"] = paths().dataHome.string();
    env["HOME"] = paths().home.string();
    return env;
}

std::vector<fs::path> XdgSchemeHandlers::entryFolders() const {
    std::vector<fs::path> folders{paths().dataHome / "applications"};
    std::string dirs = value(environment(), "XDG_DATA_DIRS");
    if (dirs.empty())
        dirs = "/usr/local/share:/usr/share";
    std::size_t start = 0;
    // The bound is inclusive so that the last piece ends the loop: for "/a:/b" start goes 0, 3,
    // then 6, which is past the size of 5. Empty and relative pieces are dropped by the
    // is_absolute() check.
    while (start <= dirs.size()) {
        std::size_t end = dirs.find(':', start);
        if (end == std::string::npos)
            end = dirs.size();
        fs::path dir = dirs.substr(start, end - start);
        if (dir.is_absolute())
            folders.push_back(dir / "applications");
        start = end + 1;
    }
    return folders;
}

std::optional<fs::path> XdgSchemeHandlers::entryFile(const std::string& id) const {
    if (!isDesktopEntryID(id))
        return std::nullopt;
    // "a-b.desktop" may also live as "a/b.desktop" (an id names its subfolders with dashes).
    std::vector<fs::path> forms{id};
    // One dash at a time becomes a folder separator: "a-b-c.desktop" adds "a/b-c.desktop" and
    // "a-b/c.desktop" to the plain form.
    for (std::size_t dash = id.find('-'); dash != std::string::npos; dash = id.find('-', dash + 1))
        forms.push_back(fs::path(id.substr(0, dash)) / id.substr(dash + 1));
    std::error_code ec;
    // Folder order outranks form: a match of either kind in the user's own folder is taken before
    // the plain file name in a system folder.
    for (const fs::path& folder : entryFolders())
        for (const fs::path& form : forms)
            if (fs::is_regular_file(folder / form, ec))
                return folder / form;
    return std::nullopt;
}

std::optional<std::string> XdgSchemeHandlers::defaultHandler(const std::string& scheme) {
    if (!isURLScheme(scheme))
        return std::nullopt;
    const Environment env = environment();
    const std::string xdgMime = findInSearchPath("xdg-mime", value(env, "PATH"));
    if (xdgMime.empty())
        return std::nullopt;
    ProcessResult result = runProcess(xdgMime, {"query", "default", "x-scheme-handler/" + scheme},
                                      {.environment = env, .timeout = xdgMimeLimit});
    if (result.status != 0)
        return std::nullopt;
    // One id on the first line; xdg-mime may add notes on standard error, which arrive here too.
    for (const std::string& line : splitLines(result.output)) {
        std::string id = trimWhitespace(line);
        if (isDesktopEntryID(id))
            return id;
    }
    return std::nullopt;
}

Result<void> XdgSchemeHandlers::setDefaultHandler(const std::string& scheme, const std::string& entry) {
    if (!isURLScheme(scheme))
        return Error("\"" + scheme + "\" is not a URL scheme.");
    if (!isDesktopEntryID(entry))
        return Error("\"" + entry + "\" is not a desktop entry.");
    const Environment env = environment();
    const std::string xdgMime = findInSearchPath("xdg-mime", value(env, "PATH"));
    if (xdgMime.empty())
        return Error("xdg-mime was not found (install xdg-utils).");
    ProcessResult result = runProcess(xdgMime, {"default", entry, "x-scheme-handler/" + scheme},
                                      {.environment = env, .timeout = xdgMimeLimit});
    if (result.status != 0)
        return Error("xdg-mime could not make " + entry + " the handler of " + scheme + ": " +
                     trimWhitespace(result.output));
    return success();
}

std::optional<std::string> XdgSchemeHandlers::executable(const std::string& entry) {
    auto file = entryFile(entry);
    if (!file)
        return std::nullopt;
    // Only the first file found for the id is read. A hidden entry in the user's folder therefore
    // masks a usable one of the same id in a system folder, and the result is none.
    auto keys = readEntry(*file);
    if (!keys || keys->hidden || !keys->exec)
        return std::nullopt;
    auto program = desktopExecProgram(*keys->exec);
    if (!program)
        return std::nullopt;
    std::string path = *program;
    // A bare name is looked up on PATH; a name containing a slash is used as it stands and must
    // then be absolute.
    if (path.find('/') == std::string::npos)
        path = findInSearchPath(path, value(environment(), "PATH"));
    if (path.empty() || !fs::path(path).is_absolute() || !isExecutableFile(path))
        return std::nullopt;
    std::string real = realPath(path);
    return real.empty() ? std::nullopt : std::optional(real);
}

std::optional<std::string> XdgSchemeHandlers::entryStarting(const std::string& program) {
    const std::string wanted = realPath(program);
    if (wanted.empty())
        return std::nullopt;
    std::set<std::string> seen; // an id found earlier hides the same id in later folders
    for (const fs::path& folder : entryFolders()) {
        std::error_code ec;
        fs::recursive_directory_iterator it(folder, ec), end;
        // A folder that is missing or cannot be opened sets ec, so its loop is skipped and the
        // search goes on with the next folder.
        for (; !ec && it != end; it.increment(ec)) {
            // Depth 0 is the folder itself, so files up to three subfolders down are considered;
            // anything deeper is passed over and not descended into.
            if (it.depth() > 3) {
                it.disable_recursion_pending();
                continue;
            }
            const fs::path& file = it->path();
            if (file.extension() != ".desktop" || !it->is_regular_file(ec))
                continue;
            // The id is the path below the folder with dashes for slashes: "sub/app.desktop"
            // becomes "sub-app.desktop", the reverse of what entryFile() does.
            std::string id = fs::relative(file, folder, ec).string();
            std::replace(id.begin(), id.end(), '/', '-');
            if (!seen.insert(id).second)
                continue;
            // executable() looks the id up again and gives a resolved path, which is why wanted
            // was resolved as well. An entry that is hidden or has no runnable program yields
            // none, which never equals wanted.
            if (executable(id) == wanted)
                return id;
        }
    }
    return std::nullopt;
}

Result<std::string> XdgSchemeHandlers::ensureLinkEntry(const std::string& program, const std::string& id,
                                                       const std::string& name) {
    // An entry that already starts the program wins, so the returned id can differ from the one
    // passed in, and callers have to use the returned one. In that case id and name are not
    // checked at all.
    if (auto installed = entryStarting(program))
        return *installed;
    if (!isDesktopEntryID(id))
        return Error("\"" + id + "\" is not a desktop entry.");
    if (!fs::path(program).is_absolute())
        return Error("The application's path " + program + " is not absolute.");
    // A line break in either value would end its line in the entry and let the rest be read as
    // another key.
    for (unsigned char c : program + name)
        if (c < 0x20 || c == 0x7f)
            return Error("The application's path or name contains a control character.");
    // %u is where the launcher puts the link being opened. NoDisplay keeps the entry out of
    // application menus while it can still handle links.
    const std::string text = desktopEntryText({{"Type", "Application"},
                                               {"Name", name},
                                               {"Exec", desktopExecArgument(program) + " %u"},
                                               {"Terminal", "false"},
                                               {"NoDisplay", "true"}});
    // This is the first folder entryFolders() lists, so a later lookup of the id meets this file
    // before a system one.
    const fs::path file = paths().dataHome / "applications" / id;
    if (auto made = createDirectories(file.parent_path(), 0755); !made)
        return made.error();
    if (auto written = writeFileAtomic(file, text, {.forceMode = 0644}); !written)
        return written.error();
    return id;
}

} // namespace ambervale::platform
