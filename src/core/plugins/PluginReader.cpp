/*
 * Reads which plugins each Claude Code account has and judges how one of them could move to
 * another account. For a config folder, plugins() joins the installed list, the enabled settings
 * and the known marketplaces, then adds catalogue entries, install folder contents and the web
 * account's synced plugins before sorting. marketplaces() gives the names and sources that move()
 * checks a plugin against, with isNewer() choosing between an update and no change. readAccounts()
 * does these reads for several accounts in parallel; they share no state, as each fills its own
 * result.
 */
#include "core/plugins/PluginReader.h"

#include "core/common/FileIO.h"
#include "core/common/Parallel.h"
#include "core/common/Paths.h"
#include "core/common/Text.h"
#include "core/plugins/PluginFiles.h"

#include <algorithm>
#include <cstdlib>
#include <dirent.h>
#include <map>

namespace ambervale::plugins {

namespace fs = std::filesystem;

namespace {

// Claude Code writes "2026-12-22T06:22:01.123Z"; only a date with fractional seconds is taken.
std::optional<TimePoint> internetDateWithFraction(const Json& value) {
    if (!value.is_string())
        return std::nullopt;
    const std::string& text = value.get_ref<const std::string&>();
    // The date and time up to the seconds take 19 characters, so index 19 must be the dot and
    // index 20 the first digit of the fraction. Anything shorter is refused before it is indexed.
    if (text.size() < 21 || text[19] != '.' || text[20] < '0' || text[20] > '9')
        return std::nullopt;
    return parseISO8601(text);
}

// A dotted list of whole numbers, as isNewer compares them; none for anything else.
std::optional<std::vector<long long>> numbers(std::string_view version) {
    while (!version.empty() && version.front() == 'v')
        version.remove_prefix(1);
    std::string_view core = version;
    // Only the part before the first dash counts, so "1.2.0-beta" compares as 1.2.0. With nothing
    // before the dash, as in "-1.2", the rest is taken instead.
    if (auto dash = version.find('-'); dash != std::string_view::npos) {
        std::string_view head = version.substr(0, dash);
        std::string_view tail = version.substr(dash + 1);
        core = !head.empty() ? head : tail;
    }
    std::vector<long long> out;
    std::size_t start = 0;
    for (;;) {
        std::size_t dot = core.find('.', start);
        std::string_view piece =
            core.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        // Eighteen digits always fit a long long, so the conversion below cannot overflow. An
        // empty piece, as in "1..2" or "1.", makes the whole version no number list.
        if (piece.empty() || piece.size() > 18 ||
            !std::all_of(piece.begin(), piece.end(), [](char c) { return c >= '0' && c <= '9'; }))
            return std::nullopt;
        out.push_back(std::strtoll(std::string(piece).c_str(), nullptr, 10));
        if (dot == std::string_view::npos)
            break;
        start = dot + 1;
    }
    // A lone number such as "7" is not taken as a dotted version; isNewer then falls back to the
    // dates.
    if (out.size() < 2)
        return std::nullopt;
    return out;
}

// The pointer leads into `object`, which must outlive it.
const Json* objectMember(const Json& object, std::string_view key) {
    const Json* v = member(object, key);
    return v && v->is_object() ? v : nullptr;
}

// The marketplace manifest of one install location: only its "plugins" list is kept.
Result<Json> catalogue(const std::string& location) {
    // An install location may be the manifest itself or a folder that holds it.
    fs::path file =
        endsWith(location, ".json") ? fs::path(location) : fs::path(location + "/.claude-plugin/marketplace.json");
    return PluginFiles::readJsonObject(file, true, {"plugins"});
}

// Returns a copy, so the entry outlives the manifest it came from. The first entry of that name
// wins; an absent list or name gives an empty object.
Json entryIn(const Json& manifest, std::string_view name) {
    const Json* list = member(manifest, "plugins");
    if (!list || !list->is_array())
        return Json::object();
    for (const auto& e : *list)
        if (e.is_object() && stringMember(e, "name") == std::optional<std::string>(std::string(name)))
            return e;
    return Json::object();
}

// The account's own plugins come before the synced ones, then lower-case names decide; the id
// settles equal names, such as one plugin from two marketplaces.
bool sortBefore(const InstalledPlugin& a, const std::string& aKey, const InstalledPlugin& b, const std::string& bKey) {
    if (a.fromAccount != b.fromAccount)
        return !a.fromAccount;
    if (aKey != bKey)
        return aKey < bKey;
    return a.id < b.id;
}

} // namespace

// Kinds with a zero count are left out: two skills and one hook read "2 skills, 1 hook".
std::string PluginContents::summary() const {
    std::vector<std::string> counts;
    const std::pair<int, const char*> pairs[] = {
        {skills, "skill"}, {commands, "command"}, {agents, "agent"}, {hooks, "hook"}, {connectors, "connector"}};
    for (const auto& [count, noun] : pairs)
        if (count > 0)
            counts.push_back(std::to_string(count) + " " + noun + (count == 1 ? "" : "s"));
    return counts.empty() ? "No details available" : join(counts, ", ");
}

// Reduces a recorded source to the single argument that names it, or none when one argument cannot
// carry it. A "github" source with repo "owner/tools" and ref "main" becomes "owner/tools@main"; a
// "git" source joins its ref with "#" instead.
std::optional<MarketplaceSource> MarketplaceSource::from(const Json* value) {
    if (!value || !value->is_object())
        return std::nullopt;
    auto kind = stringMember(*value, "source");
    if (!kind)
        return std::nullopt;
    static const std::set<std::string, std::less<>> allowed{"source", "repo", "url", "path", "ref"};
    // A member outside this set would be lost in the argument, so the source is refused rather
    // than reduced to something different.
    for (const auto& item : value->items())
        if (!allowed.count(item.key()))
            return std::nullopt;
    auto ref = stringMember(*value, "ref");
    bool hasPath = value->contains("path");
    std::optional<std::string> argument;
    if (*kind == "github") {
        if (auto repo = stringMember(*value, "repo"); repo && !hasPath)
            argument = *repo + (ref ? "@" + *ref : "");
    } else if (*kind == "git") {
        if (auto url = stringMember(*value, "url"); url && !hasPath)
            argument = *url + (ref ? "#" + *ref : "");
    } else if (*kind == "url") {
        if (auto url = stringMember(*value, "url"); url && !ref)
            argument = *url;
    } else if (*kind == "directory" || *kind == "file") {
        if (auto path = stringMember(*value, "path"); path && startsWith(*path, "/"))
            argument = *path;
    }
    // `claude` would read a leading "-" as an option.
    if (!argument || startsWith(*argument, "-"))
        return std::nullopt;
    return MarketplaceSource{*argument};
}

namespace PluginReader {

Json json(const std::string& path) {
    return PluginFiles::readObject(path, true);
}

MarketplaceMap marketplaces(const std::string& configDir) {
    MarketplaceMap out;
    Json known = json(configDir + "/plugins/known_marketplaces.json");
    for (const auto& item : known.items()) {
        const Json* record = item.value().is_object() ? &item.value() : nullptr;
        // The name is kept even when its source is unusable: move() must still see that the name
        // is taken.
        out[item.key()] = record ? MarketplaceSource::from(member(*record, "source")) : std::nullopt;
    }
    return out;
}

Json marketplaceEntry(std::string_view name, const std::optional<std::string>& installLocation) {
    if (!installLocation)
        return Json::object();
    return entryIn(catalogue(*installLocation).valueOr(Json::object()), name);
}

std::vector<InstalledPlugin> plugins(const std::string& configDir, const std::optional<std::string>& accountFile) {
    std::vector<InstalledPlugin> out;
    // What the plugins' catalogue entries are read from, by install location.
    std::map<std::string, std::vector<std::size_t>> byCatalogue;
    // Runs parallel to `out`: the path at index i belongs to the plugin at index i until the
    // synced plugins are appended.
    std::vector<std::string> installPaths;
    {
        // The three files live only in this block, so their JSON is freed before any catalogue is
        // loaded. `record` and `market` point into them and must not be used beyond it.
        Json installedFile = PluginFiles::readObject(configDir + "/plugins/installed_plugins.json", true, {"plugins"});
        Json settings = PluginFiles::readObject(configDir + "/settings.json", true, {"enabledPlugins"});
        Json known = json(configDir + "/plugins/known_marketplaces.json");
        const Json* installed = objectMember(installedFile, "plugins");
        const Json* enabledMap = objectMember(settings, "enabledPlugins");
        if (installed) {
            for (const auto& item : installed->items()) {
                const std::string& key = item.key();
                if (!item.value().is_array())
                    continue;
                const Json* record = nullptr;
                // Only an installation at user scope counts; a plugin recorded solely under other
                // scopes is left out.
                for (const auto& r : item.value())
                    if (r.is_object() && stringMember(r, "scope") == std::optional<std::string>("user")) {
                        record = &r;
                        break;
                    }
                // The last "@" splits the key, so "@team/tool@market" gives the name "@team/tool"
                // and the marketplace "market".
                auto at = key.rfind('@');
                if (!record || at == std::string::npos)
                    continue;
                InstalledPlugin p;
                p.id = key;
                p.name = key.substr(0, at);
                p.marketplace = key.substr(at + 1);
                p.version = stringMember(*record, "version").value_or("unknown");
                // A plugin the settings do not mention, or mention without a boolean, counts as
                // turned off.
                p.enabled = enabledMap ? boolMember(*enabledMap, key).value_or(false) : false;
                if (const Json* date = member(*record, "lastUpdated"))
                    p.lastUpdated = internetDateWithFraction(*date);
                if (const Json* market = objectMember(known, p.marketplace)) {
                    // The index this plugin is about to get, since it is pushed to `out` further
                    // down. Nothing between here and there may skip it.
                    if (auto location = stringMember(*market, "installLocation"))
                        byCatalogue[*location].push_back(out.size());
                    p.source = MarketplaceSource::from(member(*market, "source"));
                }
                installPaths.push_back(stringMember(*record, "installPath").value_or(""));
                out.push_back(std::move(p));
            }
        }
    }

    // One catalogue at a time, let go once its entries are taken. A catalogue that is there but
    // cannot be read may hold hooks or servers in the entries of its plugins: they count as code.
    std::vector<Json> entries(out.size(), Json::object());
    std::vector<bool> unreadableEntry(out.size(), false);
    // Plugins that share an install location share one read of its catalogue, however many there
    // are.
    for (const auto& [location, indices] : byCatalogue) {
        auto manifest = catalogue(location);
        for (std::size_t i : indices) {
            if (manifest)
                entries[i] = entryIn(*manifest, out[i].name);
            else
                unreadableEntry[i] = manifest.error().code != missingFileCode;
        }
    }
    for (std::size_t i = 0; i < out.size(); ++i) {
        out[i].contents = contents(installPaths[i], entries[i]);
        // Must follow the line above, whose assignment replaces the whole contents and would wipe
        // the flag. It is or-ed in, so code already found there still counts.
        out[i].contents.runsCode |= unreadableEntry[i];
    }
    auto synced = accountPlugins(configDir, accountFile);
    out.insert(out.end(), std::make_move_iterator(synced.begin()), std::make_move_iterator(synced.end()));

    // Sort once by precomputed lower-case names.
    std::vector<std::pair<std::string, InstalledPlugin>> keyed;
    keyed.reserve(out.size());
    for (auto& p : out)
        keyed.emplace_back(toLower(p.name), std::move(p));
    std::stable_sort(keyed.begin(), keyed.end(),
                     [](const auto& a, const auto& b) { return sortBefore(a.second, a.first, b.second, b.first); });
    out.clear();
    for (auto& [k, p] : keyed)
        out.push_back(std::move(p));
    return out;
}

// Lists the plugins synced for the signed-in web account. Its two ids name the folder
// "organization_user", where each plugin is a folder with a "<folder>.meta.json" beside it.
// Without an account file, a sign-in record or either id the list is empty.
std::vector<InstalledPlugin> accountPlugins(const std::string& configDir,
                                            const std::optional<std::string>& accountFile) {
    if (!accountFile)
        return {};
    Json account = PluginFiles::readObject(*accountFile, true, {"oauthAccount"});
    const Json* oauth = objectMember(account, "oauthAccount");
    if (!oauth)
        return {};
    auto org = stringMember(*oauth, "organizationUuid");
    auto user = stringMember(*oauth, "accountUuid");
    if (!org || !user)
        return {};
    // The two ids name one folder; an id with a separator would lead elsewhere.
    if (org->find('/') != std::string::npos || user->find('/') != std::string::npos)
        return {};
    fs::path folder = fs::path(configDir) / "plugins" / "synced" / (*org + "_" + *user);

    std::vector<std::string> names;
    if (DIR* dir = ::opendir(folder.c_str())) {
        while (dirent* e = ::readdir(dir)) {
            std::string n = e->d_name;
            // Leaves out "." and ".." along with hidden entries.
            if (!n.empty() && n.front() != '.')
                names.push_back(std::move(n));
        }
        ::closedir(dir);
    }
    // Directory order is arbitrary. When two folders declare the same plugin name, the later one
    // replaces the earlier in `byName`, so sorting makes the winner the same on every read.
    std::sort(names.begin(), names.end());

    std::map<std::string, InstalledPlugin> byName;
    for (const auto& entry : names) {
        fs::path pluginFolder = folder / entry;
        // kindOf does not follow a final link, so a symbolic link to a folder is passed over too.
        if (PluginFiles::kindOf(pluginFolder) != PluginFiles::Kind::folder)
            continue;
        fs::path metaFile = folder / (entry + ".meta.json");
        if (PluginFiles::kindOf(metaFile) != PluginFiles::Kind::regular)
            continue;
        Json manifest = PluginFiles::InstallFolder(pluginFolder).readObject(".claude-plugin/plugin.json");
        auto name = stringMember(manifest, "name");
        if (!name)
            continue;
        Json meta = PluginFiles::readObject(metaFile, false);
        InstalledPlugin p;
        p.name = *name;
        // The id always ends in webMarketplace, while `marketplace` may hold another name from the
        // meta file; the one cannot be derived from the other.
        p.id = *name + "@" + std::string(webMarketplace);
        p.marketplace = stringMember(meta, "marketplace_name").value_or(std::string(webMarketplace));
        p.version = stringMember(manifest, "version").value_or("");
        p.enabled = true;
        p.contents = contents(pluginFolder.string(), Json::object());
        p.fromAccount = true;
        byName[*name] = std::move(p);
    }
    std::vector<InstalledPlugin> out;
    for (auto& [n, p] : byName)
        out.push_back(std::move(p));
    return out;
}

// Strictly newer: equal versions give false both ways. Dotted versions decide by number when both
// sides have one, otherwise the last update dates decide.
bool isNewer(const InstalledPlugin& a, const InstalledPlugin& b) {
    if (a.version == b.version)
        return false;
    auto na = numbers(a.version);
    auto nb = numbers(b.version);
    if (na && nb) {
        std::size_t n = std::max(na->size(), nb->size());
        for (std::size_t i = 0; i < n; ++i) {
            // The shorter version is padded with zeros, so 1.2 equals 1.2.0. Parts compare as
            // numbers, not text, which puts 1.10 above 1.9.
            long long x = i < na->size() ? (*na)[i] : 0;
            long long y = i < nb->size() ? (*nb)[i] : 0;
            if (x != y)
                return x > y;
        }
        return false;
    }
    // A missing date counts as the earliest possible, so a dated copy beats an undated one and two
    // undated copies tie.
    return a.lastUpdated.value_or(TimePoint::min()) > b.lastUpdated.value_or(TimePoint::min());
}

// The first obstacle found gives the blocked reason, before the target's plugins are looked at; a
// held plugin can therefore be blocked as well.
PluginMove move(const InstalledPlugin& plugin, const std::vector<InstalledPlugin>& target,
                const MarketplaceMap& marketplaces) {
    if (plugin.fromAccount)
        return PluginMove::blocked("It stays with its own " + std::string(webMarketplace) + " account");
    if (!plugin.source)
        return PluginMove::blocked("Its marketplace can't be added to another account");
    // A marketplace name unknown to the target is no obstacle. A known one must have the same
    // source argument, as the same name could otherwise stand for different plugins.
    if (auto it = marketplaces.find(plugin.marketplace);
        it != marketplaces.end() && (!it->second || it->second->argument != plugin.source->argument))
        return PluginMove::blocked("Another marketplace is already called " + plugin.marketplace + " there");
    for (const auto& held : target)
        if (held.id == plugin.id)
            return isNewer(plugin, held) ? PluginMove::update() : PluginMove::same();
    return PluginMove::copy();
}

std::vector<AccountPlugins> readAccounts(const std::vector<profiles::ClaudeProfile>& accounts) {
    const std::string home = paths().home.string();
    std::vector<const profiles::ClaudeProfile*> withCode;
    for (const auto& profile : accounts)
        if (profile.code)
            withCode.push_back(&profile);
    // Sized up front so that each worker writes only its own slot: no lock is needed, and the
    // results keep the order of `accounts` whichever read ends first.
    std::vector<AccountPlugins> out(withCode.size());
    auto readOne = [&](std::size_t i) {
        const profiles::ClaudeProfile& profile = *withCode[i];
        const std::string& configDir = profile.code->configDir;
        // The default account's file sits in the home folder, the others' inside their own config
        // folder.
        std::string accountFile = profile.isDefault ? home + "/.claude.json" : configDir + "/.claude.json";
        out[i] = {profile.id(), plugins(configDir, accountFile), marketplaces(configDir)};
    };
    // Accounts are independent and their reads mostly wait on the file system: a few at a time.
    parallelFor(withCode.size(), coreThreads(4), [&](std::size_t i, unsigned) { readOne(i); });
    return out;
}

} // namespace PluginReader
} // namespace ambervale::plugins
