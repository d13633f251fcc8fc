#include "platform/linux/SessionLauncher.h"

#include "core/common/Process.h"
#include "core/common/Text.h"

#include <cstdlib>

namespace fs = std::filesystem;

namespace ambervale::platform {

namespace {

std::string onPath(const std::string& name) {
    const char* path = std::getenv("PATH");
    return path ? findInSearchPath(name, path) : std::string();
}

// A systemd user manager answers on "systemd/private" in the runtime folder.
bool userManagerRuns() {
    const fs::path runtime = paths().runtimeDir;
    std::error_code ec;
    return !runtime.empty() && fs::exists(runtime / "systemd" / "private", ec);
}

} // namespace

SessionLauncher::SessionLauncher()
    : SessionLauncher(userManagerRuns() ? fs::path(onPath("systemd-run")) : fs::path(), [] {
          std::string found = onPath("setsid");
          return fs::path(found.empty() ? "/usr/bin/setsid" : found);
      }()) {}

SessionLauncher::SessionLauncher(fs::path systemdRun, fs::path setsid)
    : systemdRun_(std::move(systemdRun)), setsid_(std::move(setsid)) {}

std::vector<std::string> SessionLauncher::command(const std::string& unit, const std::vector<std::string>& argv,
                                                  const Environment& variables) const {
    std::vector<std::string> out;
    if (usesSystemd()) {
        // The unit starts from the user manager's environment, so the variables travel as settings;
        // --collect drops the unit once it has ended, even after a failure.
        out = {systemdRun_.string(), "--user", "--collect", "--quiet", "--unit=" + unit};
        for (const auto& [name, value] : variables)
            out.push_back("--setenv=" + name + "=" + value);
        out.push_back("--");
    } else {
        // env sets the variables in the child only; setsid -f gives the program a session of its own,
        // and the program's streams go to /dev/null, so it holds no pipe of its starter open while
        // setsid's own complaints still reach the starter.
        out = {"/usr/bin/env"};
        for (const auto& [name, value] : variables)
            out.push_back(name + "=" + value);
        out.insert(out.end(),
                   {setsid_.string(), "-f", "/bin/sh", "-c", "exec \"$@\" </dev/null >/dev/null 2>&1", "sh"});
    }
    out.insert(out.end(), argv.begin(), argv.end());
    return out;
}

Result<void> SessionLauncher::start(const std::string& unit, const std::vector<std::string>& argv,
                                    const Environment& variables) {
    const std::vector<std::string> full = command(unit, argv, variables);
    const std::vector<std::string> arguments(full.begin() + 1, full.end());
    ProcessResult r = runProcess(full.front(), arguments, {.timeout = std::chrono::seconds(30)});
    if (r.status != 0)
        return Error(trimWhitespace(r.output.empty() ? full.front() + " failed" : r.output));
    return {};
}

std::string SessionLauncher::shellCommand(const std::string& unit, const std::vector<std::string>& argv,
                                          const Environment& variables) const {
    std::string line;
    for (const std::string& word : command(unit, argv, variables))
        line += (line.empty() ? "" : " ") + quotedForShell(word);
    return line;
}

} // namespace ambervale::platform
