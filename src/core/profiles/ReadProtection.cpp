/*
 * Keeps the deny rules in the accounts' settings files in step with the account list. resync()
 * goes through the stored accounts; for each it checks the folder and the link, loads the JSON,
 * swaps the rules recorded last time for those managedRules() gives now, and writes the result if
 * it differs. strip() takes the same path with no new rules. The record under `recordKey` connects
 * one run with the next: it tells which entries of "deny" may be removed.
 */
#include "core/profiles/ReadProtection.h"

#include "core/common/FileIO.h"
#include "core/common/Text.h"
#include "core/profiles/ProfileGuards.h"
#include "core/profiles/ProfileManager.h"

#include <algorithm>
#include <filesystem>
#include <unistd.h>

namespace fs = std::filesystem;

namespace ambervale::profiles::ReadProtection {

namespace {

fs::path settingsPath(const std::string& configDir) {
    return fs::path(configDir) / "settings.json";
}

// Three outcomes: an object to work on, no object with `unreadable` set, or no object because the
// text is not a JSON object. resync() words its note by the difference.
struct Settings {
    std::optional<OrderedJson> object;
    bool unreadable = false; // the file exists but could not be read
};

Settings loadSettings(const fs::path& path) {
    std::error_code ec;
    // An absent file counts as an empty object, so an account without settings still gets its
    // rules. A status error of another kind goes on to the read, which then decides.
    if (fs::status(path, ec).type() == fs::file_type::not_found)
        return {OrderedJson::object()};
    auto data = readFile(path);
    if (!data)
        return {std::nullopt, true};
    // A blank file would fail to parse, so it is caught first and treated like an absent one.
    if (trimWhitespace(repairUTF8(*data)).empty())
        return {OrderedJson::object()};
    auto parsed = parseOrderedJson(*data);
    if (!parsed || !parsed->is_object())
        return {};
    return {std::move(*parsed)};
}

// Takes `drop` out of "permissions"."deny" and appends the rules of `add` it lacks. Elements of the
// list that are not strings are kept where they are. False, with the object unchanged, when
// "permissions" or its "deny" holds something else than an object and a list: that is the user's
// data, and replacing it would lose it.
bool replaceRules(OrderedJson& settings, const std::vector<std::string>& drop, const std::vector<std::string>& add) {
    // The work is done on copies and stored at the end, so an early return leaves `settings` as it
    // was.
    OrderedJson permissions = OrderedJson::object();
    if (auto it = settings.find("permissions"); it != settings.end()) {
        if (!it->is_object())
            return false;
        permissions = *it;
    }
    OrderedJson deny = OrderedJson::array();
    if (auto it = permissions.find("deny"); it != permissions.end()) {
        if (!it->is_array())
            return false;
        deny = *it;
    }

    // With deny [A, mine, B], drop [A, B] and add [B, C], the first loop keeps [mine] and the
    // second makes it [mine, B, C]. Running again with drop [B, C] gives the same list, so a
    // repeated resync finds nothing to write.
    OrderedJson kept = OrderedJson::array();
    for (auto& rule : deny)
        if (!rule.is_string() || std::find(drop.begin(), drop.end(), rule.get<std::string>()) == drop.end())
            kept.push_back(std::move(rule));
    for (const auto& rule : add)
        if (std::find(kept.begin(), kept.end(), OrderedJson(rule)) == kept.end())
            kept.push_back(rule);

    permissions["deny"] = std::move(kept);
    settings["permissions"] = std::move(permissions);
    return true;
}

// A settings file linked to another file inside the account's folder is written where it leads.
Result<void> writeSettings(const fs::path& path, const OrderedJson& settings) {
    return writeFileAtomic(path, dumpPretty(settings), {.followLinks = true, .linksWithin = path.parent_path()});
}

} // namespace

std::vector<std::string> managedRules(const ClaudeProfile& account, const std::vector<ClaudeProfile>& all) {
    std::vector<std::string> rules;
    auto addFolder = [&rules](const std::string& folder) {
        if (!startsWith(folder, "/"))
            return;
        size_t last = folder.find_last_not_of('/');
        if (last == std::string::npos)
            return; // "/" itself: a rule for it would deny reading the whole disk
        size_t first = folder.find_first_not_of('/');
        std::string rule = "Read(//" + folder.substr(first, last - first + 1) + "/**)";
        if (std::find(rules.begin(), rules.end(), rule) == rules.end())
            rules.push_back(std::move(rule));
    };
    for (const auto& other : all) {
        // The default account is never protected against: its folders are Claude's ordinary ones.
        if (other.name == account.name || other.isDefault)
            continue;
        if (other.code)
            addFolder(other.code->configDir);
        if (other.desktop)
            addFolder(other.desktop->dataDir);
    }
    // A fixed order keeps the list, and with it the file, unchanged when the accounts merely come
    // in another order.
    std::sort(rules.begin(), rules.end());
    return rules;
}

// A plain file, or none at all, passes at once; a link is resolved and its end compared with the
// resolved folder. An error while resolving counts as leading out.
bool safeToWrite(const std::string& configDir) {
    const fs::path file = settingsPath(configDir);
    std::error_code ec;
    fs::file_status status = fs::symlink_status(file, ec);
    if (ec || !fs::is_symlink(status))
        return true;
    // The link's own chain first (a dangling link must not pass as its own path), then every link
    // in the folders above it.
    fs::path resolvedFile = fs::weakly_canonical(resolveFinalSymlinks(file), ec);
    // If the resolved path is itself still a link, its end is unknown and it is refused.
    if (ec || fs::is_symlink(fs::symlink_status(resolvedFile, ec)))
        return false;
    fs::path resolvedFolder = fs::weakly_canonical(configDir, ec);
    if (ec)
        return false;
    const std::string fileText = resolvedFile.string();
    const std::string folderText = resolvedFolder.string();
    // The added "/" keeps a sibling out: "/p/work2/settings.json" starts with "/p/work" but not
    // with "/p/work/".
    return fileText == folderText || startsWith(fileText, folderText + "/");
}

std::optional<OrderedJson> readSettings(const std::string& path) {
    return loadSettings(path).object;
}

std::vector<std::string> resync(const std::vector<ClaudeProfile>& accounts, bool enabled) {
    std::vector<std::string> notes;
    for (const auto& account : accounts) {
        std::error_code ec;
        if (account.isDefault || !account.code || !fs::is_directory(account.code->configDir, ec))
            continue;
        // With protection off, strip() makes its own checks and reports nothing, so no notes
        // arise.
        if (!enabled) {
            strip(account);
            continue;
        }
        const std::string& dir = account.code->configDir;
        // The three checks from here on come before the file is opened, and each leaves the
        // account's file untouched with a note.
        if (!ProfileManager::isDerivedCodeFolder(account)) {
            notes.push_back(account.name + ": its Claude Code folder " + tildify(dir) +
                            " is not where Ambervale keeps it; its settings.json was left alone.");
            continue;
        }
        if (!ProfileManager::staysInsideHome(dir)) {
            notes.push_back(account.name + ": its Claude Code folder " + tildify(dir) +
                            " is a link out of the home; its settings.json was left alone.");
            continue;
        }
        if (!safeToWrite(dir)) {
            notes.push_back(account.name + ": settings.json is a symlink out of the profile; left alone.");
            continue;
        }
        const fs::path path = settingsPath(dir);
        Settings settings = loadSettings(path);
        if (settings.unreadable) {
            notes.push_back(account.name + ": settings.json could not be read; left alone.");
            continue;
        }
        if (!settings.object) {
            notes.push_back(account.name + ": settings.json is not valid JSON; left alone.");
            continue;
        }

        OrderedJson object = *settings.object;
        // The old record must be read before it is overwritten below, since it alone tells the
        // program's rules from the user's.
        const auto previous = stringListMember(object, recordKey).value_or(std::vector<std::string>{});
        const auto rules = managedRules(account, accounts);
        // Nothing was recorded and nothing is wanted, as with a single stored account: the file is
        // not created or rewritten just to hold an empty list.
        if (previous.empty() && rules.empty())
            continue;
        if (!replaceRules(object, previous, rules)) {
            notes.push_back(account.name + ": settings.json holds permissions of an unexpected form; left alone.");
            continue;
        }
        // The record always matches the rules just put in; without rules it goes away entirely.
        if (rules.empty())
            object.erase(recordKey);
        else
            object[recordKey] = rules;
        if (object == *settings.object)
            continue; // already in line: leave the file and its formatting alone
        // Checked only once a write is really due, so an account already in line gives no note
        // here.
        if (auto target = checkWriteTarget(path, dir, ::geteuid()); !target) {
            notes.push_back(account.name + ": " + target.error().message);
            continue;
        }
        if (auto written = writeSettings(path, object); !written)
            notes.push_back(account.name + ": " + written.error().message);
    }
    return notes;
}

// Each failed check ends the work silently, with the file as it was.
void strip(const ClaudeProfile& account) {
    if (!account.code || !ProfileManager::isDerivedCodeFolder(account) ||
        !ProfileManager::staysInsideHome(account.code->configDir) || !safeToWrite(account.code->configDir))
        return;
    const fs::path path = settingsPath(account.code->configDir);
    if (!checkWriteTarget(path, account.code->configDir, ::geteuid()))
        return;
    auto object = loadSettings(path).object;
    if (!object)
        return;
    // Without a record no rule can be told to be the program's, so the list is not touched.
    auto recorded = stringListMember(*object, recordKey);
    if (!recorded)
        return;
    if (!replaceRules(*object, *recorded, {}))
        return;
    // Rules and record leave in the same write; a record left behind would name rules that are no
    // longer there.
    object->erase(recordKey);
    (void)writeSettings(path, *object);
}

} // namespace ambervale::profiles::ReadProtection
