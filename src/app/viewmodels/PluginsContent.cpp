/*
 * Turns per-account plugin lists into the texts, flags and sorted rows that a page can draw; the
 * functions keep no state between calls and return fresh values. rows merges the accounts' lists
 * and takes a predicate that decides which plugins stay, a role that show can fill once its
 * filter, accounts and map are bound. Moves worked out elsewhere arrive as PluginMove values,
 * which offer, actions and cell put into words. Jobs pass through all, which drops repeated ids,
 * before askRows words the confirmation.
 */
#include "app/viewmodels/PluginsContent.h"

#include "core/common/Text.h"

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <memory>
#include <set>

namespace ambervale::app::pluginspage {

namespace {

// The pointer leads into list, so it holds only until that vector changes or goes away; null means
// no entry has the id.
const InstalledPlugin* firstWithID(const std::vector<InstalledPlugin>& list, const std::string& id) {
    for (const auto& p : list)
        if (p.id == id)
            return &p;
    return nullptr;
}

std::string joined(const std::vector<std::string>& parts, std::string_view between) {
    std::string out;
    for (const auto& part : parts) {
        // The test looks at the text written so far, not at the position, so a single part comes
        // back unchanged and an empty list gives an empty string.
        if (!out.empty())
            out += between;
        out += part;
    }
    return out;
}

// The names of the plugins that `has`, in order, or empty.
std::vector<std::string> namesWhere(const std::vector<InstalledPlugin>& plugins,
                                    const std::function<bool(const plugins::PluginContents&)>& has) {
    std::vector<std::string> names;
    for (const auto& p : plugins)
        if (has(p.contents))
            names.push_back(p.name);
    return names;
}

} // namespace

// The search can only rule a plugin out; the difference test then decides and stops at the first
// account that disagrees. With version 1.2 in one account and 1.3 in another, both copies pass,
// because the plugin given is compared with the copy in every account until one differs.
bool show(const Filter& filter, const std::vector<std::string>& accounts, const PluginsByAccount& plugins,
          const InstalledPlugin& plugin) {
    if (!filter.search.empty() && !localizedCaseInsensitiveContains(plugin.name, filter.search) &&
        !localizedCaseInsensitiveContains(plugin.marketplace, filter.search))
        return false;
    if (!filter.onlyDifferences)
        return true;
    if (accounts.empty())
        return false;
    for (const auto& id : accounts) {
        auto list = plugins.find(id);
        // An account without an entry in the map holds nothing, which counts as lacking the
        // plugin.
        if (list == plugins.end())
            return true;
        const InstalledPlugin* held = firstWithID(list->second, plugin.id);
        if (!held || held->version != plugin.version || held->enabled != plugin.enabled)
            return true;
    }
    return false;
}

double columnWidth(double available, std::size_t accounts) {
    // No accounts counts as one column, which keeps the division defined. For 940 points, three
    // columns get (940 - 24 - 24) / 3, about 297 each; four would get 220 and are held at 264, so
    // the row can then be wider than the space available.
    const double n = accounts == 0 ? 1.0 : double(accounts);
    return std::max(minimumColumnWidth, (available - 24.0 - 12.0 * (n - 1.0)) / n);
}

Status status(const std::optional<std::string>& working, const std::optional<MessageFace>& message) {
    // Work in progress hides a message that is also present, and with it that message's undo.
    if (working)
        return {Status::Kind::working, *working, false};
    if (message)
        return {message->failed ? Status::Kind::failed : Status::Kind::done, message->text, message->undo};
    return {Status::Kind::hint, hintText, false};
}

// One move that can be carried out makes the whole drop acceptable: a copy outranks an update,
// which outranks a plugin that is already there. Dragging one copy and one same together therefore
// gives "Copy to" with ok set.
std::optional<Offer> offer(const std::vector<PluginMove>& moves, const std::string& name) {
    if (moves.empty())
        return std::nullopt;
    auto any = [&](PluginMove::Kind kind) {
        return std::any_of(moves.begin(), moves.end(), [kind](const PluginMove& m) { return m.kind == kind; });
    };
    if (any(PluginMove::Kind::copy))
        return Offer{"Copy to " + name, true};
    if (any(PluginMove::Kind::update))
        return Offer{"Update in " + name, true};
    if (any(PluginMove::Kind::same))
        return Offer{"Already up to date", false};
    // No copy, update or same is among the moves here, so the first dragged item's reason speaks
    // for them all. The check at the top guarantees that front exists.
    return Offer{moves.front().reason, false};
}

std::string dropHint(const std::optional<Offer>& offer) {
    return offer ? offer->text : dropPluginsHere;
}

std::string email(const std::optional<profiles::AccountInfo>& account) {
    // An address that is present but empty is treated like a missing one.
    if (account && account->email && !account->email->empty())
        return *account->email;
    return notSignedIn;
}

bool showsFollow(std::size_t accounts) {
    return accounts >= 2;
}

std::vector<FollowOption> followOptions(const std::vector<profiles::ClaudeProfile>& accounts, const std::string& own) {
    // The empty value of this first entry is what followChoice looks for when there is no leader,
    // so the two must change together.
    std::vector<FollowOption> options{{noOne, ""}};
    for (const auto& a : accounts)
        if (a.id() != own)
            options.push_back({a.displayName(), a.id()});
    return options;
}

std::optional<std::size_t> followChoice(const std::vector<FollowOption>& options,
                                        const std::optional<std::string>& leader) {
    // An absent leader and an empty one both select "No one". A leader equal to the account itself
    // finds no match, since followOptions leaves that account out.
    const std::string wanted = leader.value_or("");
    for (std::size_t i = 0; i < options.size(); ++i)
        if (options[i].value == wanted)
            return i;
    return std::nullopt;
}

std::optional<std::string> waitingTitle(std::size_t waiting) {
    if (waiting == 0)
        return std::nullopt;
    return std::to_string(waiting) + (waiting == 1 ? " plugin" : " plugins") + " waiting for your OK\u2026";
}

std::string details(const InstalledPlugin& plugin) {
    std::vector<std::string> parts;
    // An enabled plugin contributes an empty third string, which the test drops. Marketplace
    // "tools", version "1.2" and off give "tools · 1.2 · off".
    for (const std::string& part : {plugin.marketplace, plugin.version, std::string(plugin.enabled ? "" : "off")})
        if (!part.empty())
            parts.push_back(part);
    return joined(parts, " \u00b7 ");
}

std::string actionsName(const std::string& plugin) {
    return "Actions for " + plugin;
}

bool clickSelects(const InstalledPlugin& plugin) {
    return !plugin.fromAccount;
}

std::string dragTitle(const InstalledPlugin& plugin, bool selected, std::size_t selectionSize) {
    // A dragged card outside the selection shows its own name, however many others are selected.
    if (selected && selectionSize > 1)
        return std::to_string(selectionSize) + " plugins";
    return plugin.name;
}

std::vector<Action> actions(const InstalledPlugin& plugin, const std::vector<Target>& others) {
    // A plugin from the web account gets this one disabled line and nothing else, so copy, toggle
    // and remove can't be reached from its menu.
    if (plugin.fromAccount)
        return {Action{Action::Kind::note, fromAccountNote, false, {}}};
    std::vector<Action> out;
    for (const auto& other : others) {
        switch (other.move.kind) {
        case PluginMove::Kind::same:
            out.push_back({Action::Kind::copy, "Already in " + other.name, false, other.id});
            break;
        case PluginMove::Kind::update:
            out.push_back({Action::Kind::copy, "Update in " + other.name + "\u2026", true, other.id});
            break;
        case PluginMove::Kind::copy:
        case PluginMove::Kind::blocked:
            out.push_back({Action::Kind::copy, "Copy to " + other.name, true, other.id});
            break;
        }
    }
    // The entries from here on concern the plugin in its own account, so they carry no target id.
    out.push_back({Action::Kind::divider, {}, true, {}});
    out.push_back({Action::Kind::toggle, plugin.enabled ? "Turn Off" : "Turn On", true, {}});
    out.push_back({Action::Kind::remove, "Remove", true, {}});
    return out;
}

// The index depends on the name alone, so a plugin keeps its colour between runs and accounts.
// "Ab" gives 65, then 65 * 31 + 98 = 2113, and 2113 % 8 is 1, "blue".
std::size_t iconColor(std::string_view name) {
    std::uint32_t h = 0;
    const icu::UnicodeString text = icu::UnicodeString::fromUTF8(icu::StringPiece(name.data(), int32_t(name.size())));
    // Steps by whole code points, so a surrogate pair counts once. Reducing at each step keeps h
    // below 65536, and h * 31 plus a code point then fits in 32 bits.
    for (int32_t i = 0; i < text.length(); i = text.moveIndex32(i, 1))
        h = (h * 31 + std::uint32_t(text.char32At(i))) % 65536;
    return h % iconColors.size();
}

std::string iconLetter(std::string_view name) {
    if (name.empty())
        return {};
    const icu::UnicodeString text = icu::UnicodeString::fromUTF8(icu::StringPiece(name.data(), int32_t(name.size())));
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> graphemes(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getDefault(), status));
    // Fallback boundary of one code point, which is two UTF-16 units for a surrogate pair. It
    // stays in use when the break iterator can't be created or finds no boundary.
    int32_t end = text.moveIndex32(0, 1);
    if (U_SUCCESS(status) && graphemes) {
        graphemes->setText(text);
        // The first boundary after the start takes in combining accents and emoji built from
        // several code points, so the tile doesn't show half a character.
        const int32_t next = graphemes->following(0);
        if (next != icu::BreakIterator::DONE)
            end = next;
    }
    std::string first;
    text.tempSubString(0, end).toUTF8String(first);
    return toUpper(first);
}

