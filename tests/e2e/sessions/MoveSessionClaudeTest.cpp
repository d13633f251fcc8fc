// A conversation the real Claude Code had in one account goes on in another after the move: the
// resumed session sends the first turn to the Messages API again. The original goes to the
// freedesktop Trash and can be put back.

#include "core/profiles/ClaudeProfile.h"
#include "core/sessions/SessionMover.h"
#include "platform/linux/FreedesktopTrash.h"
#include "support/RealClaude.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

namespace ambervale::testing {
namespace {

namespace SM = sessions::SessionMover;
namespace fs = std::filesystem;

// The start of each turn, "move-first" or "move-second", is what the script's rules match on; the
// full text is what requestHolds looks for.
const std::string firstTurn = "move-first: remember the word heliotrope";
const std::string secondTurn = "move-second: which word was it";

// Whether any request to the fake API carried `needle` in a user message, after `skip` requests.
bool requestHolds(const FakeMessagesAPI& api, const std::string& needle, std::size_t skip = 0) {
    // Starts at index skip: with 5 requests made before, skip = 5 looks at the sixth and later
    // ones, and finds nothing if there are none.
    const auto requests = api.requests();
    for (std::size_t i = skip; i < requests.size(); ++i) {
        const Json& body = requests[i]["body"];
        if (!body.is_object() || !body.contains("messages"))
            continue;
        for (const auto& message : body["messages"]) {
            // Searches the message's JSON text, so it makes no difference whether the content is a
            // string or a list of blocks. The needle must read the same once escaped, so it should
            // hold no quotes or backslashes.
            if (message.value("role", "") == "user" && message.dump().find(needle) != std::string::npos)
                return true;
        }
    }
    return false;
}

// "alpha" gives the folders Claude-alpha and .claude-alpha in the temporary home. Both desktop and
// code are set, which is why the test can use -> on them unchecked. No folder is created here.
profiles::ClaudeProfile account(const TempHome& home, const std::string& name) {
    profiles::ClaudeProfile p;
    p.name = name;
    p.desktop = profiles::ClaudeProfile::Desktop{.dataDir = (home.path() / ("Claude-" + name)).string()};
    p.code = profiles::ClaudeProfile::Code{.configDir = (home.path() / (".claude-" + name)).string()};
    return p;
}

// Puts the record two folders below claude-code-sessions and creates the folders on the way. The
// profile must have its desktop part. The path returned is what the test hands to move and trash
// to name the record.
fs::path writeRecord(const profiles::ClaudeProfile& p, const std::string& name, const Json& record) {
    const fs::path path = fs::path(p.desktop->dataDir) / "claude-code-sessions" / "acct" / "org" / name;
    fs::create_directories(path.parent_path());
    spit(path, record.dump());
    return path;
}

// Follows one session id through the whole trip: talk in alpha, move to bravo, trash the original,
// resume in bravo, put the original back. Later steps need the files earlier ones left, so the
// conditions they rest on are ASSERTs.
TEST(MoveSessionClaude, AMovedSessionGoesOnInTheOtherAccount) {
    TempHome home;
    const Json script = {
        {"rules",
         Json::array({Json{{"match", "move-first"}, {"steps", Json::array({Json::array({{{"text", "Noted."}}})})}},
                      Json{{"match", "move-second"},
                           {"steps", Json::array({Json::array({{{"text", "It was heliotrope."}}})})}}})}};
    FakeMessagesAPI api(home.path() / "api", script);
    ASSERT_TRUE(api.running());
    const auto alpha = account(home, "alpha");
    const auto bravo = account(home, "bravo");
    const fs::path project = home.path() / "move-project";

    // The conversation in account A.
    std::string id;
    {
        // The inner block ends this session before its files are moved; just the id is carried out
        // of it.
        RealClaude session({.home = home.path(),
                            .configDir = alpha.code->configDir,
                            .workingDir = project,
                            .name = "mover",
                            .baseURL = api.baseURL()});
        ASSERT_TRUE(session.waitUntilReady()) << session.diagnostics();
        ASSERT_TRUE(session.type(firstTurn)) << session.diagnostics();
        // Waits for the reply in the transcript and not on the screen, because the transcript is
        // what gets moved.
        ASSERT_TRUE(waitUntil(
            [&] {
                for (const auto& line : session.transcript())
                    if (line.value("type", "") == "assistant" && line.dump().find("Noted.") != std::string::npos)
                        return true;
                return false;
            },
            60s))
            << session.diagnostics();
        id = session.entry().value("sessionId", "");
    }
    ASSERT_TRUE(SM::isValidSessionId(id)) << id;
    // Kept until the end, where the file has to be back at exactly this path.
    const auto history = SM::historyFile(id, alpha.code->configDir);
    ASSERT_TRUE(history);

    // Claude desktop's record of it in A, and one older record in B, so B has a Code tab.
    const fs::path record = writeRecord(alpha, "local_alpha.json",
                                        {{"recordKind", "ccd"},
                                         {"sessionId", "local_alpha"},
                                         {"cliSessionId", id},
                                         {"cwd", project.string()},
                                         {"title", "Heliotrope"},
                                         {"lastActivityAt", 1'766'000'000'000},
                                         {"spawnSeed", 7}});
    writeRecord(bravo, "local_old.json",
                {{"recordKind", "ccd"}, {"sessionId", "local_old"}, {"cliSessionId", "old"}, {"cwd", "/"}});
    ASSERT_EQ(SM::appSessions(alpha).size(), 1u);

    // Moving leaves the original record and history where they are; taking them away is the
    // separate trash step below. The record is passed as a path, the history is found through the
    // id.
    auto moved = SM::move(id, record.string(), alpha, bravo, std::nullopt, true, std::chrono::system_clock::now());
    ASSERT_TRUE(moved.ok()) << moved.error().message;
    ASSERT_TRUE(moved->appRecordPath);
    const auto listed = SM::appSessions(bravo);
    // The old record plus the moved one, with the moved one first. Its title is the old one,
    // "Heliotrope", with the account it came from added and "alpha" written with a capital.
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[0].cliSessionId, id);
    EXPECT_EQ(listed[0].title, "Heliotrope (from Alpha)");

