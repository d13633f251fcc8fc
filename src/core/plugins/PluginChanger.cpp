/*
 * Carries out plugin changes by running `claude plugin` commands and then rereading the account's
 * files to see what came of them. The public operations refuse ids and names that would read as
 * options before they start a command, then go through `run`, which turns a time-out, a failed
 * start or a non-zero exit into a PluginError. `copy` and `update` reread the plugin list
 * afterwards and turn off a plugin that runs code without approval. `copy` returns a receipt,
 * which `undo` needs to know whether the marketplace may go too.
 */
#include "core/plugins/PluginChanger.h"

#include "core/common/Text.h"
#include "core/plugins/PluginError.h"
#include "core/plugins/PluginReader.h"
#include "core/profiles/ProfileManager.h"

#include <chrono>

namespace ambervale::plugins {

namespace {

// Counted in graphemes, not bytes.
constexpr std::size_t reasonLimit = 400;

// `claude` reads a leading "-" as an option (`disable -a` turns every plugin off), so no name taken
// from Claude Code's files may begin with one.
bool optionLike(std::string_view text) {
    // Empty counts as an option too, so one test refuses both a missing part and a leading "-".
    return text.empty() || text.front() == '-';
}

// The id is "<name>@<marketplace>" with neither part empty or read as an option.
Result<std::string> checkedMarketplace(const std::string& id) {
    // The last "@" splits the id: "a@b@c" is plugin "a@b" from marketplace "c".
    auto at = id.rfind('@');
    // The npos test has to come first: npos + 1 wraps to 0, and the whole id would pass for the
    // marketplace.
    if (at == std::string::npos || optionLike(std::string_view(id).substr(0, at)) ||
        optionLike(std::string_view(id).substr(at + 1)))
        return PluginError::notAPlugin(id);
    return id.substr(at + 1);
}

std::string cutToCharacters(const std::string& text, std::size_t limit) {
    return graphemeCount(text) > limit ? prefixGraphemes(text, limit) : text;
}

} // namespace

// Prefers the last line that starts with the failure mark and falls back to the last non-empty
// line.
std::string PluginChanger::reason(std::string_view output) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    // `<=` admits one pass at the very end: empty output, or the rest after a final line feed,
    // gives an empty line that is skipped.
    while (start <= output.size()) {
        std::size_t end = output.find('\n', start);
        std::string line = trimSpacesAndTabs(
            output.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        if (!line.empty())
            lines.push_back(std::move(line));
        if (end == std::string_view::npos)
            break;
        start = end + 1;
    }
    if (lines.empty())
        return "Claude Code couldn't make the change.";
    const std::string mark = "✘";
    std::string chosen = lines.back();
    // Searching from the end makes the last marked line win: "✘ a", "✘ b", "done" yields "✘ b".
    for (auto it = lines.rbegin(); it != lines.rend(); ++it)
        if (startsWith(*it, mark)) {
            chosen = *it;
            break;
        }
    // Strips marks and spaces in any order, so "✘ ✘ Not found" becomes "Not found". The view
    // points into `chosen`, which has to outlive it.
    std::string_view rest = chosen;
    for (;;) {
        if (startsWith(rest, mark))
            rest.remove_prefix(mark.size());
        else if (startsWith(rest, " "))
            rest.remove_prefix(1);
        else
            break;
    }
    return cutToCharacters(std::string(rest), reasonLimit);
}

Result<std::string> PluginChanger::run(const std::vector<std::string>& arguments, const Code& code,
                                       bool isDefault) const {
    std::vector<std::string> argv;
    argv.reserve(arguments.size() + 1);
    argv.emplace_back("plugin");
    for (const auto& a : arguments)
        argv.push_back(a);
    Environment extra;
    // The default account gets no folder override here, though its folder is still the working
    // directory below.
    if (!isDefault)
        extra["CLAUDE_CONFIG_DIR"] = code.configDir;
    if (code.ghConfigDir)
        extra["GH_CONFIG_DIR"] = *code.ghConfigDir;
    // git must never wait for credentials on a terminal that nobody watches.
    extra.insert_or_assign("GIT_TERMINAL_PROMPT", std::string("0"));
    auto limit = std::chrono::duration_cast<std::chrono::milliseconds>(timeout);
    auto r = ambervale::run(cli, argv, limit, extra, std::filesystem::path(code.configDir));
    // The time limit ends the child's whole process group, so no grandchild can keep the pipe open.
    if (r.timedOut)
        return PluginError::tookTooLong();
    // Must precede the general non-zero test, which would otherwise look for a reason in the
    // output of a command that never started.
    if (r.status == -1)
        return PluginError::cannotStart();
    if (r.status != 0)
        return PluginError::make(reason(r.output));
    return std::move(r.output);
}

// Installs, rereads the target account and, if need be, turns the new plugin off; the receipt is
// returned only when all of that succeeded.
Result<PluginChanger::Receipt> PluginChanger::copy(const InstalledPlugin& plugin, const Code& to, bool isDefault,
                                                   bool approvedCode) const {
    if (!plugin.source || plugin.fromAccount || optionLike(plugin.source->argument))
        return PluginError::cannotCopy(plugin.name);
    // Each of the three fields is checked by itself because each can become an argument of its own
    // below.
    if (optionLike(plugin.id) || optionLike(plugin.name) || optionLike(plugin.marketplace))
        return PluginError::notAPlugin(plugin.id);

    // Read before any command runs: afterwards it could no longer be told whether this copy added
    // the marketplace.
    MarketplaceMap known = PluginReader::marketplaces(to.configDir);
    std::optional<std::string> added;
    if (auto it = known.find(plugin.marketplace); it != known.end()) {
        // A name without a usable source cannot be compared, so it is refused like a different
        // source; installing by id could otherwise fetch a plugin from another marketplace.
        if (!it->second || it->second->argument != plugin.source->argument)
            return PluginError::marketplaceTaken(plugin.marketplace);
        (void)run({"marketplace", "update", plugin.marketplace}, to, isDefault); // a stale catalogue is no failure
        if (auto installed = run({"install", plugin.id, "--scope", "user"}, to, isDefault); !installed)
            return installed.error();
    } else {
        // One command adds the marketplace and installs the plugin.
        if (auto installed = run({"install", plugin.name, "--marketplace", plugin.source->argument, "--scope", "user"},
                                 to, isDefault);
            !installed)
            return installed.error();
        // Stays unset when the marketplace was already known, so that `undo` leaves it in place.
        added = plugin.marketplace;
    }

    // Exit status 0 alone is not taken as proof of the install, and the contents judged below must
    // be those of the new copy.
    std::optional<InstalledPlugin> fresh;
    for (auto& p : PluginReader::plugins(to.configDir))
        if (p.id == plugin.id) {
            fresh = std::move(p);
            break;
        }
    if (!fresh)
        return PluginError::missingAfterInstall(plugin.name);

    Outcome outcome = Outcome::done;
    // Judged by the copy as installed here, not by the source account's copy.
    if (fresh->contents.runsCode && !approvedCode) {
        if (auto off = run({"disable", plugin.id, "--scope", "user"}, to, isDefault); !off)
            return off.error();
        outcome = Outcome::turnedOff;
    }
    return Receipt{plugin.id, added, outcome};
}

// Refreshes the marketplace, updates the plugin, then judges what is installed now.
Result<PluginChanger::Outcome> PluginChanger::update(const std::string& id, const Code& in, bool isDefault,
                                                     bool approvedCode) const {
    auto marketplace = checkedMarketplace(id);
    if (!marketplace)
        return marketplace.error();
    (void)run({"marketplace", "update", *marketplace}, in, isDefault); // a stale catalogue is no failure
    if (auto updated = run({"update", id, "--scope", "user"}, in, isDefault); !updated)
        return updated.error();
    for (const auto& p : PluginReader::plugins(in.configDir)) {
        if (p.id != id)
            continue;
        // A plugin that was off stays off and is not turned off again.
        if (p.enabled && p.contents.runsCode && !approvedCode) {
            // Approval is weighed after the update because the new version may run code where the
            // old one did not.
            if (auto off = run({"disable", id, "--scope", "user"}, in, isDefault); !off)
                return off.error();
            return Outcome::turnedOff;
        }
        break;
    }
    return Outcome::done;
}

// Does not weigh the plugin's contents as `copy` and `update` do, so permission to run code is the
// caller's matter.
Result<void> PluginChanger::setEnabled(const std::string& id, bool on, const Code& in, bool isDefault) const {
    if (auto checked = checkedMarketplace(id); !checked)
        return checked.error();
    if (auto r = run({on ? "enable" : "disable", id, "--scope", "user"}, in, isDefault); !r)
        return r.error();
    return success();
}

Result<void> PluginChanger::remove(const std::string& id, const Code& from, bool isDefault) const {
    if (auto checked = checkedMarketplace(id); !checked)
        return checked.error();
    if (auto r = run({"uninstall", id, "--scope", "user", "--keep-data"}, from, isDefault); !r)
        return r.error();
    return success();
}

Result<void> PluginChanger::undo(const Receipt& receipt, const Code& in, bool isDefault) const {
    // Checked before the uninstall, so that a refusal leaves the account untouched.
    if (receipt.addedMarketplace && optionLike(*receipt.addedMarketplace))
        return PluginError::notAPlugin(receipt.pluginID);
    // The plugin must go first: while it is still recorded, the search below would find it and
    // keep its marketplace.
    if (auto removed = remove(receipt.pluginID, in, isDefault); !removed)
        return removed;
    if (!receipt.addedMarketplace)
        return success();
    // The suffix compared includes the "@", so "x@my-tools" does not count as coming from "tools".
    Json installed = PluginReader::json(in.configDir + "/plugins/installed_plugins.json");
    if (const Json* plugins = member(installed, "plugins"); plugins && plugins->is_object())
        for (const auto& item : plugins->items())
            if (endsWith(item.key(), "@" + *receipt.addedMarketplace))
                return success(); // another plugin still comes from it
    (void)run({"marketplace", "remove", *receipt.addedMarketplace}, in, isDefault); // best effort
    return success();
}

} // namespace ambervale::plugins
