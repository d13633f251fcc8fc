#include "core/profiles/ProfileRegistry.h"

#include "core/common/FileIO.h"
#include "core/common/Paths.h"
#include "core/common/Time.h"

#include <cerrno>
#include <filesystem>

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

State readRaw() {
    State state;
    std::error_code ec;
    // Only a file that is not there is missing; one that is there but empty or unreadable is corrupt,
    // so that it is never replaced by a fresh file.
    if (!fs::exists(fs::symlink_status(path(), ec)) && !fs::exists(path(), ec)) {
        state.kind = State::Kind::missing;
        return state;
    }
    auto data = readFile(path());
    if (!data) {
        state.kind = State::Kind::corrupt;
        return state;
    }
    auto parsed = parseOrderedJson(*data);
    if (!parsed || !parsed->is_object() || parsed->empty()) {
        state.kind = State::Kind::corrupt;
        return state;
    }
    auto profiles = parsed->find("profiles");
    if (profiles == parsed->end() || !profiles->is_array()) {
        state.kind = State::Kind::corrupt;
        return state;
    }
    state.kind = State::Kind::loaded;
    state.object = std::move(*parsed);
    return state;
}

bool isCorrupt() {
    return readRaw().kind == State::Kind::corrupt;
}

bool readProtection() {
    State state = readRaw();
    if (state.kind != State::Kind::loaded)
        return true;
    return boolMember(state.object, "readProtection") != std::optional<bool>(false);
}

std::vector<ClaudeProfile> load() {
    State state = readRaw();
    std::vector<ClaudeProfile> out;
    if (state.kind != State::Kind::loaded)
        return out;
    // Elements that are not objects are skipped here and carried through every write unchanged.
    for (const auto& entry : state.object["profiles"])
        if (auto profile = decode(entry))
            out.push_back(std::move(*profile));
    return out;
}

std::optional<ClaudeProfile> decode(const OrderedJson& entry) {
    auto name = stringMember(entry, "name");
    if (!name)
        return std::nullopt;
    ClaudeProfile profile;
    profile.name = *name;
    profile.createdAt = stringMember(entry, "createdAt");
    if (const OrderedJson* desktop = member(entry, "desktop"); desktop && desktop->is_object()) {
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
    entry["createdAt"] = profile.createdAt.value_or(formatISO8601(Clock::system().now(), true));
    if (profile.desktop) {
        OrderedJson d = OrderedJson::object();
        d["dataDir"] = profile.desktop->dataDir;
        d["appPath"] = profile.desktop->appPath;
        d["claudeAppPath"] = profile.desktop->claudeAppPath;
        d["color"] = optionalString(profile.desktop->color);
        entry["desktop"] = std::move(d);
    } else {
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

Result<void> modify(const std::function<void(std::vector<OrderedJson>&)>& change) {
    const std::string file = path();
    State state = readRaw();
    OrderedJson top;
    switch (state.kind) {
    case State::Kind::corrupt:
        return corruptError(file);
    case State::Kind::loaded: {
        // The backup holds the state before our write; a failure to make it does not stop the write.
        std::error_code ec;
        fs::remove(file + ".bak", ec);
        fs::copy_file(resolveFinalSymlinks(file), file + ".bak", ec);
        top = std::move(state.object);
        break;
    }
    case State::Kind::missing:
        top = OrderedJson::object();
        top["version"] = 1;
        top["profiles"] = OrderedJson::array();
        break;
    }

    std::vector<OrderedJson> entries;
    for (auto& e : top["profiles"])
        entries.push_back(std::move(e));
    change(entries);
    top["profiles"] = OrderedJson(std::move(entries));

    if (auto made = createDirectories(directory(), 0700); !made)
        return made;
    // Replaced atomically (temporary file and rename): a reader or `pellmoor` never sees a torn file.
    return writeFileAtomic(file, dumpPretty(top));
}

namespace {
bool named(const OrderedJson& entry, const std::string& name) {
    return stringMember(entry, "name") == std::optional<std::string>(name);
}
} // namespace

Result<void> add(const ClaudeProfile& profile) {
    OrderedJson encoded = encode(profile);
    return modify([&](std::vector<OrderedJson>& entries) {
        std::erase_if(entries, [&](const OrderedJson& e) { return named(e, profile.name); });
        entries.push_back(std::move(encoded));
    });
}

Result<void> remove(const std::string& name) {
    return modify([&](std::vector<OrderedJson>& entries) {
        std::erase_if(entries, [&](const OrderedJson& e) { return named(e, name); });
    });
}

Result<void> updateDesktopColor(const std::string& name, const std::optional<std::string>& color) {
    return modify([&](std::vector<OrderedJson>& entries) {
        for (auto& entry : entries) {
            if (!named(entry, name))
                continue;
            OrderedJson desktop = OrderedJson::object();
            if (const OrderedJson* d = member(entry, "desktop"); d && d->is_object())
                desktop = *d;
            desktop["color"] = optionalString(color);
            entry["desktop"] = std::move(desktop);
        }
    });
}

} // namespace ambervale::profiles::ProfileRegistry
