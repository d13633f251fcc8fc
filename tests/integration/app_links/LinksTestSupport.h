#pragma once
// A desktop of desktop entries inside the test's home for the return-link tests: the real xdg-mime
// with $XDG_CONFIG_HOME, $XDG_DATA_HOME and $XDG_DATA_DIRS all in the home and no desktop named (its
// generic mode, mimeapps.list), entries for this program, the Claude desktop fixture, a browser and
// another handler.

#include "core/common/Process.h"
#include "platform/linux/DesktopEntries.h"
#include "platform/linux/XdgSchemeHandlers.h"
#include "support/Fixtures.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

namespace ambervale::testing {

inline Environment xdgEnvironment(const TempHome& home) {
    Environment env = home.environment();
    env["XDG_DATA_DIRS"] = (home.path() / "system" / "share").string();
    env["XDG_CONFIG_DIRS"] = (home.path() / "system" / "etc").string();
    for (const char* name : {"XDG_CURRENT_DESKTOP", "XDG_SESSION_DESKTOP", "DESKTOP_SESSION", "KDE_FULL_SESSION",
                             "KDE_SESSION_VERSION", "GNOME_DESKTOP_SESSION_ID", "MATE_DESKTOP_SESSION_ID", "DE"})
        env.erase(name);
    return env;
}

// What the real xdg-mime answers, asked directly.
inline std::string xdgMime(const Environment& env, const std::vector<std::string>& arguments) {
    const std::string program = findInSearchPath("xdg-mime", env.count("PATH") ? env.at("PATH") : "");
    EXPECT_FALSE(program.empty()) << "xdg-mime is not installed (xdg-utils)";
    ProcessResult result = runProcess(program, arguments, {.environment = env});
    EXPECT_EQ(result.status, 0) << result.output;
    while (!result.output.empty() && (result.output.back() == '\n' || result.output.back() == ' '))
        result.output.pop_back();
    return result.output;
}

inline std::string queryDefault(const Environment& env, const std::string& scheme) {
    return xdgMime(env, {"query", "default", "x-scheme-handler/" + scheme});
}

inline void makeDefault(const Environment& env, const std::string& entry, const std::string& scheme) {
    (void)xdgMime(env, {"default", entry, "x-scheme-handler/" + scheme});
}

// An entry "<id>" in the user's applications folder (or `folder`) that starts `program` with the link.
inline void writeEntry(const std::filesystem::path& folder, const std::string& id, const std::string& program,
                       const std::string& mimeTypes = {}) {
    std::string text =
        "[Desktop Entry]\nType=Application\nName=" + id + "\nExec=" + platform::desktopExecArgument(program) + " %u\n";
    if (!mimeTypes.empty())
        text += "MimeType=" + mimeTypes + "\n";
    std::filesystem::create_directories(folder);
    spit(folder / id, text);
}

// A program that does nothing, for entries that must name an existing executable.
inline std::filesystem::path idleProgram(const TempHome& home, const std::string& name) {
    const auto path = home.path() / "bin" / name;
    writeScript(path, "exit 0\n");
    return path;
}

} // namespace ambervale::testing
