// Transcripts written by the real Claude Code: every reply it writes, however many rows it takes,
// becomes one usage record with exactly the counts the Messages API reported.

#include "core/usage/UsageScanner.h"
#include "support/RealClaude.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <iostream>
#include <map>
#include <thread>

namespace ambervale::testing {
namespace {

// The two cache lifetimes add up to the total: 590 + 300 = 890. The numbers all differ, so a count
// that ends up in the wrong field shows.
const Json scriptedUsage = {
    {"input_tokens", 1234},
    {"output_tokens", 567},
    {"cache_creation_input_tokens", 890},
    {"cache_read_input_tokens", 4321},
    {"cache_creation", {{"ephemeral_5m_input_tokens", 590}, {"ephemeral_1h_input_tokens", 300}}}};

// The first reply has one text block and the second has two, so the second may take several
// transcript rows. The rows are first grouped here by message id, then the scanner reads the same
// files and must come to the same two replies.
TEST(RealClaudeUsage, EachReplyIsOneRecordWithTheCountsTheAPIReported) {
    TempHome home;
    const Json script = {
        {"usage", scriptedUsage},
        {"rules",
         Json::array({Json{{"match", "usage-one"}, {"steps", Json::array({Json::array({{{"text", "first reply"}}})})}},
                      Json{{"match", "usage-two"},
                           {"steps", Json::array({Json::array({{{"text", "second reply, part one"}},
                                                               {{"text", "second reply, part two"}}})})}}})}};
    FakeMessagesAPI api(home.path() / "api", script);
    ASSERT_TRUE(api.running());
    RealClaude session({.home = home.path(),
                        .configDir = home.path() / ".claude-work",
                        .workingDir = home.path() / "usage-project",
                        .name = "usage",
                        .baseURL = api.baseURL()});
    ASSERT_TRUE(session.waitUntilReady()) << session.diagnostics();

    // Reads the transcript anew on each call, so waitUntil can poll it while the session is still
    // writing.
    auto assistantRowsWith = [&](const std::string& text) {
        int n = 0;
        for (const auto& line : session.transcript())
            if (line.value("type", "") == "assistant" && line.dump().find(text) != std::string::npos)
                ++n;
        return n;
    };
    ASSERT_TRUE(session.type("usage-one please")) << session.diagnostics();
    ASSERT_TRUE(waitUntil([&] { return assistantRowsWith("first reply") > 0; }, 60s)) << session.diagnostics();
    ASSERT_TRUE(session.type("usage-two please")) << session.diagnostics();
    // Looks for the second block, since a row with "part one" may be written while the reply is
    // still going on.
    ASSERT_TRUE(waitUntil([&] { return assistantRowsWith("part two") > 0; }, 60s)) << session.diagnostics();
    // The rows of a reply are written as its blocks finish; give the last one time to land.
    std::this_thread::sleep_for(2s);

    // What Claude Code wrote: the rows of each reply, by message id.
    std::map<std::string, std::vector<Json>> rows;
    std::string sessionID, model;
    for (const auto& line : session.transcript()) {
        if (line.value("type", "") != "assistant" || !line.contains("message"))
            continue;
        const Json& message = line["message"];
        // Rows of one reply share the message id and so land in one list. sessionID and model keep
        // the last row's values, which will do for one session with one model.
        rows[message.value("id", "")].push_back(line);
        sessionID = line.value("sessionId", "");
        model = message.value("model", "");
    }
    ASSERT_EQ(rows.size(), 2u) << session.diagnostics();
    for (const auto& [id, list] : rows) {
        std::cout << "reply " << id << ": " << list.size() << " row(s)";
        for (const auto& row : list)
            std::cout << " [requestId " << row.value("requestId", "none") << ", usage "
                      << row["message"].value("usage", Json()).dump() << "]";
        std::cout << "\n";
        // The prefix shows that the row's request was answered by the fake API; a row without a
        // requestId fails here too.
        for (const auto& row : list)
            EXPECT_TRUE(row.value("requestId", "").starts_with("req_fake")) << row.dump();
    }

    usage::UsageScanner scanner(std::nullopt);
    const auto result = scanner.scan({session.configDir().string()});
    // One config folder was given, so one entry comes back.
    ASSERT_EQ(result.size(), 1u);
    const auto records = result.begin()->second.flattened();
    // If the second reply took two rows, there would be three rows but still two records; counting
    // rows would report its 1234 input tokens twice.
    ASSERT_EQ(records.size(), 2u) << "one record per reply";
    for (const auto& r : records) {
        EXPECT_EQ(r.input, 1234);
        EXPECT_EQ(r.output, 567);
        // The cache writes are checked by lifetime, 590 and 300, and not as the total of 890.
        EXPECT_EQ(r.cacheWrite5m, 590);
        EXPECT_EQ(r.cacheWrite1h, 300);
        EXPECT_EQ(r.cacheRead, 4321);
        EXPECT_FALSE(r.fast);
        // The project is the last part of the working folder's path.
        EXPECT_EQ(r.project, "usage-project");
        EXPECT_EQ(r.session, sessionID);
        EXPECT_EQ(r.model, model);
    }
}

} // namespace
} // namespace ambervale::testing
