// Our usage totals beside ccusage's, on the same transcripts: equal per day and model on a
// generated corpus, and different exactly where the two count differently on purpose.

#include "core/common/Process.h"
#include "core/usage/UsageScanner.h"
#include "support/TempHome.h"
#include "support/UsageReference.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

using namespace ambervale;
using namespace ambervale::testing;
using ambervale::usage::UsageScanner;

namespace {

// Runs both counters under one fixed time zone, since a total per day depends on where the day
// begins. ours() gives our side as the same table type that runCcusage returns, so the two can be
// compared directly.
class CcusageAgreementTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!isExecutableFile(AMBERVALE_CCUSAGE_BIN)) {
            // CI installs it through tools/setup.sh; a work tree without it skips.
            if (std::getenv("CI"))
                FAIL() << "ccusage is not installed at " << AMBERVALE_CCUSAGE_BIN << " (tools/setup.sh installs it)";
            GTEST_SKIP() << "ccusage is not installed (tools/setup.sh installs it)";
        }
        // Copied into a string because the pointer from getenv may no longer be valid once setenv
        // changes the variable.
        if (const char* tz = std::getenv("TZ"))
            savedTZ_ = tz;
        setenv("TZ", "UTC", 1);
        // Makes the C library take up the new zone in this process; changing the variable alone
        // need not do that.
        tzset();
    }
    void TearDown() override {
        if (savedTZ_)
            setenv("TZ", savedTZ_->c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

    // Uses a new scanner for each call and adds the records of all accounts into one table. A
    // reply that appears in two account folders is therefore added twice, as the first divergence
    // case expects.
    DayModelTable ours(const std::vector<std::filesystem::path>& accounts) const {
        UsageScanner scanner(std::nullopt);
        std::vector<std::string> folders;
        for (const auto& a : accounts)
            folders.push_back(a.string());
        DayModelTable table;
        for (const auto& [folder, records] : scanner.scan(folders))
            addToTable(table, records);
        return table;
    }

    // Sums the output tokens over all days and models, so that a divergence case comes down to one
    // number for each side.
    static std::int64_t outputs(const DayModelTable& table) {
        std::int64_t sum = 0;
        for (const auto& [key, t] : table)
            sum += t.output;
        return sum;
    }

    TempHome home;
    // Empty when TZ was not set, which TearDown must tell apart from a TZ set to an empty string.
    std::optional<std::string> savedTZ_;
};

// One transcript line for an assistant reply. The id and the request id decide whether rows count
// as the same reply; a request of nullopt leaves the key out. The newline at the end lets rows be
// joined with + into a file.
std::string row(const std::string& id, std::optional<std::string> request, const std::string& stamp, int output) {
    Json r = {{"type", "assistant"},
              {"timestamp", stamp},
              {"sessionId", "s"},
              {"cwd", "/home/u/p"},
              {"message",
               {{"id", id},
                {"model", "claude-sonnet-4-5-20250929"},
                {"usage", {{"input_tokens", 1}, {"output_tokens", output}}}}}};
    if (request)
        r["requestId"] = *request;
    return r.dump() + "\n";
}

void write(const std::filesystem::path& file, const std::string& text) {
    std::filesystem::create_directories(file.parent_path());
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // a scanner or ccusage reads the file.
    std::ofstream(file, std::ios::binary) << text;
}

} // namespace