    // The original to the real Trash.
    platform::FreedesktopTrash trash;
    ASSERT_TRUE(SM::trash(record.string(), id, alpha.code->configDir, trash).ok());
    EXPECT_FALSE(fs::exists(record));
    EXPECT_FALSE(fs::exists(*history));
    // The Trash is the one inside the temporary home, so the test leaves the user's own alone.
    // Both files are expected there under their own names.
    const fs::path trashFiles = platform::FreedesktopTrash::homeTrashFolder(home.paths()) / "files";
    ASSERT_TRUE(fs::exists(trashFiles / (id + ".jsonl")));
    ASSERT_TRUE(fs::exists(trashFiles / "local_alpha.json"));
    EXPECT_TRUE(fs::exists(platform::FreedesktopTrash::infoFileFor(trashFiles / (id + ".jsonl"))));
    EXPECT_EQ(SM::historyFile(id, alpha.code->configDir), std::nullopt);

    // Account B's real Claude Code resumes it and sends the first turn again.
    const std::size_t before = api.requests().size();
    {
        // Same id and same working folder as before; what changes is the config folder, so the
        // history has to come from the moved copy.
        RealClaude resumed({.home = home.path(),
                            .configDir = bravo.code->configDir,
                            .workingDir = project,
                            .name = "mover-b",
                            .baseURL = api.baseURL(),
                            .resume = id});
        ASSERT_TRUE(resumed.waitUntilReady()) << resumed.diagnostics();
        ASSERT_TRUE(resumed.type(secondTurn)) << resumed.diagnostics();
        // Waiting for the second turn is enough: a request to the Messages API carries the earlier
        // turns too, so the first one can be checked right after without a wait of its own.
        ASSERT_TRUE(waitUntil([&] { return requestHolds(api, secondTurn, before); }, 60s)) << resumed.diagnostics();
        EXPECT_TRUE(requestHolds(api, firstTurn, before)) << "the resumed conversation holds the first turn";
        ASSERT_TRUE(waitUntil([&] { return resumed.screen().find("It was heliotrope.") != std::string::npos; }, 60s))
            << resumed.diagnostics();
    }

    // The originals can be put back from the Trash: its info files name where they were.
    for (const auto& [name, original] :
         {std::pair{id + ".jsonl", *history}, std::pair{std::string("local_alpha.json"), record.string()}}) {
        SCOPED_TRACE(name);
        // Read before putBack, while the file is still in the Trash. The path in it must be the
        // full original one, as that is where the file has to return.
        const auto info = platform::TrashInfo::parse(slurp(platform::FreedesktopTrash::infoFileFor(trashFiles / name)));
        ASSERT_TRUE(info);
        EXPECT_EQ(info->path, original);
        ASSERT_TRUE(trash.putBack({.originalPath = original, .trashedPath = trashFiles / name}).ok());
    }
    // Both halves are back: the history is found by its id at the old path, and alpha lists its
    // one record again as it did before the move.
    EXPECT_EQ(SM::historyFile(id, alpha.code->configDir), *history);
    EXPECT_EQ(SM::appSessions(alpha).size(), 1u);
}

} // namespace
} // namespace ambervale::testing
