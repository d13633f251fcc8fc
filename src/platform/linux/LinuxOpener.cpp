/*
 * Turns an open request into at most one detached process, taking the first route that fits: a
 * terminal for scripts, xdg-open for URLs, the executable of a bundle, and xdg-open for other
 * existing paths. Helper programs are looked up in the PATH of the environment they will be
 * started with, which may differ from this process's own. The request's extra arguments and
 * variables reach only a bundle's executable.
 */
#include "platform/linux/LinuxOpener.h"

#include "core/common/Process.h"
#include "core/common/Text.h"
#include "platform/InfoPlist.h"

#include <cctype>
#include <filesystem>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace fs = std::filesystem;

namespace ambervale::platform {

namespace {

// Both the name and the directory are required, so a plain file called "x.app" is opened as a
// document. A failed check counts as no bundle.
bool isBundle(const std::string& path) {
    std::error_code ec;
    return endsWith(path, ".app") && fs::is_directory(path, ec);
}

// A name with a slash is taken as a path and never searched for; an empty result means not found.
// The fixed folders apply only when PATH is absent, not when it is set but empty.
std::string lookUp(const std::string& program, const Environment& env) {
    if (program.find('/') != std::string::npos)
        return isExecutableFile(program) ? program : std::string();
    auto path = env.find("PATH");
    return findInSearchPath(program, path == env.end() ? "/usr/local/bin:/usr/bin:/bin" : path->second);
}

Result<void> started(const std::string& error) {
    if (!error.empty())
        return Error(error);
    return success();
}

} // namespace

// A candidate that is set but cannot be found falls through to the next: with TERMINAL naming a
// missing program, x-terminal-emulator is still tried.
Result<std::vector<std::string>> terminalCommand(const std::string& script, const Environment& environment) {
    auto value = [&](const char* name) {
        auto it = environment.find(name);
        return it == environment.end() ? std::string() : it->second;
    };
    if (!value("TMUX").empty()) {
        if (auto tmux = lookUp("tmux", environment); !tmux.empty())
            // tmux hands a single command argument to the shell: quote the path for it.
            return std::vector<std::string>{tmux, "new-window", quotedForShell(script)};
    }
    if (auto terminal = value("TERMINAL"); !terminal.empty()) {
        if (auto found = lookUp(terminal, environment); !found.empty())
            return std::vector<std::string>{found, "-e", script};
    }
    if (auto fallback = lookUp("x-terminal-emulator", environment); !fallback.empty())
        return std::vector<std::string>{fallback, "-e", script};
    return Error("No terminal program was found: set TERMINAL to the terminal you use.");
}

bool isExecutableRunning(const std::string& executable) {
    std::error_code ec;
    // The "exe" links in /proc hold resolved paths, so the wanted path is resolved too; a bundle
    // reached through a symbolic link would otherwise never match.
    fs::path wanted = fs::weakly_canonical(executable, ec);
    if (ec)
        return false;
    for (const auto& entry : fs::directory_iterator("/proc", ec)) {
        const std::string pid = entry.path().filename().string();
        if (pid.empty() || !std::isdigit(static_cast<unsigned char>(pid[0])))
            continue;
        // Only this user's processes: another user's copy of the application is not ours to activate
        // (and an administrator can read every process's executable).
        struct stat owner {};
        if (::stat(entry.path().c_str(), &owner) != 0 || owner.st_uid != ::getuid())
            continue;
        std::error_code linkError;
        fs::path exe = fs::read_symlink(entry.path() / "exe", linkError);
        // A process may end between the listing and this read; its failed link is skipped and the
        // scan goes on.
        if (!linkError && exe == wanted)
            return true;
    }
    return false;
}

LinuxOpener::LinuxOpener(std::optional<Environment> environment) : environment_(std::move(environment)) {}

Result<void> LinuxOpener::open(const OpenRequest& request) {
    // A copy, so variables added for one request do not leak into the next.
    Environment env = environment_ ? *environment_ : currentEnvironment();

    if (request.application == "Terminal" ||
        (!request.application && request.target && endsWith(*request.target, ".command"))) {
        if (!request.target)
            return Error("open: Terminal needs a script to run.");
        auto command = terminalCommand(*request.target, env);
        if (!command)
            return command.error();
        // The first element is the program and the rest its arguments: {"/usr/bin/xterm", "-e",
        // "/tmp/a.command"} runs xterm with "-e" and the script.
        std::vector<std::string> args(command->begin() + 1, command->end());
        return started(spawnDetached(command->front(), args, env));
    }

    // A web page or another URL goes to the desktop's handler of its scheme.
    if (!request.application && request.target && isURL(*request.target)) {
        std::string handler = lookUp("xdg-open", env);
        if (handler.empty())
            return Error("No program to open links was found (xdg-open is missing).", "noHandler");
        return started(spawnDetached(handler, {*request.target}, env));
    }

    std::string bundle;
    std::vector<std::string> args;
    if (request.application) {
        bundle = *request.application;
        if (!isBundle(bundle))
            return Error("Unable to find application named " + bundle + ".");
        if (request.target)
            args.push_back(*request.target);
    } else if (isBundle(*request.target)) {
        bundle = *request.target;
    }

    // No bundle was named or recognised, so the target is a document or folder. It is checked here
    // because the detached handler could not report a missing file back to the caller.
    if (bundle.empty()) {
        std::error_code ec;
        if (!fs::exists(*request.target, ec))
            return Error("The file " + *request.target + " does not exist.", "missing");
        std::string handler = lookUp("xdg-open", env);
        if (handler.empty())
            return Error("No program to open files was found (xdg-open is missing).", "noHandler");
        return started(spawnDetached(handler, {*request.target}, env));
    }

    auto executable = bundleExecutable(bundle);
    if (!executable)
        return executable.error();
    if (!request.newInstance && isExecutableRunning(*executable))
        return success();
    // The target stays ahead of the extra arguments: target "a.txt" with arguments {"-v"} gives
    // "a.txt -v".
    args.insert(args.end(), request.arguments.begin(), request.arguments.end());
    // A request's variable replaces an inherited one of the same name.
    for (const auto& [name, value] : request.environment)
        env[name] = value;
    return started(spawnDetached(*executable, args, env));
}

} // namespace ambervale::platform
