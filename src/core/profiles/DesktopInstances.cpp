/*
 * Recognises Claude desktop main processes in a text listing and works out which account's data
 * each one uses. A line is reduced to a pid and a command; the command gives the bundle and, if
 * present, the data folder, and these are matched against the profiles passed in. Separately, the
 * account id stored in each data folder groups the profiles that are signed in to the same
 * account. No state is kept between calls, so the answers are as fresh as the listing and the
 * files.
 */
#include "core/profiles/DesktopInstances.h"

#include "core/common/FileIO.h"
#include "core/common/Json.h"
#include "core/common/Paths.h"
#include "core/common/Text.h"

#include <algorithm>
#include <charconv>

namespace ambervale::profiles::DesktopInstances {

namespace {

constexpr std::string_view mainExecutable = ".app/Contents/MacOS/Claude";
constexpr std::string_view dataDirOption = " --user-data-dir=";

std::optional<std::int32_t> parsePid(std::string_view text) {
    // from_chars takes a minus sign but no plus sign, so a leading plus is removed first.
    if (!text.empty() && text.front() == '+')
        text.remove_prefix(1);
    std::int32_t pid = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), pid);
    // The whole text must be a number that fits 32 bits: "12a" and an empty text are both refused.
    if (ec != std::errc() || end != text.data() + text.size() || text.empty())
        return std::nullopt;
    return pid;
}

std::optional<DesktopInstance> parseLine(std::string_view rawLine, const std::vector<ClaudeProfile>& profiles) {
    const std::string line = trimSpacesAndTabs(rawLine);
    size_t space = line.find(' ');
    if (space == std::string::npos || space == 0)
        return std::nullopt;
    auto pid = parsePid(std::string_view(line).substr(0, space));
    if (!pid)
        return std::nullopt;
    const std::string command = line.substr(space + 1);

    size_t at = command.find(mainExecutable);
    if (at == std::string::npos)
        return std::nullopt;
    size_t afterExecutable = at + mainExecutable.size();
    // The executable's name has to end here: for ".app/Contents/MacOS/Claude2" the next character
    // is "2", so the line is dropped.
    if (afterExecutable < command.size() && command[afterExecutable] != ' ')
        return std::nullopt;
    if (command.find(" --type=") != std::string::npos)
        return std::nullopt;

    DesktopInstance instance;
    instance.pid = *pid;
    instance.appPath = command.substr(0, at) + ".app";

    size_t option = command.find(dataDirOption);
    if (option != std::string::npos) {
        size_t from = option + dataDirOption.size();
        // The value ends at the next " --" rather than the next space, so " --user-data-dir=/a/My
        // Data --x" gives "/a/My Data".
        size_t next = command.find(" --", from);
        instance.dataDir = command.substr(from, next == std::string::npos ? std::string::npos : next - from);
        // The folder must match character for character; without a match the instance is still
        // reported, with no profile id.
        for (const auto& profile : profiles)
            if (profile.desktop && profile.desktop->dataDir == *instance.dataDir) {
                instance.profileID = profile.id();
                break;
            }
        return instance;
    }

    bool listsDefault = false;
    for (const auto& profile : profiles) {
        listsDefault = listsDefault || profile.isDefault;
        // Only the first match counts, and the loop goes on after it so that a default account
        // later in the list is still noticed.
        if (!profile.isDefault && !instance.wrongAccountCopyOf && privateCopyPath(profile.name) == instance.appPath)
            instance.wrongAccountCopyOf = profile.name;
    }
    // Any other bundle started without the option goes to the default account, but only when the
    // caller's list holds that account.
    if (!instance.wrongAccountCopyOf && listsDefault)
        instance.profileID = "(default)";
    return instance;
}

} // namespace

std::string privateCopyPath(std::string_view profileName) {
    return (paths().applicationSupport("pellmoor") / "apps" / ("Claude " + std::string(profileName) + ".app")).string();
}

std::vector<DesktopInstance> find(std::string_view listing, const std::vector<ClaudeProfile>& profiles) {
    std::vector<DesktopInstance> instances;
    for (const auto& line : splitLines(listing)) {
        if (line.empty())
            continue;
        if (auto instance = parseLine(line, profiles))
            instances.push_back(std::move(*instance));
    }
    return instances;
}

std::optional<std::string> accountID(const std::string& dataDir) {
    auto data = readFile(std::filesystem::path(dataDir) / "config.json");
    if (!data)
        return std::nullopt;
    auto config = parseJson(*data);
    if (!config)
        return std::nullopt;
    auto uuid = stringMember(*config, "lastKnownAccountUuid");
    // An empty id counts as none; otherwise all data folders with an empty id would form one
    // group.
    if (!uuid || uuid->empty())
        return std::nullopt;
    return uuid;
}

std::map<std::string, std::vector<std::string>> sharedAccounts(const std::vector<ClaudeProfile>& profiles) {
    // Groups in order of first appearance, members in profile order.
    std::vector<std::pair<std::string, std::vector<std::string>>> groups;
    for (const auto& profile : profiles) {
        if (!profile.desktop)
            continue;
        auto account = accountID(profile.desktop->dataDir);
        if (!account)
            continue;
        auto group = std::find_if(groups.begin(), groups.end(), [&](const auto& g) { return g.first == *account; });
        if (group == groups.end())
            groups.push_back({*account, {profile.id()}});
        else
            group->second.push_back(profile.id());
    }

    std::map<std::string, std::vector<std::string>> shared;
    for (const auto& [account, members] : groups) {
        // With a, b and c signed in to X, Y and X, the groups are X with a and c, and Y with b;
        // the result maps a to c and c to a, and b gets no entry.
        if (members.size() < 2)
            continue;
        for (const auto& member : members) {
            std::vector<std::string> others;
            for (const auto& other : members)
                if (other != member)
                    others.push_back(other);
            shared[member] = std::move(others);
        }
    }
    return shared;
}

} // namespace ambervale::profiles::DesktopInstances

std::size_t std::hash<ambervale::profiles::DesktopInstance>::operator()(
    const ambervale::profiles::DesktopInstance& instance) const noexcept {
    std::size_t seed = std::hash<std::int32_t>{}(instance.pid);
    auto mix = [&seed](std::size_t value) { seed ^= value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2); };
    auto optionalHash = [](const std::optional<std::string>& value) {
        return value ? std::hash<std::string>{}(*value) : std::size_t{0x5bd1e995};
    };
    mix(std::hash<std::string>{}(instance.appPath));
    mix(optionalHash(instance.dataDir));
    mix(optionalHash(instance.profileID));
    mix(optionalHash(instance.wrongAccountCopyOf));
    return seed;
}
