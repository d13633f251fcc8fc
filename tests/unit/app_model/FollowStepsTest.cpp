// The off-thread parts of a follow pass on their own: the look at both accounts' files that lets a
// pass plan, over files written as Claude Code leaves them, and each kind of step carried out
// through a changer that records what it was asked and answers as told.

#include "app/services/plugins/FollowSteps.h"

#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace ambervale::app {
namespace {

namespace fs = std::filesystem;
using plugins::InstalledPlugin;
using plugins::PluginChanger;
using Kind = plugins::PluginFollow::Step::Kind;
using Outcome = PluginChanger::Outcome;

// Each row compares two sources: the files on disk, written by its function, and the two flags,
// which say what the board had read of the leader earlier. A pass may plan only when the two agree
// and there is something to follow.
TEST(FollowFilesTest, WhetherAPassMayPlan) {
    testing::TempHome home;
    const fs::path leader = home.path() / ".claude-studio";
    const fs::path follower = home.path() / ".claude-office";
    // One plugin at user scope is enough to count as a list; the rows write the same text for the
    // leader or the follower.
    const std::string listsNotes = R"({"plugins": {"notes@lab": [{"scope": "user", "version": "1.0.0"}]}})";
    // The rows start from bare account folders, so the plugins folder has to be made before the
    // file can be written into it.
    auto installed = [](const fs::path& folder, const std::string& text) {
        fs::create_directories(folder / "plugins");
        testing::spit(folder / "plugins/installed_plugins.json", text);
    };
    struct Case {
        const char* name;
        std::function<void()> files; // run on two empty folders
        bool leaderListed;
        // This is narrower than leaderListed: a leader whose plugins all come from its web account
        // is listed but has none of its own on disk, so its file may lack a plugins entry and the
        // pass is still ready.
        bool leaderListsLocal;
        FollowFiles expected;
    };
    // The same leader file can give different answers. With listsNotes and both flags true the
    // result is ready; with both false the file holds more than the board saw, so it is
    // leaderUnreadable. An empty plugins object with both flags false is ready if the follower has
    // a file with plugins, since there may be something to remove, and nothingToFollow if it has
    // none.
    const std::vector<Case> cases{
        {"the leader's plugins as the board read them", [&] { installed(leader, listsNotes); }, true, true,
         FollowFiles::ready},
        {"a leader without plugins, a follower with its file",
         [&] {
             installed(leader, R"({"plugins": {}})");
             installed(follower, listsNotes);
         },
         false, false, FollowFiles::ready},
        {"a leader listing only its web account's plugins", [&] { installed(leader, R"({"version": 2})"); }, true,
         false, FollowFiles::ready},
        {"nothing listed on either side", [&] { installed(leader, R"({"plugins": {}})"); }, false, false,
         FollowFiles::nothingToFollow},
        {"the leader's folder is gone", [&] { fs::remove_all(leader); }, true, true, FollowFiles::leaderUnreadable},
        {"the leader's file is gone", [] {}, true, true, FollowFiles::leaderUnreadable},
        {"the leader's file is not JSON", [&] { installed(leader, R"({"plugins": {"notes@lab": [{)"); }, true, true,
         FollowFiles::leaderUnreadable},
        {"the leader's file is not an object", [&] { installed(leader, "[]"); }, true, true,
         FollowFiles::leaderUnreadable},
        {"the leader's file lists plugins the board did not read", [&] { installed(leader, listsNotes); }, false, false,
         FollowFiles::leaderUnreadable},
        {"an unreadable leader wins over nothing to follow", [&] { installed(leader, "not json"); }, false, false,
         FollowFiles::leaderUnreadable},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Both folders are emptied so that no file from an earlier row is left. They are made
        // again before the row's function runs, because one row deletes the leader's folder
        // itself.
        fs::remove_all(leader);
        fs::remove_all(follower);
        fs::create_directories(leader);
        fs::create_directories(follower);
        c.files();
        // The follower comes first and the leader second. Both are plain strings, so swapping them
        // would still compile.
        EXPECT_EQ(checkFollowFiles(follower.string(), leader.string(), c.leaderListed, c.leaderListsLocal), c.expected);
    }
}

// Records every call as "<command> <id> <flags>" and answers each command as told.
struct RecordingChanger {
    // The command methods are const, so the list has to be mutable for them to add to it.
    mutable std::vector<std::string> calls;
    // The key is the first word of the recorded call, so turning on and turning off can fail
    // separately as "enable" and "disable".
    std::map<std::string, Error> failing; // command → its failure
    Outcome copied = Outcome::done;
    Outcome updated = Outcome::done;

