// The facts the setup checks read from the machine itself: installed programs, the profile
// registry, custom icons, shell blocks, the sockets folder, gh's sign-in, the environment of a
// running Claude desktop, and the name of the operating system for the report.

#include "core/common/FileIO.h"
#include "core/common/Text.h"
#include "core/doctor/Doctor.h"
#include "core/doctor/DoctorTexts.h"
#include "core/profiles/ProfileColors.h"
#include "core/profiles/ProfileManager.h"
#include "core/profiles/ProfileRegistry.h"
#include "core/profiles/ShellAliases.h"
#include "core/updates/Updates.h"

#include <cerrno>
#include <chrono>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

namespace ambervale::doctor {

namespace {

// The same limit as the program's other look-ups: a gh that hangs counts as not signed in.
constexpr std::chrono::milliseconds ghStatusLimit{15000};
constexpr const char* configDirVariable = "CLAUDE_CONFIG_DIR";

// An os-release value: a shell word in double or single quotes, or bare.
std::string unquoted(std::string_view value) {
    if (value.empty() || (value.front() != '"' && value.front() != '\''))
        return std::string(value);
    const char quote = value.front();
    std::string out;
    for (std::size_t i = 1; i < value.size(); ++i) {
        const char c = value[i];
        if (c == quote)
            break;
        if (quote == '"' && c == '\\' && i + 1 < value.size()) {
            out += value[++i];
            continue;
        }
        out += c;
    }
    return out;
}

// Something is at `path` and it is a folder this user may create files in.
bool socketDirWritable(const std::string& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0)
        return errno == ENOENT; // not there yet: Claude Code and the trell create it
    // A link is not followed: the folder must be what it says it is.
    return S_ISDIR(info.st_mode) && ::access(path.c_str(), W_OK | X_OK) == 0;
}

} // namespace

std::optional<std::string> Doctor::prettyName(const std::string& osReleaseText) {
    for (const std::string& raw : splitLines(osReleaseText)) {
        const std::string line = trimWhitespace(raw);
        constexpr std::string_view key = "PRETTY_NAME=";
        if (!startsWith(line, key))
            continue;
        std::string value = trimWhitespace(unquoted(std::string_view(line).substr(key.size())));
        return value.empty() ? std::nullopt : std::optional(std::move(value));
    }
    return std::nullopt;
}

std::string Doctor::systemDescription(const std::optional<std::string>& osRelease, const std::string& kernelRelease) {
    std::optional<std::string> name = osRelease ? prettyName(*osRelease) : std::nullopt;
    return name.value_or(std::string(texts::unnamedSystem)) + std::string(texts::kernelSeparator) + kernelRelease;
}

std::string Doctor::systemDescription() {
    std::optional<std::string> osRelease;
    for (const char* file : {"/etc/os-release", "/usr/lib/os-release"}) {
        if (auto text = readFile(file)) {
            osRelease = std::move(*text);
            break;
        }
    }
    struct utsname names {};
    const std::string kernel = ::uname(&names) == 0 ? std::string(names.release) : std::string("unknown");
    return systemDescription(osRelease, kernel);
}

void Doctor::gatherLocalFacts(Facts& facts, const Lookups& lookups) {
    namespace pm = profiles::ProfileManager;
    facts.claudeAppPath = lookups.claudeApp ? lookups.claudeApp() : pm::findClaudeApp();
    facts.claudeCLIPath = lookups.claudeCLI ? lookups.claudeCLI() : pm::claudeCLI();

    facts.registryCorrupt =
        profiles::ProfileRegistry::readRaw().kind == profiles::ProfileRegistry::State::Kind::corrupt;

    for (const auto& profile : facts.profiles) {
        if (profile.desktop)
            facts.hasCustomIcon[profile.id()] = profiles::ProfileColors::hasCustomIcon(profile.desktop->appPath);
        // Accounts often share one start-up file: read it once.
        if (profile.code && !facts.aliasesInRC.contains(profile.code->rcPath)) {
            auto lines = profiles::ShellAliases::readManagedLines(profile.code->rcPath);
            if (!lines)
                continue; // unreadable: nothing can be said about its commands
            std::set<std::string> names;
            for (const auto& line : *lines)
                names.insert(line.name);
            facts.aliasesInRC.emplace(profile.code->rcPath, std::move(names));
        }
    }

    facts.socketDirWritable = socketDirWritable(facts.socketDir);

    facts.ghPath = lookups.gh ? lookups.gh() : updates::Updates::ghPath();
    if (facts.ghPath)
        facts.ghSignedIn = ambervale::run(*facts.ghPath, {"auth", "status"}, ghStatusLimit).status == 0;
}

std::optional<std::optional<std::string>> Doctor::configDir(std::int32_t pid, const platform::ProcessTable& processes) {
    auto environment = processes.environment(pid);
    // An ended process, a zombie or another user's shows no environment at all.
    if (!environment || environment->empty())
        return std::nullopt;
    auto it = environment->find(configDirVariable);
    if (it == environment->end())
        return std::optional<std::string>();
    return std::optional<std::string>(it->second);
}

} // namespace ambervale::doctor