std::vector<InstalledPlugin> rows(const std::vector<std::string>& accounts, const PluginsByAccount& plugins,
                                  const std::function<bool(const InstalledPlugin&)>& show) {
    std::vector<InstalledPlugin> out;
    std::set<std::string> met;
    for (const auto& id : accounts) {
        auto list = plugins.find(id);
        if (list == plugins.end())
            continue;
        for (const auto& p : list->second) {
            // The id is recorded ahead of the show test on purpose: in the reverse order, a later
            // account's copy could step in for a rejected one.
            if (!met.insert(p.id).second)
                continue;
            if (show(p))
                out.push_back(p);
        }
    }
    // Lower-casing happens once per plugin instead of in each comparison. keys.size() is read
    // before the new pair is added, so it equals the plugin's index in out.
    std::vector<std::pair<std::string, std::size_t>> keys;
    keys.reserve(out.size());
    for (const auto& p : out)
        keys.emplace_back(toLower(p.name), keys.size());
    // Stable, so plugins with equal names keep the order in which they were met. Local "beta", web
    // "Alpha" and local "Gamma" come out as beta, Gamma, Alpha.
    std::stable_sort(keys.begin(), keys.end(), [&](const auto& a, const auto& b) {
        const bool aWeb = out[a.second].fromAccount;
        const bool bWeb = out[b.second].fromAccount;
        if (aWeb != bWeb)
            return !aWeb;
        return a.first < b.first;
    });
    std::vector<InstalledPlugin> sorted;
    sorted.reserve(out.size());
    // The comparison reads out, so its elements can be moved away only after the sort; each index
    // occurs once, so none is moved twice.
    for (const auto& [key, index] : keys)
        sorted.push_back(std::move(out[index]));
    return sorted;
}