    // The account becomes part of the recorded text, "/o" or "/o default", so comparing calls also
    // checks which account a command was aimed at.
    static std::string where(const PluginChanger::Code& code, bool isDefault) {
        return code.configDir + (isDefault ? " default" : "");
    }
    // Callers record the call before they ask for the answer, so a command that fails still shows
    // up in calls.
    template <typename T> Result<T> answer(const std::string& command, T value) const {
        if (auto it = failing.find(command); it != failing.end())
            return it->second;
        return value;
    }
    Result<void> answer(const std::string& command) const {
        if (auto it = failing.find(command); it != failing.end())
            return it->second;
        return success();
    }
    // No base class ties this type to PluginChanger, so the names and parameters of these four
    // methods must be kept in step with what makeFollowChange calls.
    Result<PluginChanger::Receipt> copy(const InstalledPlugin& plugin, const PluginChanger::Code& to, bool isDefault,
                                        bool approvedCode) const {
        calls.push_back("copy " + plugin.id + (approvedCode ? " approved " : " ") + where(to, isDefault));
        return answer("copy", PluginChanger::Receipt{.pluginID = plugin.id, .outcome = copied});
    }
    Result<Outcome> update(const std::string& id, const PluginChanger::Code& in, bool isDefault,
                           bool approvedCode) const {
        calls.push_back("update " + id + (approvedCode ? " approved " : " ") + where(in, isDefault));
        return answer("update", updated);
    }
    Result<void> setEnabled(const std::string& id, bool on, const PluginChanger::Code& in, bool isDefault) const {
        // The one word serves both as the start of the recorded call and as the key looked up in
        // failing.
        const std::string command = on ? "enable" : "disable";
        calls.push_back(command + " " + id + " " + where(in, isDefault));
        return answer(command);
    }
    Result<void> remove(const std::string& id, const PluginChanger::Code& from, bool isDefault) const {
        calls.push_back("remove " + id + " " + where(from, isDefault));
        return answer("remove");
    }
};

// The enabled flag is the part that changes the outcome: a copy of a plugin that is off in the
// leader needs a second command to turn it off in the follower.
InstalledPlugin leaderCopy(bool enabled) {
    InstalledPlugin p;
    p.id = "notes@lab";
    p.name = "notes";
    p.marketplace = "lab";
    p.version = "1.1.0";
    p.enabled = enabled;
    return p;
}

TEST(FollowChangeTest, EachKindOfStep) {
    struct Case {
        const char* name;
        Kind kind;
        std::optional<InstalledPlugin> leader;
        // It prepares the changer before the step runs; left empty, each command succeeds with
        // done.
        std::function<void(RecordingChanger&)> answers;
        std::vector<std::string> calls;
        std::optional<Outcome> outcome; // none: the step fails
        // The last two fields have defaults so that rows can stop at the outcome; only the row for
        // the default account sets them.
        bool approvedCode = false;
        bool isDefault = false;
    };
    // The copy rows with the leader's plugin off show when the second command is sent. If the copy
    // answers done, "disable" follows; if it answers turnedOff, the plugin is already off and
    // nothing follows; if it fails, the step ends there. The update and removal rows without a
    // leader copy show that those kinds do not need one.
    const std::vector<Case> cases{
        {"a copy of a plugin that is on", Kind::copy, leaderCopy(true), {}, {"copy notes@lab /o"}, Outcome::done},
        {"a copy of a plugin allowed to run code, into the default account",
         Kind::copy,
         leaderCopy(true),
         {},
         {"copy notes@lab approved /o default"},
         Outcome::done,
         true,
         true},
        {"a copy of a plugin that is off in the leader goes off here too",
         Kind::copy,
         leaderCopy(false),
         {},
         {"copy notes@lab /o", "disable notes@lab /o"},
         Outcome::done},
        {"a copy turned off for its code is not turned off again",
         Kind::copy,
         leaderCopy(false),
         [](RecordingChanger& c) { c.copied = Outcome::turnedOff; },
         {"copy notes@lab /o"},
         Outcome::turnedOff},
        {"a copy that fails stops there",
         Kind::copy,
         leaderCopy(false),
         [](RecordingChanger& c) { c.failing.emplace("copy", Error("no copy")); },
         {"copy notes@lab /o"},
         std::nullopt},
        {"a copy whose turning off fails fails",
         Kind::copy,
         leaderCopy(false),
         [](RecordingChanger& c) { c.failing.emplace("disable", Error("no disable")); },
         {"copy notes@lab /o", "disable notes@lab /o"},
         std::nullopt},
        {"an update", Kind::update, leaderCopy(true), {}, {"update notes@lab /o"}, Outcome::done},
        {"an update of a plugin the leader no longer lists",
         Kind::update,
         std::nullopt,
         {},
         {"update notes@lab /o"},
         Outcome::done},
        {"an update turned off for its code",
         Kind::update,
         leaderCopy(true),
         [](RecordingChanger& c) { c.updated = Outcome::turnedOff; },
         {"update notes@lab /o"},
         Outcome::turnedOff},
        {"an update that fails",
         Kind::update,
         leaderCopy(true),
         [](RecordingChanger& c) { c.failing.emplace("update", Error("no update")); },
         {"update notes@lab /o"},
         std::nullopt},
        {"a removal", Kind::remove, std::nullopt, {}, {"remove notes@lab /o"}, Outcome::done},
        {"a removal that fails",
         Kind::remove,
         std::nullopt,
         [](RecordingChanger& c) { c.failing.emplace("remove", Error("no remove")); },
         {"remove notes@lab /o"},
         std::nullopt},
        {"turning on", Kind::enable, leaderCopy(true), {}, {"enable notes@lab /o"}, Outcome::done},
        {"turning off", Kind::disable, leaderCopy(false), {}, {"disable notes@lab /o"}, Outcome::done},
        {"turning off that fails",
         Kind::disable,
         leaderCopy(false),
         [](RecordingChanger& c) { c.failing.emplace("disable", Error("no disable")); },
         {"disable notes@lab /o"},
         std::nullopt},
        {"a question runs nothing", Kind::ask, leaderCopy(true), {}, {}, Outcome::done},
        {"a skip runs nothing", Kind::skip, leaderCopy(true), {}, {}, Outcome::done},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingChanger changer;
        // Rows that give {} hold an empty std::function, and calling one throws
        // std::bad_function_call.
        if (c.answers)
            c.answers(changer);
        // The folder "/o" need not exist, because the changer only records its name. The step's id
        // is the same as the one in leaderCopy, so the recorded calls read alike whichever of the
        // two is used.
        const FollowChange change{.step = {c.kind, "notes@lab"},
                                  .leaderCopy = c.leader,
                                  .approvedCode = c.approvedCode,
                                  .code = {.configDir = "/o"},
                                  .isDefault = c.isDefault};
        auto result = makeFollowChange(changer, change);
        // The whole list is compared, so an extra command, a missing one or a changed order fails
        // the row. For a question or a skip it must be empty.
        EXPECT_EQ(changer.calls, c.calls);
        if (c.outcome) {
            // It has to stop here on failure, since the next line reads the value out of the
            // result.
            ASSERT_TRUE(result.ok()) << result.error().message;
            EXPECT_EQ(*result, *c.outcome);
        } else {
            ASSERT_FALSE(result.ok());
            // Each failing row puts exactly one command in failing, so the first entry is the one
            // that failed. A new failing row must add an entry too, or begin() would point at
            // nothing.
            EXPECT_EQ(result.error().message, changer.failing.begin()->second.message)
                << "the command's own failure, unchanged";
        }
    }
}

} // namespace
} // namespace ambervale::app