TEST_F(CcusageAgreementTest, TokenTotalsPerDayAndModelAreEqualOnAGeneratedCorpus) {
    const auto corpus = home.path() / "corpus";
    // The seed is fixed, so the generator is asked for the same corpus on each run.
    const auto made =
        runProcess(AMBERVALE_USAGE_CORPUS, {"--out", corpus.string(), "--seed", "11", "--accounts", "3", "--files",
                                            "60", "--bytes", "6000000", "--big-file-bytes", "0"});
    ASSERT_EQ(made.status, 0) << made.output;
    const std::vector<std::filesystem::path> accounts = {corpus / "account-0", corpus / "account-1",
                                                         corpus / "account-2"};
    const DayModelTable mine = ours(accounts);
    // Guards against an empty comparison: two tables without rows would be equal and prove
    // nothing.
    ASSERT_GT(mine.size(), 10u);
    // Our table is computed once and compared with two runs of ccusage, one with its default
    // options and one restricted to a single thread.
    for (const auto& extra : {std::vector<std::string>{}, std::vector<std::string>{"--single-thread"}}) {
        const ReferenceRun theirs = runCcusage(AMBERVALE_CCUSAGE_BIN, accounts, home.path(), extra);
        ASSERT_EQ(theirs.status, 0) << theirs.output;
        ASSERT_TRUE(theirs.parsed) << theirs.output;
        EXPECT_EQ(mine, theirs.table) << "ours:\n" << describe(mine) << "ccusage:\n" << describe(theirs.table);
    }
}

// Each case holds one control reply that both count (output 1) and the difference under test.
TEST_F(CcusageAgreementTest, DocumentedDivergencesEachShowExactlyTheirDifference) {
    const std::string stamp = "2026-12-20T10:00:00.250Z";
    struct Case {
        const char* name;
        std::map<std::string, std::string> files; // path below the case folder -> contents
        int mtimeDaysAgo;                         // of the second file, when there is one
        std::int64_t oursOutput, theirsOutput;
    };
    // The control reply adds 1 and each counted copy of the other reply adds 100. In the first
    // case we count 1 + 100 + 100 = 201 and ccusage 1 + 100 = 101. The 1 shows that a side read
    // the files at all, so a skipped row cannot be confused with a run that found nothing.
    const Case cases[] = {
        {"a reply copied into a second transcript: counted once there, in each transcript here",
         {{"a/projects/p/one.jsonl", row("c", "rc", stamp, 1) + row("m", "r", stamp, 100)},
          {"b/projects/p/two.jsonl", row("m", "r", stamp, 100)}},
         0,
         201,
         101},
        {"rows of one message without a request id: merged here, not there",
         {{"a/projects/p/one.jsonl", row("c", "rc", stamp, 1) + row("m", std::nullopt, stamp, 100) +
                                         row("m", std::nullopt, "2026-12-20T10:00:01.250Z", 100)}},
         0,
         101,
         201},
        {"a timestamp without a fraction: skipped here, counted there",
         {{"a/projects/p/one.jsonl", row("c", "rc", stamp, 1) + row("m", "r", "2026-12-20T10:00:00Z", 100)}},
         0,
         1,
         101},
        {"a transcript last changed 41 days ago: outside our horizon, counted there",
         {{"a/projects/p/one.jsonl", row("c", "rc", stamp, 1)}, {"b/projects/p/old.jsonl", row("m", "r", stamp, 100)}},
         41,
         1,
         101},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto folder = home.path() / ("case" + std::to_string(++n));
        for (const auto& [path, text] : c.files)
            write(folder / path, text);
        if (c.mtimeDaysAgo > 0) {
            const auto when = std::filesystem::file_time_type::clock::now() - std::chrono::hours(24 * c.mtimeDaysAgo);
            // The map is sorted by path, so its last entry is the file under b/, the one meant to
            // be old. It has to be aged after writing, because a write sets the time anew.
            std::filesystem::last_write_time(folder / c.files.rbegin()->first, when);
        }
        const std::vector<std::filesystem::path> accounts = {folder / "a", folder / "b"};
        // Some cases have files only under a/, yet both account folders are passed to the two
        // counters, so the second one is created here even when it stays empty.
        std::filesystem::create_directories(folder / "b" / "projects");
        const ReferenceRun theirs = runCcusage(AMBERVALE_CCUSAGE_BIN, accounts, home.path());
        ASSERT_TRUE(theirs.parsed) << theirs.output;
        // Only output tokens are compared; the input count of 1 in each row plays no part.
        EXPECT_EQ(outputs(ours(accounts)), c.oursOutput);
        EXPECT_EQ(outputs(theirs.table), c.theirsOutput) << theirs.output;
    }
}
