#pragma once
// Code-tab records written as Claude desktop keeps them, for tests of the cleanup and move windows.

#include "support/TempHome.h"

#include "core/common/Json.h"
#include "core/profiles/ClaudeProfile.h"
#include "core/sessions/SessionMover.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace ambervale::testing {

// A record "Session <id>" of `p` in /work/app, last active at `lastActivityMs`, in its Claude desktop
// data folder; its history in p's projects unless the session is to be broken. Returns it as listed.
inline sessions::AppSession codeTabRecord(const profiles::ClaudeProfile& p, const std::string& id, bool withHistory,
                                          long long lastActivityMs) {
    namespace fs = std::filesystem;
    const fs::path path =
        fs::path(p.desktop->dataDir) / "claude-code-sessions" / "acct" / "org" / ("local_" + id + ".json");
    fs::create_directories(path.parent_path());
    spit(path, Json{{"sessionId", "local_" + id},
                    {"cliSessionId", id},
                    {"recordKind", "ccd"},
                    {"cwd", "/work/app"},
                    {"title", "Session " + id},
                    {"lastActivityAt", lastActivityMs}}
                   .dump());
    if (withHistory) {
        const fs::path history = fs::path(p.code->configDir) / "projects" / "-work-app" / (id + ".jsonl");
        fs::create_directories(history.parent_path());
        spit(history, "{\"type\":\"user\",\"cwd\":\"/work/app\"}\n");
    }
    for (const auto& s : sessions::SessionMover::appSessions(p))
        if (s.cliSessionId == id)
            return s;
    ADD_FAILURE() << "the record of " << id << " is not listed";
    return {};
}

} // namespace ambervale::testing
