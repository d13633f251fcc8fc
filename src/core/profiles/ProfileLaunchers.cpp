/*
 * Builds an account's launcher bundle and the scripts that open Claude Code or the command-line
 * tool in a terminal window. compileLauncher turns the text from launcherScript into an applet
 * inside a scratch folder, then either swaps its compiled script into an existing launcher or
 * places a whole new bundle and lets finishNewLauncher dress it. openTerminal and runCLIInTerminal
 * each compose a script and hand it to runScriptInTerminal. No state is kept between calls. Values
 * reach a script through quotedForShell, and problems that arise once a launcher is in place are
 * logged, not returned.
 */
#include "core/profiles/ProfileLaunchers.h"

#include "core/common/FileIO.h"
#include "core/common/Log.h"
#include "core/common/Process.h"
#include "core/common/Text.h"
#include "core/common/Uuid.h"
#include "core/profiles/ProfileGuards.h"
#include "core/profiles/ProfileManager.h"
#include "core/profiles/ProfileNaming.h"
#include "platform/IconImage.h"
#include "platform/InfoPlist.h"
#include "platform/ScriptApplets.h"

#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

namespace ambervale::profiles::ProfileManager {

namespace {

// Removes a working folder when the operation ends, whatever the outcome.
struct RemovedAtEnd {
    // An empty path turns the removal off.
    fs::path folder;
    ~RemovedAtEnd() {
        std::error_code ec;
        if (!folder.empty())
            fs::remove_all(folder, ec);
    }
};

// Identifier, icon and registration of a freshly built bundle; none of these fails the build.
void finishNewLauncher(const fs::path& bundle, const std::string& name, const std::string& claudeAppPath,
                       const platform::DesktopPlatform& platform) {
    // The identifier starts with "com.pellmoor.", which is what isOurLauncher looks for when the
    // launcher is built again. CFBundleIconName and Assets.car (removed below) go together: macOS
    // prefers an icon from the asset catalogue, so either one left behind could hide applet.icns.
    if (auto info = platform::InfoPlist::load(platform::infoPlistPath(bundle))) {
        info->setString("CFBundleIdentifier", bundleID(name));
        info->remove("CFBundleIconName");
        if (auto saved = info->save(platform::infoPlistPath(bundle)); !saved)
            log::warning("Launcher " + bundle.string() + ": " + saved.error().message);
    }
    std::error_code ec;
    fs::remove(bundle / "Contents" / "Resources" / "Assets.car", ec);
    if (auto icon = platform::firstIconResource(claudeAppPath)) {
        fs::path target = bundle / "Contents" / "Resources" / "applet.icns";
        // copy_file without an overwrite option fails on an existing file, so the applet's stock
        // icon has to go first.
        fs::remove(target, ec);
        fs::copy_file(*icon, target, ec);
    }
    // Touching and registering come last, so that the desktop reads the final identifier and icon.
    touch(bundle);
    if (auto registered = platform.registration.registerApp(bundle); !registered)
        log::warning("Could not register " + bundle.string() + ": " + registered.error().message);
}

// The account and, when given, the last part of the folder: "client-acme" in "/work/site" gives
// "Claude · Client Acme · site".
std::string windowTitle(const ClaudeProfile& profile, const std::optional<std::string>& folder) {
    std::string title =
        std::string("Claude") + " · " + (profile.isDefault ? "Default" : ProfileNaming::titleCase(profile.name));
    if (folder) {
        std::string last = fs::path(*folder).lexically_normal().filename().string();
        // A normalised path keeps its trailing slash and then has an empty filename: for
        // "/work/site/" the parent is "/work/site", whose filename is "site".
        if (last.empty())
            last = fs::path(*folder).lexically_normal().parent_path().filename().string();
        title += " · " + last;
    }
    return title;
}

// Writes a script into the private scratch folder and opens it in a new terminal window.
Result<void> runScriptInTerminal(const std::string& fileName, const std::string& text,
                                 const platform::DesktopPlatform& platform) {
    auto folder = scratchFolder();
    if (!folder)
        return folder.error();
    const fs::path file = *folder / fileName;
    // Terminal executes a ".command" file, so the owner's execute bit is needed. The name is fixed
    // per account, so opening the same account again replaces its earlier script.
    if (auto written = writeFileAtomic(file, text, {.forceMode = 0700}); !written)
        return written.error();
    platform::OpenRequest request;
    request.application = "Terminal";
    request.target = file.string();
    if (auto opened = platform.opener.open(request); !opened)
        return ProfileError::failed("Could not open a terminal window: " + opened.error().message);
    return success();
}

} // namespace

std::string bundleID(std::string_view name) {
    std::string lowered = toLowerASCII(name);
    std::string id;
    bool inRun = false;
    for (char c : lowered) {
        // Works on bytes, so each byte of a non-ASCII letter counts as unwanted and the whole
        // letter becomes one "-". Hyphens in the name itself are kept one for one, so "a--b" stays
        // as it is while "a__b" becomes "a-b".
        bool keep = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
        if (keep) {
            id += c;
            inRun = false;
        } else if (!inRun) {
            id += '-';
            inRun = true;
        }
    }
    size_t first = id.find_first_not_of('-');
    // With nothing but hyphens, first is npos and substr would throw, hence the test. "Client_
    // Acme!" has become "client-acme-" here and is trimmed to "client-acme".
    id = first == std::string::npos ? std::string() : id.substr(first, id.find_last_not_of('-') - first + 1);
    return "com.pellmoor." + (id.empty() ? std::string("profile") : id);
}

std::string launcherScript(const std::string& dataDir, const std::string& claudeAppPath,
                           const std::optional<std::string>& codeConfigDir,
                           const std::optional<std::string>& ghConfigDir, bool dedicatedCopy) {
    std::string command = "open ";
    // Without -n, `open` brings a running instance forward and the new arguments never reach it,
    // so a second account on the shared application would land in the first one's window.
    if (!dedicatedCopy)
        command += "-n ";
    command += "-a " + quotedForShell(claudeAppPath) + " ";
    if (codeConfigDir)
        command += "--env " + quotedForShell("CLAUDE_CONFIG_DIR=" + *codeConfigDir) + " ";
    if (ghConfigDir)
        command += "--env " + quotedForShell("GH_CONFIG_DIR=" + *ghConfigDir) + " ";
    // Everything after --args goes to Claude and not to `open`, so the --env options must stand
    // before it.
    command += "--args --user-data-dir=" + quotedForShell(dataDir);
    // `do shell script` waits for a background command too while its output is attached;
    // redirecting both streams lets the applet finish at once.
    command += " > /dev/null 2>&1 &";
    // Backslashes are doubled before quotes are escaped. The other way round, the backslash just
    // put before a quote would be doubled as well, and the quote would end the script's string
    // early.
    std::string escaped = replaceAll(replaceAll(command, "\\", "\\\\"), "\"", "\\\"");
    return "do shell script \"" + escaped + "\"";
}

// Whatever stands at appPath stays untouched until the new script has compiled, so a failed
// compilation leaves the old launcher working.
Result<void> compileLauncher(const std::string& name, const std::string& dataDir, const std::string& appPath,
                             const std::string& claudeAppPath, const std::optional<std::string>& codeConfigDir,
                             const std::optional<std::string>& ghConfigDir, bool dedicatedCopy,
                             const platform::DesktopPlatform& platform) {
    if (auto allowed = checkLauncherPath(name, appPath); !allowed)
        return allowed.error();
    const fs::path launcher = appPath;
    std::error_code ec;
    // symlink_status does not follow links, so a dangling link counts as present too. A link is
    // refused even when it leads to one of our launchers, since the change would land in a bundle
    // elsewhere.
    const bool present = fs::exists(fs::symlink_status(launcher, ec));
    if (present && (fs::is_symlink(fs::symlink_status(launcher, ec)) || !isOurLauncher(launcher)))
        return ProfileError::failed(tildify(appPath) + " is not a launcher made by Ambervale; it was left alone. " +
                                    "Move it away and try again.");

    auto scratch = scratchFolder();
    if (!scratch)
        return scratch.error();
    // From here on every return removes the working folder, the error returns included.
    RemovedAtEnd work{*scratch / makeUUID()};
    if (auto made = createDirectories(work.folder, 0700); !made)
        return made.error();
    const std::string script = launcherScript(dataDir, claudeAppPath, codeConfigDir, ghConfigDir, dedicatedCopy);
    if (auto written = writeFileAtomic(work.folder / "launcher.applescript", script, {.newFileMode = 0600}); !written)
        return written.error();
    const fs::path built = work.folder / launcher.filename();
    if (auto compiled = platform.applets.compile(script, built); !compiled)
        return ProfileError::failed("osacompile failed: " + compiled.error().message);

    const fs::path compiledScript = platform::compiledScriptPath(launcher);
    // One of our launchers that has lost its compiled script falls through and is replaced by a
    // whole new bundle.
    if (present && fs::exists(compiledScript, ec)) {
        // The new script goes in beside the old one and replaces it in one rename.
        const fs::path incoming = stagingPath(compiledScript, "new");
        fs::copy_file(platform::compiledScriptPath(built), incoming, ec);
        if (!ec)
            fs::rename(incoming, compiledScript, ec);
        if (ec) {
            // The code is saved first because the clean-up reuses ec and would overwrite the
            // reason to report.
            const int failure = ec.value();
            fs::remove(incoming, ec);
            return systemError("Could not replace the script of", launcher, failure);
        }
        touch(launcher);
        if (auto registered = platform.registration.registerApp(launcher); !registered)
            log::warning("Could not register " + launcher.string() + ": " + registered.error().message);
        return success();
    }

    // A new bundle: prepared beside the launcher's place (the scratch folder may be on another
    // file system), then swapped in.
    if (auto parent = createDirectories(launcher.parent_path(), 0755); !parent)
        return parent.error();
    const fs::path staged = stagingPath(launcher, "new");
    // Links inside the bundle are copied as links, not as the files they lead to.
    fs::copy(built, staged, fs::copy_options::recursive | fs::copy_options::copy_symlinks, ec);
    if (ec) {
        const int failure = ec.value();
        fs::remove_all(staged, ec);
        return systemError("Could not build the launcher", launcher, failure);
    }
    // No clean-up is needed on failure: swapIntoPlace removes the staged bundle and puts the old
    // one back.
    if (auto placed = swapIntoPlace(staged, launcher); !placed)
        return placed.error();
    finishNewLauncher(launcher, name, claudeAppPath, platform);
    return success();
}

Result<void> openDesktop(const ClaudeProfile& profile, const platform::DesktopPlatform& platform) {
    if (!profile.desktop)
        return success();
    // The default account opens Claude.app itself, so no --user-data-dir is passed and Claude uses
    // its usual data folder.
    const std::string path = profile.isDefault ? profile.desktop->claudeAppPath : profile.desktop->appPath;
    platform::OpenRequest request;
    request.target = path;
    if (auto opened = platform.opener.open(request); !opened)
        return ProfileError::failed("Could not open " + path + ": " + opened.error().message);
    return success();
}

std::string terminalShell() {
    return isExecutableFile("/bin/zsh") ? "/bin/zsh" : "/bin/bash";
}

std::string terminalScript(const ClaudeProfile& profile, const std::optional<std::string>& resume,
                           const std::optional<std::string>& folder) {
    // A login and interactive shell reads the user's startup files, where PATH is often extended
    // to find `claude`. The exports below run after those files and so win over values set there.
    std::string text = "#!" + terminalShell() + " -li\n";
    // The default account gets no CLAUDE_CONFIG_DIR, while a GitHub CLI folder is exported for it
    // too when it has one.
    if (!profile.isDefault && profile.code)
        text += "export CLAUDE_CONFIG_DIR=" + quotedForShell(profile.code->configDir) + "\n";
    if (profile.code && profile.code->ghConfigDir)
        text += "export GH_CONFIG_DIR=" + quotedForShell(*profile.code->ghConfigDir) + "\n";
    // "~" stays unquoted because the shell would take a quoted one as a literal folder name.
    text += "cd " + (folder ? quotedForShell(*folder) : std::string("~")) + "\n";
    text += "clear\n";
    // The title is an argument for %s and not part of the format, so a "%" in a folder name is
    // printed as it is.
    text += "printf '\\033]0;%s\\007' " + quotedForShell(windowTitle(profile, folder)) + "\n";
    text += "export CLAUDE_CODE_DISABLE_TERMINAL_TITLE=1\n";
    text += (resume ? "claude --resume " + quotedForShell(*resume) : std::string("claude")) + "\n";
    return text;
}

Result<void> openTerminal(const ClaudeProfile& profile, const std::optional<std::string>& resume,
                          const std::optional<std::string>& folder, const platform::DesktopPlatform& platform) {
    if (!profile.code)
        return success();
    // The name becomes part of a file name below, where a "/" would lead out of the scratch
    // folder. The default account is exempt because its stored name is not used.
    if (!profile.isDefault && !isSanitizedName(profile.name))
        return ProfileError::failed("\"" + profile.name + "\" is not a valid account name.");
    const std::string file = "claude-" + (profile.isDefault ? std::string("default") : profile.name) + ".command";
    return runScriptInTerminal(file, terminalScript(profile, resume, folder), platform);
}

Result<void> runCLIInTerminal(const std::vector<std::string>& arguments, const platform::DesktopPlatform& platform) {
    const std::string shell = terminalShell();
    std::vector<std::string> quoted;
    // Each argument is quoted by itself, so one that contains spaces still arrives as a single
    // argument.
    for (const auto& argument : arguments)
        quoted.push_back(quotedForShell(argument));
    // The same shell value picks the first line and the form of `read`; asking twice could pair
    // one shell with the other's syntax. The key press keeps the output on screen until it has
    // been read.
    std::string text = "#!" + shell + " -li\nclear\npellmoor " + join(quoted, " ") + "\necho\n";
    // zsh's one-key read; bash spells it differently.
    text +=
        shell == "/bin/zsh" ? "read -k1 '?Press any key to close.'\n" : "read -n1 -s -r -p 'Press any key to close.'\n";
    return runScriptInTerminal("pellmoor.command", text, platform);
}

} // namespace ambervale::profiles::ProfileManager
