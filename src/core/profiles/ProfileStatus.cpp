/*
 * Turns one process listing and a few file checks into the status of an account, and builds the
 * account list those checks run over. Whether the desktop app runs is read from the command lines
 * in the caller's text, so nothing here starts a process. A stored account is recognised by its
 * data folder switch, the default one by the absence of that switch.
 */
#include "core/profiles/ProfileStatus.h"

#include "core/common/Text.h"
#include "core/profiles/DesktopInstances.h"
#include "core/profiles/ProfileRegistry.h"

#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

namespace ambervale::profiles::ProfileManager {

namespace {

bool lineRunsWithDataDir(std::string_view line, const std::string& needle) {
    size_t at = line.find(needle);
    if (at == std::string_view::npos)
        return false;
    size_t end = at + needle.size();
    // With the folder "/d/work", a line going on as "/d/work2" has '2' at `end` and is refused.
    return end == line.size() || line[end] == ' ';
}

} // namespace

bool runsWithDataDir(std::string_view processList, const std::string& dataDir) {
    const std::string needle = " --user-data-dir=" + dataDir;
    for (const auto& line : splitLines(processList))
        if (!line.empty() && lineRunsWithDataDir(line, needle))
            return true;
    return false;
}

ProfileStatus status(const ClaudeProfile& profile, std::string_view processList) {
    ProfileStatus out;
    // Passing `ec` makes a failed check read as "does not exist" instead of throwing.
    std::error_code ec;
    if (profile.desktop) {
        out.launcherExists = fs::exists(profile.desktop->appPath, ec);
        if (profile.isDefault) {
            // Lines with "--type=" are helper processes, which do not count as the app itself
            // running.
            for (const auto& line : splitLines(processList))
                if (line.find("/Claude.app/Contents/MacOS/Claude") != std::string::npos &&
                    line.find("--user-data-dir=") == std::string::npos && line.find("--type=") == std::string::npos)
                    out.desktopRunning = true;
        } else {
            out.desktopRunning = runsWithDataDir(processList, profile.desktop->dataDir);
        }
        out.desktopSignedIn = DesktopInstances::accountID(profile.desktop->dataDir).has_value();
    }
    if (profile.code)
        out.configDirExists = fs::exists(profile.code->configDir, ec);
    return out;
}

std::vector<ClaudeProfile> allProfiles() {
    std::vector<ClaudeProfile> all{ClaudeProfile::defaultProfile()};
    auto stored = ProfileRegistry::load();
    all.insert(all.end(), stored.begin(), stored.end());
    return all;
}

} // namespace ambervale::profiles::ProfileManager