Cell cell(const std::optional<InstalledPlugin>& installed, bool outdated, const std::optional<PluginMove>& fromNewest) {
    if (installed && !outdated)
        return {Cell::Kind::version, installed->version + (installed->enabled ? "" : " (off)"), installed->enabled, {}};
    if (fromNewest && fromNewest->changes()) {
        // An installed copy gets here only when it is outdated, so the button names the version to
        // be replaced, as in "Update from 1.2…".
        if (installed)
            return {Cell::Kind::button, "Update from " + installed->version + "\u2026", true, {}};
        return {Cell::Kind::button, "Copy", true, {}};
    }
    return {Cell::Kind::none, enDash, false, cannotCopyHere};
}

// A plugin bound for three accounts can appear in three jobs. insert reports whether the id is
// new, and the order of first appearance is kept.
std::vector<InstalledPlugin> all(const std::vector<Job>& jobs) {
    std::vector<InstalledPlugin> out;
    std::set<std::string> seen;
    for (const auto& j : jobs)
        if (seen.insert(j.plugin.id).second)
            out.push_back(j.plugin);
    return out;
}

std::vector<std::string> targets(const std::vector<Job>& jobs) {
    std::set<std::string> to;
    for (const auto& j : jobs)
        to.insert(j.to);
    return {to.begin(), to.end()};
}

std::string who(const std::optional<profiles::ClaudeProfile>& account, const std::string& id) {
    return account ? account->displayName() : id;
}

std::vector<AskRow> askRows(const std::vector<Job>& jobs) {
    if (jobs.empty())
        return {};
    const std::vector<InstalledPlugin> plugins = all(jobs);
    std::vector<AskRow> out;
    std::vector<std::string> lines;
    for (const auto& p : plugins)
        lines.push_back(p.name + ": " + p.contents.summary());
    out.push_back({"Comes across", AskRow::Hue::green, joined(lines, "\n")});

    // Being an update belongs to the job and not to the plugin, so this walks jobs instead of the
    // reduced list. The set merges the repeats that brings and puts the names in string order.
    std::set<std::string> updated;
    for (const auto& j : jobs)
        if (j.update)
            updated.insert(j.plugin.name);
    if (!updated.empty())
        out.push_back(
            {"Updates", AskRow::Hue::blue,
             joined({updated.begin(), updated.end()}, ", ") + " to the newest version. This can't be undone."});

    // Ties a label and the end of its sentence to a test on a plugin's contents. Another entry in
    // the table below is enough for another orange row, which appears only if some plugin meets
    // its test.
    struct Conditional {
        const char* label;
        std::function<bool(const plugins::PluginContents&)> has;
        const char* tail;
    };
    const Conditional conditional[] = {
        {"Runs code", [](const plugins::PluginContents& c) { return c.runsCode; },
         " can run programs on this Mac by itself."},
        {"Set up again", [](const plugins::PluginContents& c) { return c.needsSetup; },
         " may ask for a sign-in or settings, so each account keeps its own access."},
        {"Brings others", [](const plugins::PluginContents& c) { return c.dependencies > 0; },
         " installs other plugins it needs."},
    };
    for (const auto& row : conditional) {
        const auto names = namesWhere(plugins, row.has);
        if (!names.empty())
            out.push_back({row.label, AskRow::Hue::orange, joined(names, ", ") + row.tail});
    }
    out.push_back({"Stays put", AskRow::Hue::secondary, "Sign-ins, options and the plugin's saved data."});
    return out;
}

} // namespace ambervale::app::pluginspage
