// What a plugin brings, judged cautiously: a plugin counts as harmless only when every sign of code
// is absent and everything in it is known to be plain description.

#include "core/plugins/PluginFiles.h"
#include "core/plugins/PluginReader.h"

#include "core/common/Text.h"

#include <dirent.h>
#include <sys/stat.h>

namespace ambervale::plugins {

namespace fs = std::filesystem;

namespace {

using Kind = PluginFiles::Kind;

// The folders or files one manifest key points to, inside the install folder.
struct Paths {
    std::vector<fs::path> inside;
    bool leaves = false; // some path left the install folder (and was dropped)
};

void addPathValues(const Json* value, std::vector<std::string>& out) {
    if (!value)
        return;
    if (value->is_string())
        out.push_back(value->get<std::string>());
    else if (value->is_array())
        for (const auto& e : *value)
            if (e.is_string())
                out.push_back(e.get<std::string>());
}

Paths paths(const fs::path& root, const Json& pj, const Json& me, std::string_view key, const std::string& fallback) {
    std::vector<std::string> texts{fallback};
    addPathValues(member(pj, key), texts);
    addPathValues(member(me, key), texts);
    Paths out;
    for (const auto& t : texts) {
        auto p = PluginFiles::inside(root, t);
        if (!p) {
            out.leaves = true;
            continue;
        }
        if (std::find(out.inside.begin(), out.inside.end(), *p) == out.inside.end())
            out.inside.push_back(std::move(*p));
    }
    return out;
}

// A regular file at `path`, reached from `root` without a symbolic link.
bool regularFile(const fs::path& root, const fs::path& path) {
    return PluginFiles::reachable(root, path) && PluginFiles::kindOf(path) == Kind::regular;
}

int markdown(const fs::path& root, const fs::path& path) {
    if (!PluginFiles::reachable(root, path))
        return 0;
    if (endsWith(path.string(), ".md"))
        return PluginFiles::kindOf(path) == Kind::regular ? 1 : 0;
    if (PluginFiles::kindOf(path) != Kind::folder)
        return 0;
    // Links below are listed but never followed.
    int count = 0;
    std::error_code ec;
    fs::recursive_directory_iterator it(path, fs::directory_options::skip_permission_denied, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        std::error_code statError;
        if (it->symlink_status(statError).type() == fs::file_type::regular && endsWith(it->path().string(), ".md"))
            ++count;
    }
    return count;
}

int skillsAt(const fs::path& root, const fs::path& path) {
    if (!PluginFiles::reachable(root, path) || PluginFiles::kindOf(path) != Kind::folder)
        return 0;
    int count = PluginFiles::kindOf(path / "SKILL.md") == Kind::regular ? 1 : 0;
    if (DIR* dir = ::opendir(path.c_str())) {
        while (dirent* e = ::readdir(dir)) {
            std::string n = e->d_name;
            if (n == "." || n == "..")
                continue;
            fs::path sub = path / n;
            if (PluginFiles::kindOf(sub) == Kind::folder && PluginFiles::kindOf(sub / "SKILL.md") == Kind::regular)
                ++count;
        }
        ::closedir(dir);
    }
    return count;
}

int hookCount(const Json& d) {
    if (!d.is_object())
        return 0;
    const Json* inner = member(d, "hooks");
    const Json& h = inner && inner->is_object() ? *inner : d;
    int count = 0;
    for (const auto& item : h.items()) {
        const Json& groups = item.value();
        if (!groups.is_array() || groups.empty() ||
            !std::all_of(groups.begin(), groups.end(), [](const Json& g) { return g.is_object(); }))
            continue;
        for (const auto& group : groups) {
            const Json* list = member(group, "hooks");
            count += list && list->is_array() ? static_cast<int>(list->size()) : 1;
        }
    }
    return count;
}

void mergeServers(Json& into, const Json& from) {
    if (!from.is_object())
        return;
    for (const auto& item : from.items())
        if (!into.contains(item.key()))
            into[item.key()] = item.value();
}

int countOf(const Json* value) {
    if (!value)
        return 0;
    if (value->is_array() || value->is_object())
        return static_cast<int>(value->size());
    return 0;
}

bool nonEmptyObject(const Json* value) {
    return value && value->is_object() && !value->empty();
}

bool onlyDescribingKeys(const Json& object) {
    const auto& keys = PluginReader::describingKeys();
    for (const auto& item : object.items())
        if (!keys.count(item.key()))
            return false;
    return true;
}

bool mcpbBundle(const Json& object) {
    auto text = stringMember(object, "mcpServers");
    return text && endsWith(*text, ".mcpb");
}

} // namespace

const std::set<std::string, std::less<>>& PluginReader::describingKeys() {
    static const std::set<std::string, std::less<>> keys{
        "$schema",      "name",     "version",     "description",   "author", "homepage",   "repository",
        "license",      "keywords", "displayName", "category",      "tags",   "source",     "strict",
        "skills",       "commands", "agents",      "outputStyles",  "hooks",  "mcpServers", "userConfig",
        "dependencies", "icon",     "relevance",   "defaultEnabled"};
    return keys;
}

const std::set<std::string, std::less<>>& PluginReader::plainItems() {
    static const std::set<std::string, std::less<>> items{
        "skills", "commands", "agents", "hooks", "output-styles", "docs",   "assets", "references",
        "images", "examples", "tests",  "evals", "scripts",       "themes", "src",    "node_modules"};
    return items;
}

PluginContents PluginReader::contents(const std::string& installFolder, const Json& marketplaceEntry) {
    PluginContents c;
    const fs::path root = fs::path(installFolder).lexically_normal();
    static const Json noEntry = Json::object();
    const Json& me = marketplaceEntry.is_object() ? marketplaceEntry : noEntry;

    // The top-level entries; an empty or unlistable folder may be anything.
    std::vector<std::string> top;
    if (!installFolder.empty())
        if (DIR* dir = ::opendir(root.c_str())) {
            while (dirent* e = ::readdir(dir)) {
                std::string n = e->d_name;
                if (n != "." && n != "..")
                    top.push_back(std::move(n));
            }
            ::closedir(dir);
        }
    if (top.empty()) {
        c.runsCode = true;
        return c;
    }

    Json pj = Json::object();
    if (fs::path manifest = root / ".claude-plugin/plugin.json"; PluginFiles::reachable(root, manifest))
        pj = PluginFiles::readObject(manifest, false);

    // Commands and agents.
    for (const auto& p : paths(root, pj, me, "commands", "commands").inside)
        c.commands += markdown(root, p);
    for (const auto& p : paths(root, pj, me, "agents", "agents").inside)
        c.agents += markdown(root, p);

    // Skills.
    for (const auto& p : paths(root, pj, me, "skills", "skills").inside)
        c.skills += skillsAt(root, p);

    // Hooks. A hooks file that cannot be read safely (outside, behind a link, not a regular
    // file) may still hold hooks: it counts as code.
    bool unreadableCode = false;
    Paths hookPaths = paths(root, pj, me, "hooks", "hooks/hooks.json");
    unreadableCode |= hookPaths.leaves;
    for (const auto& p : hookPaths.inside) {
        if (regularFile(root, p))
            c.hooks += hookCount(PluginFiles::readObject(p, false));
        else if (PluginFiles::kindOf(p) != Kind::none)
            unreadableCode = true;
    }
    if (const Json* h = member(pj, "hooks"); h && h->is_object())
        c.hooks += hookCount(*h);
    if (const Json* h = member(me, "hooks"); h && h->is_object())
        c.hooks += hookCount(*h);

    // Servers: the first definition of a name wins.
    Json servers = Json::object();
    Paths serverPaths = paths(root, pj, me, "mcpServers", ".mcp.json");
    unreadableCode |= serverPaths.leaves;
    for (const auto& p : serverPaths.inside) {
        if (!regularFile(root, p)) {
            if (PluginFiles::kindOf(p) != Kind::none)
                unreadableCode = true;
            continue;
        }
        Json file = PluginFiles::readObject(p, false);
        const Json* inner = member(file, "mcpServers");
        mergeServers(servers, inner && inner->is_object() ? *inner : file);
    }
    if (const Json* s = member(pj, "mcpServers"))
        mergeServers(servers, *s);
    if (const Json* s = member(me, "mcpServers"))
        mergeServers(servers, *s);
    c.connectors = static_cast<int>(servers.size());
    bool anyRemote = false;
    bool anyLocal = false;
    for (const auto& item : servers.items()) {
        const Json& def = item.value();
        if (def.is_object() && !def.empty() && def.contains("url"))
            anyRemote = true;
        else
            anyLocal = true;
    }

    // Dependencies, and whether the plugin asks for setting up (a remote server or user settings).
    c.dependencies = std::max(countOf(member(pj, "dependencies")), countOf(member(me, "dependencies")));
    c.needsSetup = anyRemote || nonEmptyObject(member(pj, "userConfig")) || nonEmptyObject(member(me, "userConfig"));

    // Any sign of code.
    auto topFolderOfCode = [&] {
        for (const auto& n : top) {
            if (n.front() == '.' || plainItems().count(n))
                continue;
            fs::path at = root / n;
            Kind k = PluginFiles::kindOf(at);
            if (k == Kind::folder)
                return true;
            // A link is never walked; one that leads to a folder counts like a folder.
            struct stat st {};
            if (k == Kind::link && ::stat(at.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
                return true;
        }
        return false;
    };
    c.runsCode = pj.contains("hooks") || me.contains("hooks") || c.hooks >= 1 || unreadableCode ||
                 PluginFiles::kindOf(root / "hooks/hooks.json") != Kind::none || anyLocal ||
                 PluginFiles::kindOf(root / ".lsp.json") != Kind::none || topFolderOfCode() ||
                 !onlyDescribingKeys(pj) || !onlyDescribingKeys(me) || mcpbBundle(pj) || mcpbBundle(me);
    return c;
}

} // namespace ambervale::plugins
