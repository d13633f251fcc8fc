#pragma once
// Two accounts in a temporary home with Claude desktop record folders and Claude Code histories,
// for the session tests.

#include "core/common/FileIO.h"
#include "core/common/Json.h"
#include "core/profiles/ClaudeProfile.h"
#include "core/sessions/SessionFiles.h"
#include "support/TempHome.h"

#include <algorithm>
#include <filesystem>
#include <gtest/gtest.h>
#include <optional>
#include <set>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace ambervale::sessions::testing {

namespace fs = std::filesystem;

// Every file and folder below `root` with its kind and contents, to show that a failed operation
// left things exactly as they were.
inline std::vector<std::string> tree(const fs::path& root) {
    std::vector<std::string> out;
    std::error_code ec;
    if (!fs::exists(root, ec))
        return out;
    for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
        const auto rel = fs::relative(it->path(), root).string();
        if (it->is_symlink())
            out.push_back(rel + " -> " + fs::read_symlink(it->path()).string());
        else if (it->is_directory())
            out.push_back(rel + "/");
        else
            out.push_back(rel + " = " + ambervale::testing::slurp(it->path()));
    }
    std::sort(out.begin(), out.end());
    return out;
}

inline unsigned modeOf(const fs::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// Writes a file, making its folders.
inline void put(const fs::path& path, std::string_view contents) {
    fs::create_directories(path.parent_path());
    ambervale::testing::spit(path, contents);
}

struct SessionWorld {
    ambervale::testing::TempHome home;

    // An account with both sides: "~/.claude-<name>" and "~/.config/Claude-<Name>"; "default" is
    // the default account.
    profiles::ClaudeProfile account(const std::string& name, bool desktop = true, bool code = true) const {
        profiles::ClaudeProfile p;
        p.name = name;
        p.isDefault = name == "default";
        const std::string suffix = p.isDefault ? "" : "-" + name;
        if (desktop)
            p.desktop = profiles::ClaudeProfile::Desktop{.dataDir = (home.path() / ("Claude" + suffix)).string()};
        if (code)
            p.code = profiles::ClaudeProfile::Code{.configDir = (home.path() / (".claude" + suffix)).string()};
        return p;
    }

    static fs::path sessionsRoot(const profiles::ClaudeProfile& p) {
        return fs::path(p.desktop->dataDir) / "claude-code-sessions";
    }

    // A record file "<root>/<first>/<second>/<name>" holding `record`.
    static fs::path record(const profiles::ClaudeProfile& p, const OrderedJson& record,
                           const std::string& name = "local_one.json", const std::string& first = "acct",
                           const std::string& second = "org") {
        const fs::path path = sessionsRoot(p) / first / second / name;
        fs::create_directories(path.parent_path());
        ambervale::testing::spit(path, dumpCompact(record));
        return path;
    }

    // A Code-tab record of the kind Claude desktop writes for a session.
    static OrderedJson codeTab(const std::string& cliSessionId, const std::string& cwd = "/work/app") {
        return OrderedJson{{"sessionId", "local_" + cliSessionId},
                           {"cliSessionId", cliSessionId},
                           {"recordKind", "ccd"},
                           {"cwd", cwd},
                           {"title", "Fix the build"},
                           {"lastActivityAt", 1'700'000'000'000},
                           {"isStarred", false},
                           {"spawnSeed", 42},
                           {"customKey", {{"kept", true}}}};
    }

    // A history "projects/<project>/<id>.jsonl" whose first line names `cwd`.
    static fs::path history(const profiles::ClaudeProfile& p, const std::string& id,
                            const std::string& project = "-work-app", const std::string& cwd = "/work/app") {
        const fs::path path = fs::path(p.code->configDir) / "projects" / project / (id + ".jsonl");
        fs::create_directories(path.parent_path());
        ambervale::testing::spit(path, "{\"type\":\"summary\"}\n{\"type\":\"user\",\"cwd\":\"" + cwd +
                                           "\",\"message\":{\"role\":\"user\",\"content\":\"hello\"}}\n");
        return path;
    }
};

// The real file system, with one chosen operation failing.
class FailingFiles : public SessionFiles {
public:
    std::set<std::string> failing; // "makeFolders", "copyFile", "copyFolder", "writeFile", "renameNoReplace", ...

    Result<void> makeFolders(const fs::path& p) override {
        return fail("makeFolders", p) ? broken(p) : SessionFiles::makeFolders(p);
    }
    Result<void> copyFile(const fs::path& a, const fs::path& b) override {
        return fail("copyFile", b) ? broken(b) : SessionFiles::copyFile(a, b);
    }
    Result<void> copyFolder(const fs::path& a, const fs::path& b) override {
        return fail("copyFolder", b) ? broken(b) : SessionFiles::copyFolder(a, b);
    }
    Result<void> writeFile(const fs::path& p, std::string_view data, mode_t mode) override {
        if (fail("writeFile", p)) {
            // A write that fails half-way leaves a torn file behind, as a full disk does.
            (void)SessionFiles::writeFile(p, data.substr(0, data.size() / 2), mode);
            return broken(p);
        }
        return SessionFiles::writeFile(p, data, mode);
    }
    Result<void> renameNoReplace(const fs::path& a, const fs::path& b) override {
        return fail("renameNoReplace", b) ? broken(b) : SessionFiles::renameNoReplace(a, b);
    }
    Result<void> replace(const fs::path& a, const fs::path& b) override {
        return fail("replace", b) ? broken(b) : SessionFiles::replace(a, b);
    }

    // Fails only for targets whose name contains this (empty: every call of the operation).
    std::string onlyFor;

private:
    bool fail(const std::string& op, const fs::path& target) const {
        return failing.contains(op) &&
               (onlyFor.empty() || target.filename().string().find(onlyFor) != std::string::npos);
    }
    static Result<void> broken(const fs::path& p) {
        return Error("Couldn't write " + p.string() + ": No space left on device");
    }
};

} // namespace ambervale::sessions::testing
