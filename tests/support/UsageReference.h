#pragma once
// ccusage as the reference for our usage totals: runs its native program (not its Node wrapper) on a
// set of Claude Code folders, offline, and reads its daily report into token totals per day and
// model; makes the same table from our records. Header-only: the usage benchmark uses it too.

#include "core/common/Json.h"
#include "core/usage/LocalCalendar.h"
#include "core/usage/UsageRecord.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <tuple>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace ambervale::testing {

struct DayModelTokens {
    std::int64_t input = 0, output = 0, cacheWrite = 0, cacheRead = 0;
    bool operator==(const DayModelTokens&) const = default;
};
// (day "yyyy-MM-dd", model) -> tokens
using DayModelTable = std::map<std::pair<std::string, std::string>, DayModelTokens>;

struct ReferenceRun {
    int status = -1;
    std::string output;  // standard output
    double seconds = 0;  // wall time
    long peakRSSKiB = 0; // from wait4
    DayModelTable table;
    bool parsed = false;
};

inline std::string joinFolders(const std::vector<std::filesystem::path>& folders) {
    std::string out;
    for (const auto& f : folders)
        out += (out.empty() ? "" : ",") + f.string();
    return out;
}

// Runs `ccusage claude daily --json --offline [extra]` with CLAUDE_CONFIG_DIR naming `accounts`,
// TZ=UTC and HOME set to `home` (so it reads nothing of the real user's).
inline ReferenceRun runCcusage(const std::string& binary, const std::vector<std::filesystem::path>& accounts,
                               const std::filesystem::path& home, const std::vector<std::string>& extra = {}) {
    ReferenceRun run;
    const std::filesystem::path out = home / "ccusage-output.json";
    std::vector<std::string> args = {binary, "claude", "daily", "--json", "--offline"};
    args.insert(args.end(), extra.begin(), extra.end());
    std::vector<std::string> env = {"HOME=" + home.string(), "TZ=UTC",     "CLAUDE_CONFIG_DIR=" + joinFolders(accounts),
                                    "PATH=/usr/bin:/bin",    "NO_COLOR=1", "LANG=C.UTF-8"};
    std::vector<char*> argv, envp;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    pid_t pid = -1;
    const auto start = std::chrono::steady_clock::now();
    const int spawned = posix_spawn(&pid, binary.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        return run;
    int status = 0;
    struct rusage usage {};
    while (wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
    }
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    run.peakRSSKiB = usage.ru_maxrss;
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    if (FILE* f = std::fopen(out.c_str(), "rb")) {
        char buffer[65536];
        std::size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0)
            run.output.append(buffer, n);
        std::fclose(f);
    }
    std::filesystem::remove(out);
    const auto json = parseJson(run.output);
    if (!json.ok() || !json.value().is_object())
        return run;
    run.parsed = true;
    for (const Json& day : json.value().value("daily", Json::array())) {
        const std::string date = day.value("date", "");
        for (const Json& m : day.value("modelBreakdowns", Json::array())) {
            DayModelTokens& t = run.table[{date, m.value("modelName", "")}];
            t.input += m.value("inputTokens", std::int64_t(0));
            t.output += m.value("outputTokens", std::int64_t(0));
            t.cacheWrite += m.value("cacheCreationTokens", std::int64_t(0));
            t.cacheRead += m.value("cacheReadTokens", std::int64_t(0));
        }
    }
    return run;
}

// Our records in the same table, days in the process's zone (set TZ=UTC to compare).
template <typename Records> void addToTable(DayModelTable& table, const Records& records) {
    const usage::LocalCalendar calendar;
    for (const usage::UsageRecord& r : records) {
        DayModelTokens& t = table[{usage::LocalCalendar::dayText(calendar.date(r.time)), r.model}];
        t.input += r.input;
        t.output += r.output;
        t.cacheWrite += r.cacheWrite5m + r.cacheWrite1h;
        t.cacheRead += r.cacheRead;
    }
}

inline std::string describe(const DayModelTable& table) {
    std::string out;
    for (const auto& [key, t] : table)
        out += key.first + " " + key.second + ": " + std::to_string(t.input) + "/" + std::to_string(t.output) + "/" +
               std::to_string(t.cacheWrite) + "/" + std::to_string(t.cacheRead) + "\n";
    return out;
}

} // namespace ambervale::testing
