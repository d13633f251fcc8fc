/*
 * Fills an account's folders from ones already in use, by two separate entry points. seedConfigDir
 * copies the listed entries of a source folder, then passes the copied JSON files through
 * rebaseJSON, so that absolute paths into the source lead to the copies instead. That order
 * matters, because a path is rewritten only when its new location already exists. Most failures
 * there are collected in the report while the work goes on. seedDesktopConnectors merges the
 * default account's MCP servers into another desktop data folder, and leaves entries already there
 * as they are.
 */
#include "core/profiles/ProfileSeeding.h"

#include "core/common/FileIO.h"
#include "core/common/Json.h"
#include "core/common/Paths.h"
#include "core/common/Process.h"
#include "core/common/Text.h"
#include "core/profiles/ClaudeProfile.h"
#include "core/profiles/ProfileManager.h"

#include <filesystem>
#include <sys/stat.h>

namespace fs = std::filesystem;

namespace ambervale::profiles::ProfileManager {

namespace {

constexpr mode_t privateFolder = 0700;
constexpr mode_t privateFile = 0600;

bool present(const fs::path& path) {
    std::error_code ec;
    return fs::exists(path, ec);
}

// A recursive copy that clones where the file system can, and copies where it cannot. "-T" makes
// an existing target folder receive the entry's contents instead of a nested copy of it.
std::optional<std::string> copyEntry(const fs::path& from, const fs::path& to) {
    const std::string cp = isExecutableFile("/bin/cp") ? "/bin/cp" : "/usr/bin/cp";
    auto copied = run(cp, {"-R", "--reflink=auto", "-T", "--", from.string(), to.string()});
    if (copied.status == 0)
        return std::nullopt;
    std::string reason = trimWhitespace(copied.output);
    return "Could not copy " + tildify(from.string()) + (reason.empty() ? "." : ": " + reason);
}

// The settings file is copied as the file it leads to, so a linked settings file becomes the new
// account's own file rather than a second link to the default account's.
Result<void> copySettings(const fs::path& from, const fs::path& to) {
    std::error_code ec;
    fs::path real = fs::canonical(from, ec);
    if (ec)
        return Error("Could not copy " + tildify(from.string()) + ": " + ec.message());
    auto data = readFile(real);
    if (!data)
        return data.error();
    struct stat st {};
    // The permission bits of the resolved file are carried over, and a failed stat falls back to
    // owner-only access.
    mode_t mode = ::stat(real.c_str(), &st) == 0 ? (st.st_mode & 0777) : 0600;
    return writeFileAtomic(to, *data, {.newFileMode = mode});
}

// rebaseValue expects a "/" right after the prefix, so "/a/b/" has to become "/a/b" first. A lone
// "/" is kept.
std::string withoutTrailingSlashes(std::string_view path) {
    while (path.size() > 1 && path.back() == '/')
        path.remove_suffix(1);
    return std::string(path);
}

// Rewrites matching strings in place at any depth and tells whether anything changed; object keys
// are not touched. With from "/h/.claude" and to "/h/.claude-work", "/h/.claude/plugins/x" becomes
// "/h/.claude-work/plugins/x". "/h/.claude-old/x" stays, because "-" and not "/" follows the
// prefix, and so does "/h/.claude" itself, which is no longer than the prefix.
bool rebaseValue(OrderedJson& value, const std::string& from, const std::string& to) {
    if (value.is_string()) {
        const std::string& text = value.get_ref<const std::string&>();
        if (text.size() <= from.size() || text.compare(0, from.size(), from) != 0 || text[from.size()] != '/')
            return false;
        std::string moved = to + text.substr(from.size());
        // A path whose target was not copied keeps pointing at the source, where the file still
        // is, rather than at nothing.
        if (!present(moved))
            return false;
        value = std::move(moved);
        return true;
    }
    bool changed = false;
    if (value.is_object() || value.is_array())
        for (auto& element : value)
            changed = rebaseValue(element, from, to) || changed;
    return changed;
}

// The non-empty "mcpServers" object of a JSON file, or none.
std::optional<OrderedJson> serversOf(const fs::path& file) {
    auto object = readOrderedJsonObject(file);
    if (!object)
        return std::nullopt;
    const OrderedJson* servers = member(*object, "mcpServers");
    if (!servers || !servers->is_object() || servers->empty())
        return std::nullopt;
    return *servers;
}

} // namespace

// An error is returned only when a folder cannot be made or the settings file cannot be copied;
// what was copied before that stays in the target. Other failures end up in the report, and the
// result is still a success.
Result<SeedReport> seedConfigDir(const std::string& source, const std::string& target) {
    const fs::path from(source);
    const fs::path to(target);
    if (auto made = createDirectories(to, privateFolder); !made)
        return made.error();

    SeedReport report;
    auto note = [&report](const Result<void>& step) {
        if (!step)
            report.failures.push_back(step.error().message);
    };

    for (std::string_view item : seedItems) {
        const fs::path entry = from / item;
        // Follows links, so an entry that is a dangling link is skipped like a missing one,
        // without a failure.
        if (!present(entry))
            continue;
        if (item == "settings.json") {
            if (auto copied = copySettings(entry, to / item); !copied)
                return copied.error();
        } else if (auto failure = copyEntry(entry, to / item)) {
            report.failures.push_back(*failure);
            continue;
        }
        report.copied.emplace_back(item);
    }

    std::error_code ec;
    if (fs::is_directory(from / "plugins", ec)) {
        if (auto made = createDirectories(to / "plugins", privateFolder); !made)
            return made.error();
        // Counted from here so that failures of the earlier entries don't decide whether "plugins"
        // is reported. It is listed if at least one item was copied, or if nothing in this block
        // failed, the two rewrites included. One failed copy and no successful one leaves it out.
        size_t failuresBefore = report.failures.size();
        bool anyCopied = false;
        for (std::string_view item : seedPluginItems) {
            const fs::path entry = from / "plugins" / item;
            if (!present(entry))
                continue;
            if (auto failure = copyEntry(entry, to / "plugins" / item))
                report.failures.push_back(*failure);
            else
                anyCopied = true;
        }
        note(rebaseJSON((to / "plugins" / "installed_plugins.json").string(), source, target));
        note(rebaseJSON((to / "plugins" / "known_marketplaces.json").string(), source, target));
        if (anyCopied || report.failures.size() == failuresBefore)
            report.copied.emplace_back("plugins");
    }

    // Comes after the plugins, so that settings paths leading into that folder already find their
    // copies.
    note(rebaseJSON((to / "settings.json").string(), source, target));

    // User-level MCP servers live in the home folder's account file, next to the sign-in; only the
    // servers are carried over.
    if (auto servers = serversOf(paths().home / ".claude.json")) {
        // Taken before the move below, after which the object no longer holds the servers.
        const size_t count = servers->size();
        OrderedJson file = OrderedJson::object();
        file["mcpServers"] = std::move(*servers);
        const fs::path accountFile = to / ".claude.json";
        auto written = writeFileAtomic(accountFile, dumpPretty(file), {.forceMode = privateFile});
        if (written) {
            note(rebaseJSON(accountFile.string(), source, target));
            report.copied.push_back(std::to_string(count) + " MCP server(s)");
        } else {
            report.failures.push_back(written.error().message);
        }
    }
    return report;
}

// A file that is missing, unreadable or not valid JSON counts as success and is left alone, so
// callers need not check for it. Only a failed write is an error, and without a changed path
// nothing is written, which keeps the file's own formatting.
Result<void> rebaseJSON(const std::string& file, std::string_view from, std::string_view to) {
    auto data = readFile(file);
    if (!data)
        return success();
    auto parsed = parseOrderedJson(*data);
    if (!parsed)
        return success();
    if (!rebaseValue(*parsed, withoutTrailingSlashes(from), withoutTrailingSlashes(to)))
        return success();
    return writeFileAtomic(file, dumpPretty(*parsed));
}

// Returns how many servers were added. If the default account has "a" and "b" and the target
// already has "b", only "a" is added, the target's "b" keeps its definition and the result is 1.
Result<int> seedDesktopConnectors(const std::string& dataDir) {
    const auto defaultData = ClaudeProfile::defaultProfile().desktop->dataDir;
    auto source = serversOf(fs::path(defaultData) / "claude_desktop_config.json");
    if (!source)
        return 0;

    const fs::path targetFile = fs::path(dataDir) / "claude_desktop_config.json";
    OrderedJson target = OrderedJson::object();
    std::error_code ec;
    // Looks at the link itself, so a dangling link is not taken for a missing file and has to pass
    // the read below before anything is written.
    if (fs::symlink_status(targetFile, ec).type() != fs::file_type::not_found) {
        auto existing = readOrderedJsonObject(targetFile);
        if (!existing)
            return 0; // not ours to repair: leave it exactly as it is
        target = std::move(*existing);
    }
    OrderedJson servers = OrderedJson::object();
    if (auto it = target.find("mcpServers"); it != target.end()) {
        if (!it->is_object())
            return 0; // replacing it would lose what the user has there
        servers = *it;
    }

    int added = 0;
    for (const auto& [name, definition] : source->items()) {
        if (servers.contains(name))
            continue;
        servers[name] = definition;
        ++added;
    }
    // Returns before the folder is made or the file rewritten, so a run with nothing to add leaves
    // the disk unchanged.
    if (added == 0)
        return 0;
    target["mcpServers"] = std::move(servers);

    if (auto made = createDirectories(dataDir, privateFolder); !made)
        return made.error();
    if (auto written = writeFileAtomic(targetFile, dumpPretty(target), {.forceMode = privateFile}); !written)
        return written.error();
    return added;
}

} // namespace ambervale::profiles::ProfileManager
