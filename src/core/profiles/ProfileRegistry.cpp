/*
 * Keeps the accounts in profiles.json and changes them under a file lock. readRaw classifies the
 * file as missing, corrupt or loaded, and both the plain readers and Locked build on that State. A
 * write goes through Locked: open takes the lock and reads, prepare applies a Change to a copy of
 * the JSON, and commit backs up the old file and puts the new one in place. Entries are edited as
 * raw JSON, so what decode does not understand survives a change to another account. load and
 * readProtection take no lock.
 */
#include "core/profiles/ProfileRegistry.h"

#include "core/common/FileIO.h"
#include "core/common/Paths.h"
#include "core/common/Time.h"

#include <cerrno>
#include <filesystem>
#include <unistd.h>

namespace fs = std::filesystem;

namespace ambervale::profiles::ProfileRegistry {

std::string directory() {
    return (paths().configHome / "pellmoor").string();
}
std::string path() {
    return (fs::path(directory()) / "profiles.json").string();
}

Error corruptError(const std::string& registryPath) {
    return Error("The registry at " + registryPath +
                     " exists but is not valid JSON. Refusing to overwrite it. "
                     "Fix it by hand or restore " +
                     registryPath + ".bak.",
                 corruptCode);
}

std::string lockPath() {
    return path() + ".lock";
}

// For a corrupt state only. unreadable holds a specific reason, such as a refused link or a failed
// read; without it the content itself was at fault.
Error refusal(const State& state) {
    if (state.unreadable)
        return *state.unreadable;
    return corruptError(path());
}

// Never fails outright: each problem becomes a corrupt state, which readers treat as having no
// accounts and writers refuse.
State readRaw() {
    State state;
    std::error_code ec;
    // Only a file that is not there is missing; one that is there but empty or unreadable is corrupt,
    // so that it is never replaced by a fresh file.
    if (!fs::exists(fs::symlink_status(path(), ec)) && !fs::exists(path(), ec)) {
        state.kind = State::Kind::missing;
        return state;
    }
    // Read only where a write may go: a link to a file outside the home or of another user would
    // list someone else's accounts as this user's own.
    auto target = checkWriteTarget(path(), paths().home, ::geteuid());
    if (!target) {
        state.kind = State::Kind::corrupt;
        state.unreadable = Error("The registry cannot be used: " + target.error().message, corruptCode);
        return state;
    }
    // Reads the path that the check returned, so the file checked is the file read.
    auto data = readFile(*target);
    if (!data) {
        state.kind = State::Kind::corrupt;
        state.unreadable =
            Error("The registry cannot be used: " + data.error().message + " Refusing to overwrite it.", corruptCode);
        return state;
    }
    auto parsed = parseOrderedJson(*data);
    if (!parsed || !parsed->is_object() || parsed->empty()) {
        state.kind = State::Kind::corrupt;
        return state;
    }
    // unreadable stays unset here and above, so refusal falls back to the message about invalid
    // JSON.
    auto profiles = parsed->find("profiles");
    if (profiles == parsed->end() || !profiles->is_array()) {
        state.kind = State::Kind::corrupt;
        return state;
    }
    // A loaded state promises an object whose "profiles" is an array; profilesOf and prepare index
    // it without checking again.
    state.kind = State::Kind::loaded;
    state.object = std::move(*parsed);
    return state;
}

bool isCorrupt() {
    return readRaw().kind == State::Kind::corrupt;
}

namespace {

bool protectionOf(const State& state) {
    if (state.kind != State::Kind::loaded)
        return true;
    // Protection is off only when the file says false. A missing member gives an empty optional,
    // which differs from false, so it counts as on, just like a missing or corrupt file.
    return boolMember(state.object, "readProtection") != std::optional<bool>(false);
}

std::vector<ClaudeProfile> profilesOf(const State& state) {
    std::vector<ClaudeProfile> out;
    if (state.kind != State::Kind::loaded)
        return out;
    // Elements that are not objects are skipped here and carried through every write unchanged.
    for (const auto& entry : state.object["profiles"])
        if (auto profile = decode(entry))
            out.push_back(std::move(*profile));
    return out;
}

} // namespace

bool readProtection() {
    return protectionOf(readRaw());
}

// A missing and a corrupt registry both give an empty list; isCorrupt tells them apart, but by
// reading the file again.
std::vector<ClaudeProfile> load() {
    return profilesOf(readRaw());
}

std::optional<ClaudeProfile> decode(const OrderedJson& entry) {
    auto name = stringMember(entry, "name");
    // The name is the one member an entry cannot do without. Other gaps are filled with defaults
    // or left empty.
    if (!name)
        return std::nullopt;
    ClaudeProfile profile;
    profile.name = *name;
    profile.createdAt = stringMember(entry, "createdAt");
    if (const OrderedJson* desktop = member(entry, "desktop"); desktop && desktop->is_object()) {
        // A desktop side without a data folder counts as no desktop side at all, whatever else it
        // holds.
        if (auto dataDir = stringMember(*desktop, "dataDir")) {
            profile.desktop = ClaudeProfile::Desktop{
                .dataDir = *dataDir,
                .appPath = stringMember(*desktop, "appPath").value_or(""),
                .claudeAppPath = stringMember(*desktop, "claudeAppPath").value_or("/Applications/Claude.app"),
                .color = stringMember(*desktop, "color"),
            };
        }
    }
    if (const OrderedJson* code = member(entry, "code"); code && code->is_object()) {
        if (auto configDir = stringMember(*code, "configDir")) {
            // An entry named "work" with nothing but a configDir gets the alias "claude-work", the
            // shell "zsh" and an empty rcPath.
            profile.code = ClaudeProfile::Code{
                .configDir = *configDir,
                .aliasName = stringMember(*code, "aliasName").value_or("claude-" + *name),
                .shell = stringMember(*code, "shell").value_or("zsh"),
                .rcPath = stringMember(*code, "rcPath").value_or(""),
                .ghConfigDir = stringMember(*code, "ghConfigDir"),
            };
        }
    }
    return profile;
}

namespace {
OrderedJson optionalString(const std::optional<std::string>& value) {
    return value ? OrderedJson(*value) : OrderedJson(nullptr);
}
} // namespace

OrderedJson encode(const ClaudeProfile& profile) {
    OrderedJson entry = OrderedJson::object();
    entry["name"] = profile.name;
    entry["type"] = profile.type();
    // An account without a creation date gets the present time, so encoding a decoded entry can
    // add a date it did not have.
    entry["createdAt"] = profile.createdAt.value_or(formatISO8601(Clock::system().now(), true));
    if (profile.desktop) {
        OrderedJson d = OrderedJson::object();
        d["dataDir"] = profile.desktop->dataDir;
        d["appPath"] = profile.desktop->appPath;
        d["claudeAppPath"] = profile.desktop->claudeAppPath;
        d["color"] = optionalString(profile.desktop->color);
        entry["desktop"] = std::move(d);
    } else {
        // An absent side is written as null, which decode reads back as absent because it is not
        // an object.
        entry["desktop"] = nullptr;
    }
    if (profile.code) {
        OrderedJson c = OrderedJson::object();
        c["configDir"] = profile.code->configDir;
        c["aliasName"] = profile.code->aliasName;
        c["shell"] = profile.code->shell;
        c["rcPath"] = profile.code->rcPath;
        c["ghConfigDir"] = optionalString(profile.code->ghConfigDir);
        entry["code"] = std::move(c);
    } else {
        entry["code"] = nullptr;
    }
    return entry;
}

Result<Locked> Locked::open(std::chrono::milliseconds timeout) {
    // The lock file lives in this folder, so the folder has to exist before the lock can be taken.
    if (auto made = createDirectories(directory(), 0700); !made)
        return made.error();
    auto lock = FileLock::acquire(lockPath(), timeout);
    if (!lock)
        return lock.error();
    Locked held;
    held.lock_ = std::move(*lock);
    // Read only once the lock is held: a state read earlier could miss another process's change
    // and overwrite it. A corrupt registry still opens here and is refused by writable.
    held.state_ = readRaw();
    return held;
}

std::vector<ClaudeProfile> Locked::profiles() const {
    return profilesOf(state_);
}

bool Locked::readProtection() const {
    return protectionOf(state_);
}

Result<void> Locked::writable() const {
    // A missing registry passes, since prepare starts a new one.
    if (state_.kind == State::Kind::corrupt)
        return refusal(state_);
    // Written through a link only to a file of this user inside the home: a registry entry must not
    // become a way to replace a file elsewhere.
    auto target = checkWriteTarget(path(), paths().home, ::geteuid());
    if (!target)
        return target.error();
    return success();
}

// Changes neither state_ nor the registry itself, so a caller can do other work before commit. A
// prepared write is built on the state of this moment: of two prepared side by side, the one
// committed last would undo the other, so prepare again after each commit.
Result<Locked::Prepared> Locked::prepare(const Change& change) const {
    if (auto ok = writable(); !ok)
        return ok.error();
    OrderedJson top;
    if (state_.kind == State::Kind::loaded) {
        // Copying the whole object carries along top-level members this code does not know.
        top = state_.object;
    } else {
        top = OrderedJson::object();
        top["version"] = 1;
        top["profiles"] = OrderedJson::array();
    }
    // Entries are moved out, which leaves hollow elements in the array until the changed list
    // replaces it below.
    std::vector<OrderedJson> entries;
    for (auto& e : top["profiles"])
        entries.push_back(std::move(e));
    change(entries);
    top["profiles"] = OrderedJson(std::move(entries));

    // With followLinks the file behind a link is replaced and the link stays; writable has just
    // checked where it leads.
    auto write = prepareFileAtomic(path(), dumpPretty(top), {.followLinks = true});
    if (!write)
        return write.error();
    return Prepared{std::move(*write), std::move(top)};
}

Result<void> Locked::commit(Prepared& prepared) {
    if (state_.kind == State::Kind::loaded) {
        // The backup holds the state before our write. It is made beside and renamed into place, so a
        // backup that cannot be made (a full disk) leaves the previous one whole; its failure does not
        // stop the write.
        const std::string file = path();
        const std::string backup = file + ".bak";
        // The backup is made from the file's own text and not from state_, so it keeps the exact
        // formatting. A registry that did not exist before has nothing to back up.
        if (auto original = readFile(file)) {
            std::error_code ec;
            if (fs::is_symlink(fs::symlink_status(backup, ec)))
                fs::remove(backup, ec); // a link at the backup's place is replaced, never followed
            if (auto copy = prepareFileAtomic(backup, *original))
                (void)copy->commit();
        }
    }
    // On failure state_ is left alone and goes on describing the old file.
    if (auto done = prepared.write.commit(); !done)
        return done;
    // state_ now matches the file, so another modify under the same lock builds on this change.
    // The content is moved out of prepared, which can therefore be committed only once.
    state_.kind = State::Kind::loaded;
    state_.object = std::move(prepared.top);
    state_.unreadable.reset();
    return success();
}

Result<void> Locked::modify(const Change& change) {
    auto prepared = prepare(change);
    if (!prepared)
        return prepared.error();
    return commit(*prepared);
}

void Locked::reload() {
    state_ = readRaw();
}

// held keeps the lock across reading, changing and writing, so changes made by two processes
// follow one another and neither is lost.
Result<void> modify(const Change& change, std::chrono::milliseconds timeout) {
    auto held = Locked::open(timeout);
    if (!held)
        return held.error();
    return held->modify(change);
}

namespace {
bool named(const OrderedJson& entry, const std::string& name) {
    // An entry without a name gives an empty optional and matches nothing, so it is neither
    // replaced nor removed.
    return stringMember(entry, "name") == std::optional<std::string>(name);
}
} // namespace

Change adding(const ClaudeProfile& profile) {
    // Encoded when the Change is made, not when it runs: later edits to the profile have no
    // effect, and a default creation date is the time of this call.
    return [encoded = encode(profile), name = profile.name](std::vector<OrderedJson>& entries) {
        // Every entry of that name is dropped whole and the new one goes to the end, so adding
        // also updates an account and clears duplicates.
        std::erase_if(entries, [&](const OrderedJson& e) { return named(e, name); });
        entries.push_back(encoded);
    };
}

Change removing(const std::string& name) {
    return [name](std::vector<OrderedJson>& entries) {
        // An unknown name removes nothing and is no error; the registry is still written.
        std::erase_if(entries, [&](const OrderedJson& e) { return named(e, name); });
    };
}

Result<void> add(const ClaudeProfile& profile) {
    return modify(adding(profile));
}

Result<void> remove(const std::string& name) {
    return modify(removing(name));
}

Result<void> updateDesktopColor(const std::string& name, const std::optional<std::string>& color) {
    return modify([&](std::vector<OrderedJson>& entries) {
        for (auto& entry : entries) {
            if (!named(entry, name))
                continue;
            // Starts from the existing object to keep its other members. An account without a
            // desktop side ends up with an object holding only "color", which decode still reads
            // as no desktop side because dataDir is missing.
            OrderedJson desktop = OrderedJson::object();
            if (const OrderedJson* d = member(entry, "desktop"); d && d->is_object())
                desktop = *d;
            // No colour is stored as null and not by dropping the member.
            desktop["color"] = optionalString(color);
            entry["desktop"] = std::move(desktop);
        }
    });
}

} // namespace ambervale::profiles::ProfileRegistry
