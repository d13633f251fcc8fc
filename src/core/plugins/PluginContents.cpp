// What a plugin brings, judged cautiously: a plugin counts as harmless only when every sign of code
// is absent and everything in it is known to be plain description.

#include "core/plugins/PluginFiles.h"
#include "core/plugins/PluginReader.h"

#include "core/common/FileIO.h"
#include "core/common/Text.h"

#include <algorithm>

namespace ambervale::plugins {

namespace {

using PluginFiles::InstallFolder;
using Kind = PluginFiles::Kind;

// The paths one manifest key points to, relative to the install folder.
struct Paths {
    std::vector<std::string> inside;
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

Paths paths(const Json& pj, const Json& me, std::string_view key, const std::string& fallback) {
    std::vector<std::string> texts{fallback};
    addPathValues(member(pj, key), texts);
    addPathValues(member(me, key), texts);
    Paths out;
    for (const auto& t : texts) {
        auto p = PluginFiles::inside(t);
        if (!p) {
            out.leaves = true;
            continue;
        }
        if (std::find(out.inside.begin(), out.inside.end(), *p) == out.inside.end())
            out.inside.push_back(std::move(*p));
    }
    return out;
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
    if (value && (value->is_array() || value->is_object()))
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
    static const Json noEntry = Json::object();
    const Json& me = marketplaceEntry.is_object() ? marketplaceEntry : noEntry;

    // An empty or unlistable folder may be anything.
    const InstallFolder folder(installFolder);
    if (folder.entries().empty()) {
        c.runsCode = true;
        return c;
    }
    // A manifest that is there but cannot be read as a regular file inside the folder (a link, a
    // FIFO, over the size cap, not JSON within the limits) may declare anything: it counts as code.
    bool hiddenCode = false;
    Json pj = Json::object();
    if (auto manifest = folder.readJsonObject(".claude-plugin/plugin.json"))
        pj = std::move(*manifest);
    else
        hiddenCode = manifest.error().code != missingFileCode;

    // Commands, agents and skills, only inside the folder.
    for (const auto& p : paths(pj, me, "commands", "commands").inside)
        c.commands += folder.markdown(p);
    for (const auto& p : paths(pj, me, "agents", "agents").inside)
        c.agents += folder.markdown(p);
    for (const auto& p : paths(pj, me, "skills", "skills").inside)
        c.skills += folder.skills(p);

    // Hooks. A hooks file that cannot be read safely (outside, behind a link, not a regular
    // file, not JSON within the limits) may still hold hooks: it counts as code.
    Paths hookPaths = paths(pj, me, "hooks", "hooks/hooks.json");
    hiddenCode |= hookPaths.leaves;
    for (const auto& p : hookPaths.inside) {
        Kind k = folder.kind(p);
        if (k == Kind::regular) {
            auto hooks = folder.readJsonObject(p);
            if (hooks)
                c.hooks += hookCount(*hooks);
            else
                hiddenCode = true;
        } else if (k != Kind::none)
            hiddenCode = true;
    }
    if (const Json* h = member(pj, "hooks"); h && h->is_object())
        c.hooks += hookCount(*h);
    if (const Json* h = member(me, "hooks"); h && h->is_object())
        c.hooks += hookCount(*h);

    // Servers: the first definition of a name wins.
    Json servers = Json::object();
    Paths serverPaths = paths(pj, me, "mcpServers", ".mcp.json");
    hiddenCode |= serverPaths.leaves;
    for (const auto& p : serverPaths.inside) {
        Kind k = folder.kind(p);
        if (k != Kind::regular) {
            hiddenCode |= k != Kind::none;
            continue;
        }
        auto file = folder.readJsonObject(p);
        if (!file) {
            hiddenCode = true;
            continue;
        }
        const Json* inner = member(*file, "mcpServers");
        mergeServers(servers, inner && inner->is_object() ? *inner : *file);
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

    // Any sign of code. A top-level link to a folder counts like a folder, but is not walked.
    auto topFolderOfCode = [&] {
        for (const auto& e : folder.entries())
            if (e.name.front() != '.' && !plainItems().count(e.name) &&
                (e.kind == Kind::folder || folder.linkToFolder(e.name)))
                return true;
        return false;
    };
    c.runsCode = pj.contains("hooks") || me.contains("hooks") || c.hooks >= 1 || hiddenCode ||
                 folder.kind("hooks/hooks.json") != Kind::none || anyLocal || folder.kind(".lsp.json") != Kind::none ||
                 topFolderOfCode() || !onlyDescribingKeys(pj) || !onlyDescribingKeys(me) || mcpbBundle(pj) ||
                 mcpbBundle(me);
    return c;
}

} // namespace ambervale::plugins
