// The transcript scanner: parsing rows into records, incremental scans, the horizon and the cache.

#include "core/usage/UsageScanner.h"

#include "UsageTestSupport.h"
#include "core/common/FileIO.h"
#include "core/usage/UsageCache.h"
#include "support/FileMode.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <fstream>
#include <future>
#include <random>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace ambervale;
using namespace ambervale::usage;
using ambervale::testing::line;
using ambervale::testing::Row;
using ambervale::testing::TempHome;
using namespace std::chrono_literals;

namespace {

TimePoint at(const char* iso) {
    return *parseISO8601(iso);
}

// Adds to the end and closes the file on return, so the next scan sees all the bytes. The file
// stays the same one and only grows, which is the case that incremental scans rely on.
void append(const std::filesystem::path& file, std::string_view text) {
    std::filesystem::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::app | std::ios::binary);
    out << text;
}

// A folder without an entry in the result gives an empty list, so tests can compare sizes without
// looking the folder up first.
std::vector<UsageRecord> flat(const std::map<std::string, UsageRecords>& result, const std::string& folder) {
    const auto found = result.find(folder);
    return found == result.end() ? std::vector<UsageRecord>{} : found->second.flattened();
}

} // namespace

TEST(UsageParseTest, RowsBecomeRecords) {
    struct Case {
        const char* name;
        std::string block;
        std::vector<std::pair<std::int64_t, std::int64_t>> inputOutput; // of each record, in order
    };
    Row two = Row{.messageID = "msg_2", .requestID = "req_2", .input = 1, .output = 2};
    // Row{} is a reply with 10 input and 20 output tokens, and line() turns it into one transcript
    // line. Rows with the same message id and request id are one reply: in the first case the row
    // with 50 output tokens overwrites the 5, but the record stays ahead of msg_2. A timestamp
    // needs a fraction of a second, though an offset may take the place of the Z.
    const Case cases[] = {
        {"two rows of one reply: the last row's counts at the first row's place",
         line(Row{.output = 5}) + line(two) + line(Row{.output = 50}),
         {{10, 50}, {1, 2}}},
        {"rows without a message id never merge",
         line(Row{.messageID = std::nullopt}) + line(Row{.messageID = std::nullopt}),
         {{10, 20}, {10, 20}}},
        {"same message id, other request id: two replies",
         line(Row{}) + line(Row{.requestID = "req_9", .input = 3}),
         {{10, 20}, {3, 20}}},
        {"no fraction in the timestamp", line(Row{.timestamp = "2026-12-20T10:00:00Z"}), {}},
        {"a year beyond what a time holds", line(Row{.timestamp = "6669-12-20T10:00:00.123Z"}), {}},
        {"an offset instead of Z", line(Row{.timestamp = "2026-12-20T11:00:00.5+01:00"}), {{10, 20}}},
        {"a model that is not Claude", line(Row{.model = "gpt-5"}), {}},
        {"not JSON, and JSON that is not an object", std::string("{\"usage\": oops\n[\"usage\"]\n\"usage\"\n"), {}},
        {"no usage marker at all", std::string("{\"message\":{}}\n"), {}},
        {"a last line without its newline is read by parse", line(Row{}).substr(0, line(Row{}).size() - 1), {{10, 20}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto records = UsageScanner::parse(c.block);
        ASSERT_EQ(records.size(), c.inputOutput.size());
        for (std::size_t i = 0; i < records.size(); ++i) {
            EXPECT_EQ(records[i].input, c.inputOutput[i].first);
            EXPECT_EQ(records[i].output, c.inputOutput[i].second);
        }
    }
}

TEST(UsageParseTest, FieldsOfARecord) {
    // The trailing slash of the folder and the fourth digit of the fraction are there to be
    // dropped. The single cache figure of 999 disagrees with the split of 100 and 50, to show
    // which of them is used.
    Row r{.timestamp = "2026-12-20T10:00:00.1239Z",
          .cwd = "/home/u/my-proj/",
          .input = 7,
          .output = 8,
          .cacheCreation = 999,
          .cacheRead = 9,
          .cacheSplit = std::pair{100ll, 50ll},
          .fast = true};
    const auto records = UsageScanner::parse(line(r));
    ASSERT_EQ(records.size(), 1u);
    const UsageRecord& got = records[0];
    // The time .1239 has to become .123 and not be rounded up to .124. The expected side reaches
    // the same value by flooring .1231 to the millisecond.
    EXPECT_EQ(got.time, std::chrono::floor<std::chrono::milliseconds>(at("2026-12-20T10:00:00.123Z") + 100us))
        << "kept to the millisecond";
    EXPECT_EQ(got.model, "claude-sonnet-4-20250514");
    EXPECT_EQ(got.cacheWrite5m, 100) << "the split wins over the single figure";
    EXPECT_EQ(got.cacheWrite1h, 50);
    EXPECT_EQ(got.cacheRead, 9);
    EXPECT_TRUE(got.fast);
    EXPECT_EQ(got.project, "my-proj");
    EXPECT_EQ(got.session, "s1");

    // An empty working folder has no last part to name the project after, so a question mark
    // stands in for it.
    EXPECT_EQ(UsageScanner::parse(line(Row{.cwd = ""}))[0].project, "?");
    // Without a split, the whole single figure counts as five-minute cache writes.
    EXPECT_EQ(UsageScanner::parse(line(Row{.cacheCreation = 42}))[0].cacheWrite5m, 42);
    EXPECT_EQ(UsageScanner::parse(line(Row{.cacheCreation = 42}))[0].cacheWrite1h, 0);
}

TEST(UsageParseTest, CountsOutsideTheIntegerRangeCountZero) {
    // Fractions are cut off, so 12.9 gives 12, and negative numbers pass through. Strings,
    // booleans and numbers outside the signed 64-bit range give 0: 9223372036854775807 still fits,
    // and one more does not.
    const std::pair<const char*, std::int64_t> cases[] = {{"12.9", 12},
                                                          {"-3", -3},
                                                          {"1e300", 0},
                                                          {"9223372036854775808", 0},
                                                          {"1e19", 0},
                                                          {"\"5\"", 0},
                                                          {"9223372036854775807", INT64_MAX},
                                                          {"true", 0},
                                                          // beyond what the JSON parser holds
                                                          {"1e400", 0},
                                                          {"-1e400", 0},
                                                          {"18446744073709551616", 0},
                                                          {"-9223372036854775809", 0},
                                                          {"1e-400", 0},
                                                          {"123456789012345678901234567890", 0}};
    for (const auto& [value, expected] : cases) {
        SCOPED_TRACE(value);
        // Put together by hand because the value has to reach the parser as raw text. The output
        // count after it shows that the rest of the line is still read, and the note holds an
        // escaped quote and huge numbers inside a string, which must not be taken for real ones.
        const std::string text = std::string("{\"timestamp\":\"2026-12-20T10:00:00.000Z\",\"message\":{\"id\":\"m\","
                                             "\"model\":\"claude-opus-4\",\"usage\":{\"input_tokens\":") +
                                 value + ",\"output_tokens\":7,\"note\":\"1e400 \\\" 99999999999999999999\"}}}\n";
        const auto records = UsageScanner::parse(text);
        ASSERT_EQ(records.size(), 1u) << "the reply stays";
        EXPECT_EQ(records[0].input, expected);
        EXPECT_EQ(records[0].output, 7);
    }
    // A number that is not JSON still makes the line unreadable.
    for (const char* bad : {"01", "1.", "-", "1e"}) {
        SCOPED_TRACE(bad);
        // The 1e400 alone would just count as zero, as above, so it is the malformed second number
        // that makes the whole line unreadable.
        const std::string text = std::string("{\"timestamp\":\"2026-12-20T10:00:00.000Z\",\"message\":{\"id\":\"m\","
                                             "\"model\":\"claude-opus-4\",\"usage\":{\"input_tokens\":1e400,"
                                             "\"output_tokens\":") +
                                 bad + "}}}\n";
        EXPECT_TRUE(UsageScanner::parse(text).empty());
    }
}

TEST(UsageParseTest, AlreadyHeldRecordKeysAreLeftOut) {
    const auto first = UsageScanner::parse(line(Row{}));
    ASSERT_EQ(first.size(), 1u);
    // The record key does not cover the request id. The same row under another request id is
    // therefore already held, while one more output token makes a different key.
    const std::unordered_set<std::uint64_t> have{UsageScanner::recordKey(first[0])};
    EXPECT_TRUE(UsageScanner::parse(line(Row{.requestID = "other"}), have).empty());
    EXPECT_EQ(UsageScanner::parse(line(Row{.output = 21}), have).size(), 1u);
}

// A new fixture is made for each test, so no test sees the transcripts or the cache of another.
class UsageScannerTest : public ::testing::Test {
protected:
    std::filesystem::path transcript(const std::string& name = "p1/s1.jsonl") const {
        return account / "projects" / name;
    }
    // Scans the one account folder. The scanner passed in keeps its state, so calling this again
    // with the same one tests an incremental scan, and calling it with a new one tests a restart
    // from the cache.
    std::vector<UsageRecord> scanOnce(UsageScanner& scanner) const {
        return flat(scanner.scan({account.string()}), account.string());
    }

    // Must stay the first member: the two paths below are built from it, and members are
    // initialised in the order of their declaration.
    TempHome home;
    std::filesystem::path account = home.path() / ".claude";
    std::filesystem::path cache = home.paths().cachesDir() / "usage.json";
};

TEST_F(UsageScannerTest, AnUnfinishedLastLineWaitsForItsNewline) {
    UsageScanner scanner(cache);
    const std::string second = line(Row{.messageID = "msg_2", .input = 2});
    // The second row is cut after 40 bytes. A scan counts up to the last newline, so it finds one
    // record and has to come back to these bytes once the rest has arrived.
    append(transcript(), line(Row{}) + second.substr(0, 40));
    EXPECT_EQ(scanOnce(scanner).size(), 1u);
    append(transcript(), second.substr(40));
    const auto records = scanOnce(scanner);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[1].input, 2);
    EXPECT_EQ(scanOnce(scanner).size(), 2u) << "not counted twice";
}

TEST_F(UsageScannerTest, ARowOfAReplyInALaterScanChangesItsRecordInPlace) {
    // Claude Code writes a reply's rows one by one; a scan can fall between them.
    UsageScanner scanner(cache);
    append(transcript(), line(Row{.output = 1}));
    ASSERT_EQ(scanOnce(scanner).size(), 1u);
    // The row of msg_2 comes in between, so the later row of the first reply cannot simply replace
    // the last record. It has to find its own record at index 0 by its reply key.
    append(transcript(), line(Row{.messageID = "msg_2"}) + line(Row{.output = 300}));
    auto records = scanOnce(scanner);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].output, 300) << "the reply's last row, in its first row's place";

    // Also after a restart from the cache, which keeps each record's reply key.
    UsageScanner restarted(cache);
    append(transcript(), line(Row{.output = 301}));
    records = flat(restarted.scan({account.string()}), account.string());
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].output, 301);
}

TEST_F(UsageScannerTest, ACacheWithoutReplyKeysStillMatchesByRecordKey) {
    append(transcript(), line(Row{}));
    {
        // The scanner lives in a block of its own, so the cache edited below is the one its scan
        // left behind.
        UsageScanner scanner(cache);
        scanOnce(scanner);
    }
    // The cache as it was written before it kept reply keys.
    Json stored = parseJson(ambervale::testing::slurp(cache)).value();
    for (auto& [path, file] : stored["files"].items())
        file.erase("keys");
    ambervale::testing::spit(cache, stored.dump());

    // The loaded record has no reply key. The next row has the same record key, so it is not
    // added, but it does tie its reply key to the record. That is why the row with 99 output
    // tokens then changes the record instead of adding a second one.
    UsageScanner scanner(cache);
    // The same reply again (same session, time, input, output): not counted; it then owns its key.
    append(transcript(), line(Row{.requestID = "req_1"}));
    ASSERT_EQ(scanOnce(scanner).size(), 1u);
    append(transcript(), line(Row{.output = 99}));
    const auto records = scanOnce(scanner);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].output, 99);
}

TEST_F(UsageScannerTest, ATruncatedTranscriptIsReadAgainFromTheStart) {
    UsageScanner scanner(cache);
    append(transcript(), line(Row{}) + line(Row{.messageID = "msg_2"}));
    ASSERT_EQ(scanOnce(scanner).size(), 2u);
    // One row where two were read, so the file now ends before the stored offset. Both old records
    // must go, since they are no longer in the file.
    ambervale::testing::spit(transcript(), line(Row{.messageID = "msg_3", .input = 3}));
    const auto records = scanOnce(scanner);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].input, 3);
}

TEST_F(UsageScannerTest, TheHorizonSelectsTranscriptsNotRecords) {
    UsageScanner scanner(cache);
    // The reply is from 2020 but the file was just written. Files are chosen by their own age, and
    // a chosen file gives all its records, however old.
    append(transcript("a/recent.jsonl"), line(Row{.timestamp = "2020-01-01T00:00:00.000Z"}));
    append(transcript("a/deep/er/39.jsonl"), line(Row{.messageID = "m39"}));
    append(transcript("a/41.jsonl"), line(Row{.messageID = "m41"}));
    // Neither this file nor the next one is a transcript: this one has another extension, and the
    // next has a name that is nothing but the extension.
    append(transcript("a/other.json"), line(Row{.messageID = "other"}));
    append(transcript("a/.jsonl"), line(Row{.messageID = "hidden"}));
    // Ages in days, one on each side of the horizon, which therefore lies between 39 and 41 days.
    // The first file sits three folders down, so depth does not matter here.
    ambervale::testing::setAge(transcript("a/deep/er/39.jsonl"), 39);
    ambervale::testing::setAge(transcript("a/41.jsonl"), 41);
    const auto records = scanOnce(scanner);
    EXPECT_EQ(records.size(), 2u) << "recent (with its old reply) and 39 days";
    for (const auto& [path, state] : scanner.store().files)
        EXPECT_EQ(path.find("41"), std::string::npos) << path;
    EXPECT_EQ(scanner.store().files.size(), 2u);
}

TEST_F(UsageScannerTest, FoldersAreKeyedAsPassedAndOnesLeftOutLeaveTheCache) {
    const auto other = home.path() / "work";
    append(transcript(), line(Row{}));
    append(other / "projects" / "x" / "t.jsonl", line(Row{.messageID = "w"}));
    UsageScanner scanner(cache);
    // The trailing slash must survive in the key of the result, because callers look their folder
    // up by the text they passed.
    const std::string asPassed = other.string() + "/";
    auto result = scanner.scan({account.string(), asPassed, (home.path() / "missing").string()});
    EXPECT_EQ(result.size(), 2u) << "a folder without projects gets no entry";
    EXPECT_EQ(result[asPassed].size(), 1u);
    EXPECT_EQ(scanner.store().files.size(), 2u);
    // The second folder is not passed this time, so its transcript leaves the store. When the
    // folder comes back, nothing is remembered of it and its record has to be found again from the
    // first byte.
    result = scanner.scan({account.string()});
    EXPECT_EQ(scanner.store().files.size(), 1u);
    EXPECT_EQ(flat(scanner.scan({account.string(), asPassed}), asPassed).size(), 1u) << "read again from the start";
}

TEST_F(UsageScannerTest, BadCachesAreIgnoredAndOverwritten) {
    append(transcript(), line(Row{}));
    // Each text is turned down as a whole, even when just one record in it is bad. In the last
    // one, 7.9e10 seconds is some 2,500 years, more than the scanner's time type can hold.
    const std::pair<const char*, std::string> cases[] = {
        {"version 2", R"({"version":2,"files":{}})"},
        {"not JSON", "{oops"},
        {"a record without a key", R"({"version":1,"files":{"/x.jsonl":{"offset":5,"records":[{"time":1}]}}})"},
        {"a time beyond what a time holds",
         R"({"version":1,"files":{"/x.jsonl":{"offset":5,"records":[{"time":7.9e10,"model":"claude-opus-4",)"
         R"("input":1,"output":2,"cacheWrite5m":0,"cacheWrite1h":0,"cacheRead":0,"fast":false,"project":"p",)"
         R"("session":"s"}]}}})"},
    };
    std::filesystem::create_directories(cache.parent_path());
    for (const auto& [name, text] : cases) {
        SCOPED_TRACE(name);
        ambervale::testing::spit(cache, text);
        UsageScanner scanner(cache);
        EXPECT_TRUE(scanner.store().files.empty());
        // The scan starts from nothing and writes its own cache over the bad one, which the read
        // below then accepts with the one transcript in it.
        EXPECT_EQ(scanOnce(scanner).size(), 1u);
        const auto reread = UsageCache::read(cache);
        ASSERT_TRUE(reread);
        EXPECT_EQ(reread->files.size(), 1u);
        // Readable and writable by the owner alone, also when an existing file was overwritten.
        EXPECT_EQ(ambervale::testing::fileMode(cache), 0600u);
    }
}

TEST_F(UsageScannerTest, TheCacheKeepsRecordsExactly) {
    // The quote, the backslash and the tab need escapes in JSON, and the 7 milliseconds are easily
    // lost in a number of seconds. The tab ends up in the project name, which is the last part of
    // the folder.
    append(transcript(), line(Row{.timestamp = "2026-12-20T10:00:00.007Z",
                                  .session = "s\"1\\",
                                  .cwd = "/a/b\tc",
                                  .cacheSplit = std::pair{3ll, 4ll},
                                  .fast = true}));
    UsageScanner scanner(cache);
    const auto records = scanOnce(scanner);
    UsageScanner restarted(cache);
    ASSERT_EQ(restarted.store().files.size(), 1u);
    const auto& state = restarted.store().files.begin()->second;
    ASSERT_EQ(state.blocks.size(), 1u);
    EXPECT_EQ(*state.blocks[0], records);
    // The transcript ends in a newline, so the offset for the next scan is the end of the file.
    EXPECT_EQ(state.offset, std::filesystem::file_size(transcript()));

    // The stored form: seconds since 2001, every field by name.
    const Json stored = parseJson(ambervale::testing::slurp(cache)).value();
    const Json& record = stored["files"][transcript().string()]["records"][0];
    // 978307200 is the Unix time of 1 January 2001 in UTC, so the difference is the stored number.
    // The tolerance is far below the millisecond that records keep.
    EXPECT_NEAR(record["time"].get<double>(), toEpochSeconds(records[0].time) - 978307200.0, 1e-6);
    for (const char* key : {"time", "model", "input", "output", "cacheWrite5m", "cacheWrite1h", "cacheRead", "fast",
                            "project", "session"})
        EXPECT_TRUE(record.contains(key)) << key;
}

TEST_F(UsageScannerTest, WithoutACacheFileScansWorkTheSame) {
    append(transcript(), line(Row{}));
    // Without a path the state lives in the scanner alone. The second scan still adds to the
    // first, and no file appears at the usual place.
    UsageScanner scanner(std::nullopt);
    EXPECT_EQ(scanOnce(scanner).size(), 1u);
    append(transcript(), line(Row{.messageID = "m2", .input = 2}));
    EXPECT_EQ(scanOnce(scanner).size(), 2u);
    EXPECT_FALSE(std::filesystem::exists(cache));
}

TEST_F(UsageScannerTest, LongLinesAcrossBlocks) {
    // Blocks of 64 bytes: a long line without the marker, a marked line across several blocks, and
    // a marker cut in two by a block edge.
    UsageScanner scanner(cache, {.blockSize = 64});
    const std::string noise = "{\"type\":\"user\",\"text\":\"" + std::string(500, 'x') + "\"}\n";
    std::string text = noise + line(Row{}) + noise;
    // Up to seven leading spaces move the marker against the 64-byte block edges, so that some
    // edge is likely to cut through it. With the plain row before them this makes nine records,
    // the last with an input of 7.
    for (int shift = 0; shift < 8; ++shift)
        text += std::string(shift, ' ') + line(Row{.messageID = "m" + std::to_string(shift), .input = shift});
    append(transcript(), text);
    const auto records = scanOnce(scanner);
    ASSERT_EQ(records.size(), 9u);
    EXPECT_EQ(records[8].input, 7);
    // The lines without the marker give no record but still move the offset on.
    EXPECT_EQ(scanner.store().files.begin()->second.offset, text.size());
}

// A transcript appended in random cuts, mid-line too, scanned after each cut and now and then
// restarted from the cache, ends with the records of one cold scan.
TEST_F(UsageScannerTest, IncrementalScansEqualAColdScan) {
    for (unsigned seed = 1; seed <= 6; ++seed) {
        SCOPED_TRACE(seed);
        // A fixed seed makes a failing run repeatable, and the trace names it.
        std::mt19937 random(seed);
        std::string text;
        int reply = 0;
        for (int i = 0; i < 120; ++i) {
            const int kind = int(random() % 10);
            if (kind < 3) {
                text += "{\"type\":\"user\",\"text\":\"" + std::string(random() % 300, 'u') + "\"}\n";
            } else if (kind < 4) {
                // A row without a message id; each has its own time, so none is a copy of another.
                text += line(Row{.timestamp = "2026-12-20T10:" + std::to_string(10 + i % 50) + ":00.0" +
                                              std::to_string(i % 10) + "Z",
                                 .messageID = std::nullopt,
                                 .input = i});
            } else {
                // Rows of a reply, with growing output, sometimes spread apart.
                if (kind < 7 || reply == 0)
                    ++reply;
                // Kinds 4 to 6 begin a new reply, 7 and 8 add a row to the current one, and 9 goes
                // back to the one before. So msg_3 can get another row after msg_4 has begun, and
                // its record must change in place.
                const int of = kind == 9 && reply > 1 ? reply - 1 : reply;
                text += line(Row{.messageID = "msg_" + std::to_string(of),
                                 .requestID = "req_" + std::to_string(of),
                                 .input = of,
                                 .output = i});
            }
        }
        const auto file = transcript("p/prop" + std::to_string(seed) + ".jsonl");
        const auto coldCache = home.path() / ("cold" + std::to_string(seed) + ".json");
        // Block sizes from 16 to 215 bytes, so lines are cut by block edges as well as by the
        // appends below.
        auto scanner = std::make_unique<UsageScanner>(cache, UsageScanner::Options{.blockSize = 16 + random() % 200});
        std::size_t written = 0;
        while (written < text.size()) {
            // Each append is 1 to 1500 bytes but no more than what is left, so the loop ends
            // exactly at the end of the text.
            const std::size_t cut = std::min(text.size() - written, std::size_t(1 + random() % 1500));
            append(file, std::string_view(text).substr(written, cut));
            written += cut;
            // The records are not needed here. The scan moves the stored offsets and the cache on,
            // and a mistake in them would show in the comparison at the end.
            scanner->scan({account.string()});
            if (random() % 4 == 0)
                scanner = std::make_unique<UsageScanner>(cache);
        }
        auto incremental = flat(scanner->scan({account.string()}), account.string());
        // Has a cache file of its own, or it would load the state of the incremental scanner and
        // compare that with itself.
        UsageScanner cold(coldCache);
        EXPECT_EQ(incremental, flat(cold.scan({account.string()}), account.string()));
        // The text ends in a newline, so parse, which also reads an unfinished last line, has to
        // agree with both scans.
        EXPECT_EQ(UsageScanner::parse(text), incremental);
        // Otherwise the next seed's scan would count this transcript too and no longer match the
        // parse of its own text.
        std::filesystem::remove(file);
    }
}

TEST_F(UsageScannerTest, ACacheLargerThanTheUsualReadLimitLoads) {
    // Forty days of a heavy user's replies make a cache of more than 32 MiB.
    UsageScanner::Store store;
    auto& file = store.files[transcript().string()];
    std::vector<UsageRecord> records(180'000, UsageRecord{.time = at("2026-12-20T10:00:00.000Z"),
                                                          .model = "claude-sonnet-4-20250514",
                                                          .project = "a-project-with-a-long-name",
                                                          .session = "0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0"});
    // Runs parallel to the records, one reply key for each of them, so both lists must have the
    // same length.
    file.replies.assign(records.size(), 7);
    file.blocks = {std::make_shared<const std::vector<UsageRecord>>(std::move(records))};
    const std::string text = UsageCache::encode(store);
    // Guards the test itself: if the encoded form got smaller than 32 MiB, loading it would prove
    // nothing about the larger limit.
    ASSERT_GT(text.size(), std::size_t{32} << 20);
    std::filesystem::create_directories(cache.parent_path());
    ambervale::testing::spit(cache, text);
    UsageScanner scanner(cache);
    ASSERT_EQ(scanner.store().files.size(), 1u);
    EXPECT_EQ(scanner.store().files.begin()->second.count(), 180'000u);
}

namespace {

// Runs `work` on a thread of its own and waits up to a minute for it; a scan that waits on a FIFO
// fails the test instead of hanging it (the FIFO is then opened once to let it go).
template <typename F> bool endsSoon(F work, const std::filesystem::path& fifo) {
    // The future becomes ready when the work returns, which allows a wait with a time limit. A
    // plain join has none.
    std::packaged_task<void()> task(std::move(work));
    auto done = task.get_future();
    std::thread thread(std::move(task));
    const bool ended = done.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
    if (!ended) {
        // Opening the FIFO for writing releases a reader that is blocked in open, and closing it
        // again gives that reader the end of the file. O_NONBLOCK makes this open fail at once
        // when there is no reader, so the helper cannot hang itself.
        const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0)
            ::close(fd);
    }
    // Needed on both paths: destroying a thread that was not joined ends the process, and the work
    // refers to local variables of the test.
    thread.join();
    return ended;
}

std::uint64_t total(const std::vector<UsageRecord>& records) {
    std::uint64_t sum = 0;
    for (const auto& r : records)
        sum += static_cast<std::uint64_t>(r.totalTokens());
    return sum;
}

} // namespace

TEST_F(UsageScannerTest, AccountsThatNameOneFolderCountItsRecordsOnce) {
    // Many transcripts, so that the parallel read has work for every worker.
    for (int i = 0; i < 64; ++i)
        append(transcript("p" + std::to_string(i % 8) + "/s" + std::to_string(i) + ".jsonl"),
               line(Row{.messageID = "m" + std::to_string(i)}) + line(Row{.messageID = "n" + std::to_string(i)}));
    // Sixty-four transcripts of two replies each make the 128 records expected below.
    const auto link = home.path() / "link-to-claude";
    std::filesystem::create_symlink(account, link);
    // A transcript linked into another account's folder counts once too.
    const auto other = home.path() / "other";
    std::filesystem::create_directories(other / "projects" / "q");
    std::filesystem::create_symlink(transcript("p0/s0.jsonl"), other / "projects" / "q" / "linked.jsonl");

    // The same folder passed twice, with a slash at the end, through a link, and through a path
    // with a dot in it. Comparing the texts would catch the first of these and miss the others.
    const std::vector<std::vector<std::string>> cases = {
        {account.string(), account.string()},
        {account.string(), account.string() + "/"},
        {account.string(), link.string()},
        {link.string(), (home.path() / "." / ".claude").string(), account.string()},
    };
    for (const auto& folders : cases) {
        SCOPED_TRACE(folders[1]);
        for (int round = 0; round < 5; ++round) {
            // Five rounds, because the order in which eight threads finish can differ from run to
            // run, and the counts must not depend on it. The first round of all reads the files,
            // and the later ones find a cache.
            UsageScanner scanner(cache, {.threads = 8});
            auto result = scanner.scan(folders);
            std::size_t records = 0;
            for (const auto& [folder, list] : result)
                records += list.size();
            EXPECT_EQ(records, 128u) << "counted once";
            EXPECT_EQ(result[folders[0]].size(), 128u) << "the first name gets them";
            // A repeated folder still has its entry in the result, with no records in it. Each
            // name after the first counts as a duplicate.
            EXPECT_TRUE(result.contains(folders[1]));
            EXPECT_EQ(scanner.lastStats().duplicateFolders, folders.size() - 1);
        }
    }
    // The folders differ this time, and just one file in the second is a link into the first. The
    // account passed first keeps the records.
    UsageScanner scanner(cache, {.threads = 8});
    const auto result = scanner.scan({account.string(), other.string()});
    EXPECT_EQ(result.at(account.string()).size(), 128u);
    EXPECT_EQ(result.at(other.string()).size(), 0u) << "the link to a transcript already read";
}

TEST_F(UsageScannerTest, ATranscriptThatBecomesAFifoAfterTheWalkIsSkipped) {
    append(transcript(), line(Row{}));
    append(transcript("p1/other.jsonl"), line(Row{.messageID = "m2"}));
    std::vector<UsageRecord> records;
    // The hook runs once the transcripts have been listed and before they are read. It swaps one
    // of them for a FIFO, on which a plain open for reading would wait until somebody writes.
    UsageScanner scanner(cache, {.afterWalk = [&] {
                             std::filesystem::remove(transcript());
                             ASSERT_EQ(::mkfifo(transcript().c_str(), 0600), 0);
                         }});
    EXPECT_TRUE(endsSoon([&] { records = scanOnce(scanner); }, transcript())) << "the scan waited on a FIFO";
    // The other transcript is still read, so one odd file does not spoil the scan.
    EXPECT_EQ(records.size(), 1u);
}

TEST_F(UsageScannerTest, ACacheThatIsAFifoOrNotACacheStartsEmptyAtOnce) {
    append(transcript(), line(Row{}));
    std::filesystem::create_directories(cache.parent_path());
    ASSERT_EQ(::mkfifo(cache.c_str(), 0600), 0);
    std::vector<UsageRecord> records;
    EXPECT_TRUE(endsSoon(
        [&] {
            // The scanner is made inside the watched work as well, so a wait on the FIFO is caught
            // whether it happens here or in the scan.
            UsageScanner scanner(cache);
            records = scanOnce(scanner);
        },
        cache));
    EXPECT_EQ(records.size(), 1u);

    // A big file that does not begin as a cache is turned away by its first bytes.
    std::filesystem::remove(cache);
    // Eight MiB of opening brackets could begin a JSON array, but a cache is an object.
    ambervale::testing::spit(cache, std::string(8 << 20, '['));
    UsageScanner scanner(cache);
    EXPECT_TRUE(scanner.store().files.empty());
}

TEST_F(UsageScannerTest, TheCacheIsReadByTheFirstScanNotWhenTheScannerIsMade) {
    append(transcript(), line(Row{}));
    {
        UsageScanner scanner(cache);
        scanOnce(scanner);
    }
    // Kept in memory so that the cache can be taken away while the scanner is made and put back
    // before it is used.
    const auto saved = ambervale::testing::slurp(cache);
    std::filesystem::remove(cache);
    UsageScanner scanner(cache); // made while there is no cache
    ambervale::testing::spit(cache, saved);
    // Asking for the store is enough to load the cache, without a scan. A scanner that read it in
    // its constructor would have found no file and would show an empty store here.
    ASSERT_EQ(scanner.store().files.size(), 1u) << "read when first needed";
    EXPECT_EQ(scanner.store().files.begin()->second.count(), 1u);
}

TEST_F(UsageScannerTest, ARewrittenTranscriptIsReadAgainFromTheStart) {
    struct Case {
        const char* name;
        std::function<void(const std::filesystem::path&)> rewrite;
    };
    // Inputs of three digits here and in the text below keep both the same length, so the file
    // size alone cannot tell them apart.
    const std::string before = line(Row{.input = 100}) + line(Row{.messageID = "m2", .input = 200});
    // Other rows of exactly the same length.
    const std::string same = line(Row{.input = 300}) + line(Row{.messageID = "m2", .input = 400});
    ASSERT_EQ(before.size(), same.size());
    const auto mtimeOf = [](const std::filesystem::path& f) { return std::filesystem::last_write_time(f); };
    const Case cases[] = {
        {"replaced by other rows of the same size and time",
         [&](const std::filesystem::path& f) {
             // The new file takes over the old time, and with the size equal too, what is left to
             // notice is that it is another file with other contents.
             const auto time = mtimeOf(f);
             const auto fresh = f.parent_path() / "fresh.tmp";
             ambervale::testing::spit(fresh, same);
             std::filesystem::last_write_time(fresh, time);
             std::filesystem::rename(fresh, f);
         }},
        {"rewritten in place to the same size",
         [&](const std::filesystem::path& f) { ambervale::testing::spit(f, same); }},
        {"replaced by a larger file",
         [&](const std::filesystem::path& f) {
             // Larger than before, so by its size it could pass for the old transcript with a row
             // appended. Reading on from the old offset would keep the two old records and add m3
             // to them.
             const auto fresh = f.parent_path() / "fresh.tmp";
             ambervale::testing::spit(fresh, same + line(Row{.messageID = "m3", .input = 500}));
             std::filesystem::rename(fresh, f);
         }},
        {"rewritten in place, larger, with rows of other lengths",
         [&](const std::filesystem::path& f) {
             // 3000 is one digit longer than 100, and 4 is two digits shorter than 200. The first
             // two rows therefore end one byte before the old end, and the stored offset now
             // points into the third row.
             ambervale::testing::spit(f, line(Row{.input = 3000}) + line(Row{.messageID = "m2", .input = 4}) +
                                             line(Row{.messageID = "m3", .input = 5}));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto file = transcript("p/rewritten.jsonl");
        // Each case begins with a new file under the same name, while the cache still holds what
        // the case before left for that path. The total below shows that nothing of it is carried
        // over.
        std::filesystem::remove(file);
        append(file, before);
        UsageScanner scanner(cache);
        // Inputs of 100 and 200, and 20 output tokens for each of the two replies.
        ASSERT_EQ(total(scanOnce(scanner)), 300u + 2 * 20);
        c.rewrite(file);
        const auto expected = UsageScanner::parse(ambervale::testing::slurp(file));
        EXPECT_EQ(scanOnce(scanner), expected);
        UsageScanner restarted(cache);
        EXPECT_EQ(scanOnce(restarted), expected) << "after a restart too";
    }
}

TEST_F(UsageScannerTest, AnOlderCacheWithoutTheFileIdentityLoadsAndIsReadAgainOnce) {
    append(transcript(), line(Row{}) + line(Row{.messageID = "m2"}));
    {
        UsageScanner scanner(cache);
        scanOnce(scanner);
    }
    Json stored = parseJson(ambervale::testing::slurp(cache)).value();
    for (auto& [path, file] : stored["files"].items())
        for (const char* key : {"searched", "marked", "device", "inode", "mtime", "tail"}) {
            // Checked before it is erased, so that a key renamed in the cache fails here instead
            // of leaving the test without effect.
            ASSERT_TRUE(file.contains(key)) << key;
            file.erase(key);
        }
    ambervale::testing::spit(cache, stored.dump());
    UsageScanner scanner(cache);
    ASSERT_EQ(scanner.store().files.size(), 1u);
    // The records load, but without the identity the scanner cannot tell whether the file is still
    // the one they came from. The next scan therefore starts at the first byte and replaces them,
    // and after that the identity is known.
    EXPECT_FALSE(scanner.store().files.begin()->second.identified);
    EXPECT_EQ(scanOnce(scanner).size(), 2u) << "read again, not doubled";
    EXPECT_TRUE(scanner.store().files.begin()->second.identified);
    EXPECT_EQ(scanOnce(scanner).size(), 2u);
}

TEST_F(UsageScannerTest, AnUnfinishedLineIsSearchedOnceAcrossScansAndRestarts) {
    UsageScanner scanner(cache, {.blockSize = 64});
    const std::string row = line(Row{.messageID = "m2", .input = 2});
    const auto markerAt = row.find("\"usage\"");
    // The scan sees the second row up to the first three characters of the marker, the quote and
    // "us".
    append(transcript(), line(Row{}) + row.substr(0, markerAt + 3)); // the marker cut in two
    ASSERT_EQ(scanOnce(scanner).size(), 1u);
    // A copy, so the values stay as they were after this scan. The offset waits at the start of
    // the unfinished line, while "searched" tells how far the search for the marker has already
    // come.
    auto state = scanner.store().files.begin()->second;
    const auto size = std::filesystem::file_size(transcript());
    EXPECT_EQ(state.searched, size) << "searched to the end";
    EXPECT_LT(state.offset, size);
    EXPECT_FALSE(state.marked);

    UsageScanner restarted(cache, {.blockSize = 64});
    // Twenty more bytes complete the marker but not the line. The new scanner knows the searched
    // position from the cache, and it must still look at the few bytes before it, or the two
    // halves of the marker would be missed.
    append(transcript(), row.substr(markerAt + 3, 20));
    ASSERT_EQ(scanOnce(restarted).size(), 1u);
    state = restarted.store().files.begin()->second;
    EXPECT_TRUE(state.marked) << "the marker across the two appends is seen";
    EXPECT_EQ(state.searched, std::filesystem::file_size(transcript()));

    // The first 23 bytes from the marker on, 3 and then 20, are in the file already. This adds the
    // rest and the newline, and the line becomes a record.
    append(transcript(), row.substr(markerAt + 23));
    const auto records = scanOnce(restarted);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[1].input, 2);
}

TEST_F(UsageScannerTest, ALineOverTheCapIsSkippedAndCounted) {
    Row big{.messageID = "big"};
    big.cwd = "/" + std::string(std::size_t{16} << 20, 'x'); // a marked line just over 16 MiB
    const std::string longLine = line(big);
    ASSERT_GT(longLine.size(), std::size_t{16} << 20);
    Row fits{.messageID = "fits"};
    // A thousand bytes short of 16 MiB, which leaves room for the other fields, so the whole line
    // stays under the cap.
    fits.cwd = "/" + std::string((std::size_t{16} << 20) - 1000, 'y');
    append(transcript(), line(Row{}) + longLine + line(fits) + line(Row{.messageID = "m3"}));
    UsageScanner scanner(cache);
    const auto records = scanOnce(scanner);
    // The first row, the one that just fits and m3: the skipped line does not stop the reading of
    // what follows it.
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[1].project.size(), (std::size_t{16} << 20) - 1000) << "a line under the cap is read";
    EXPECT_EQ(scanner.lastStats().longLinesSkipped, 1u);
    // The offset has passed the long line too, so the next scan does not go through its 16 MiB
    // again.
    EXPECT_EQ(scanner.store().files.begin()->second.offset, std::filesystem::file_size(transcript()));
    EXPECT_EQ(UsageScanner::parse(longLine).size(), 0u);
}

TEST_F(UsageScannerTest, TheWalkGoesDownThirtyTwoLevels) {
    std::string deep = "d";
    // Ends as 32 nested folders named "d" below "projects". The transcript in the last of them is
    // read, and the one a folder further down is not even entered in the store.
    for (int level = 2; level <= 32; ++level)
        deep += "/d";
    append(transcript(deep + "/at32.jsonl"), line(Row{.messageID = "at32"}));
    append(transcript(deep + "/d/at33.jsonl"), line(Row{.messageID = "at33"}));
    UsageScanner scanner(cache);
    const auto records = scanOnce(scanner);
    ASSERT_EQ(scanner.store().files.size(), 1u);
    EXPECT_NE(scanner.store().files.begin()->first.find("at32"), std::string::npos);
    EXPECT_EQ(records.size(), 1u);
}

TEST_F(UsageScannerTest, SettledFoldersAreListedFromMemoryAndEveryChangeStillShows) {
    // A folder counts as settled once it has been unchanged for this time. The sleeps of 150 ms
    // are longer, so that the folders are settled by the scan that follows.
    UsageScanner scanner(cache, {.folderSettle = 100ms});
    append(transcript("p/a.jsonl"), line(Row{}));
    append(transcript("p/s/subagents/b.jsonl"), line(Row{.messageID = "b", .input = 2}));
    std::this_thread::sleep_for(150ms);
    ASSERT_EQ(scanOnce(scanner).size(), 2u);
    EXPECT_EQ(scanner.lastStats().foldersRead, 4u) << "projects, p, p/s and p/s/subagents";
    ASSERT_EQ(scanOnce(scanner).size(), 2u);
    EXPECT_EQ(scanner.lastStats().foldersRead, 0u) << "nothing changed";

    // A transcript that grew (its folder unchanged), one added a level down, one removed.
    append(transcript("p/a.jsonl"), line(Row{.messageID = "a2", .input = 3}));
    // Adding and removing files changes the time of this one folder. Growing a.jsonl changes no
    // folder, so the new row in it must be found by looking at the file itself.
    append(transcript("p/s/subagents/c.jsonl"), line(Row{.messageID = "c", .input = 4}));
    std::filesystem::remove(transcript("p/s/subagents/b.jsonl"));
    auto records = scanOnce(scanner);
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(scanner.lastStats().foldersRead, 1u) << "only the folder whose entries changed";
    EXPECT_EQ(scanner.store().files.count(transcript("p/s/subagents/b.jsonl").string()), 0u);
    EXPECT_EQ(scanner.store().files.count(transcript("p/s/subagents/c.jsonl").string()), 1u);

    // A folder changed moments ago is read again at each scan until it has settled.
    EXPECT_EQ(scanOnce(scanner).size(), 3u);
    // The folder changed less than 100 ms ago, and another change could still fall within the same
    // time stamp, so its list is not trusted yet.
    EXPECT_EQ(scanner.lastStats().foldersRead, 1u);
    std::this_thread::sleep_for(150ms);
    // This scan reads the folder once more, now that it has settled, and remembers the list. The
    // scan after it is the first that can do without reading.
    scanOnce(scanner);
    EXPECT_EQ(scanOnce(scanner).size(), 3u);
    EXPECT_EQ(scanner.lastStats().foldersRead, 0u);

    // A folder put in place of a listed one, and a new folder among settled ones.
    std::filesystem::rename(transcript("p/s"), transcript("old-s"));
    // The path p/s now names a different folder from the one remembered. Answering from memory by
    // the path alone would list c.jsonl here and miss d.jsonl.
    append(transcript("p/s/subagents/d.jsonl"), line(Row{.messageID = "d", .input = 5}));
    append(transcript("q/e.jsonl"), line(Row{.messageID = "e", .input = 6}));
    records = scanOnce(scanner);
    EXPECT_EQ(records.size(), 5u) << "a, a2, c (now below old-s), d and e";
    EXPECT_EQ(scanner.store().files.count(transcript("old-s/subagents/c.jsonl").string()), 1u);
    EXPECT_EQ(scanner.store().files.count(transcript("p/s/subagents/d.jsonl").string()), 1u);
}

TEST_F(UsageScannerTest, TheCacheIsDecodedAsItIsReadInAnyLayout) {
    append(transcript(), line(Row{.session = "s\"é\\", .cwd = "/a/b\tc"}) + line(Row{.messageID = "m2"}));
    {
        UsageScanner scanner(cache);
        scanOnce(scanner);
    }
    UsageScanner first(cache);
    // A copy of the state as loaded from the compact cache, to compare with the state from the
    // rearranged one.
    const auto expected = first.store().files.begin()->second;
    const std::string compact = ambervale::testing::slurp(cache);

    // The same cache pretty-printed, keys in another order, "é" escaped, and members of no use.
    Json stored = parseJson(compact).value();
    // Nests a hundred levels of mixed values, so skipping an unknown member has to cope with each
    // kind of value and find its right end.
    Json deep = Json::array();
    for (int i = 0; i < 100; ++i)
        deep = Json::array({deep, Json{{"k", "v"}}, 1.5e3, nullptr, true});
    stored["extra"] = deep;
    for (auto& [path, file] : stored["files"].items())
        file["records"][0]["note"] = Json{{"x", Json::array({1, 2, 3})}};
    // Indents by two spaces and writes characters outside ASCII as escapes, so the session name
    // has to be decoded in another way to the same text.
    std::string pretty = stored.dump(2, ' ', true);
    ambervale::testing::spit(cache, pretty);
    UsageScanner scanner(cache);
    ASSERT_EQ(scanner.store().files.size(), 1u);
    const auto& state = scanner.store().files.begin()->second;
    EXPECT_EQ(UsageRecords(state.blocks.empty() ? std::vector<UsageRecord>{} : *state.blocks[0]),
              UsageRecords(*expected.blocks[0]));
    EXPECT_EQ(state.replies, expected.replies);
    EXPECT_TRUE(state.identified);
    EXPECT_EQ(state.tail, expected.tail);

    // Cut anywhere, or nested past the limit, it reads as no cache at all.
    for (const std::size_t cut : {std::size_t{1}, compact.size() / 3, compact.size() - 1}) {
        // After one byte, after a third, and with just the last byte missing, where all the
        // records are complete and the closing brace is not.
        SCOPED_TRACE(cut);
        EXPECT_FALSE(UsageCache::decode(std::string_view(compact).substr(0, cut)));
    }
    EXPECT_FALSE(UsageCache::decode(compact + "x"));
    // Both texts are balanced and differ in depth alone. 500 levels must pass and 100,000 must be
    // refused, so the limit lies somewhere between.
    const std::string tooDeep =
        R"({"version":1,"extra":)" + std::string(100'000, '[') + std::string(100'000, ']') + R"(,"files":{}})";
    EXPECT_FALSE(UsageCache::decode(tooDeep));
    const std::string fine =
        R"({"version":1,"extra":)" + std::string(500, '[') + std::string(500, ']') + R"(,"files":{}})";
    EXPECT_TRUE(UsageCache::decode(fine));
}

TEST_F(UsageScannerTest, ABigTranscriptReadOverRangesBySeveralWorkersReadsAsOne) {
    // Rows of one reply far apart (so on both sides of a cut), rows without an id, long rows
    // without the marker, and an unfinished last line.
    std::mt19937 random(7);
    std::string text;
    for (int i = 0; i < 400; ++i) {
        // One sixth of the lines on average are noise of up to 2999 characters, one sixth are rows
        // without an id, and the rest share 50 message ids. A reply can come back every 50 lines,
        // so its rows land in different ranges and have to be merged when the ranges are joined.
        const int kind = int(random() % 6);
        if (kind == 0)
            text += "{\"type\":\"user\",\"text\":\"" + std::string(random() % 3000, 'u') + "\"}\n";
        else if (kind == 1)
            text += line(Row{.messageID = std::nullopt, .input = i});
        else
            text += line(Row{.messageID = "msg_" + std::to_string(i % 50), .input = i % 50, .output = i});
    }
    const std::string unfinished = line(Row{.messageID = "last"});
    // Thirty bytes of the last row, without a newline. They count as searched but stay after the
    // offset.
    text += unfinished.substr(0, 30);
    append(transcript(), text);
    // Each a few blocks long, and a marker at every place relative to the wide search.
    UsageScanner split(cache, {.threads = 4, .blockSize = 256, .splitBytes = 4096});
    // The yardstick: one thread, the same block size and a cache of its own, so it cannot take
    // over the results of the other scanner.
    UsageScanner one(home.path() / "one.json", {.threads = 1, .blockSize = 256});
    const auto records = scanOnce(split);
    // Shows that the file really was divided. Otherwise the comparison would be between two plain
    // reads.
    EXPECT_EQ(split.lastStats().ranges, 4u);
    EXPECT_EQ(records, scanOnce(one));
    EXPECT_EQ(records, UsageScanner::parse(text.substr(0, text.size() - 30)));
    EXPECT_GT(records.size(), 50u);
    const auto& state = split.store().files.begin()->second;
    EXPECT_EQ(state.offset, text.size() - 30);
    EXPECT_EQ(state.searched, text.size());

    append(transcript(), unfinished.substr(30));
    // The rest of the last row arrives and adds one record, so a file first read in ranges can be
    // carried on incrementally like any other.
    const auto grown = scanOnce(split);
    ASSERT_EQ(grown.size(), records.size() + 1);
    EXPECT_EQ(grown, scanOnce(one));
}

TEST(UsageParseTest, TheMarkerIsFoundAtEveryPlace) {
    for (int shift = 0; shift < 80; ++shift) {
        SCOPED_TRACE(shift);
        // Decoys first: quotes followed by a "u" that begin no marker.
        std::string row = line(Row{});
        // Inserted after the opening brace, so the line stays valid JSON. The spaces move the
        // marker one byte further in each round, over 80 positions.
        row.insert(1, std::string(static_cast<std::size_t>(shift), ' ') + "\"u\":\"usag\",");
        EXPECT_EQ(UsageScanner::parse(row).size(), 1u);
        // Moves the whole row instead, behind a line of x characters, which is not JSON and gives
        // no record.
        EXPECT_EQ(UsageScanner::parse(std::string(static_cast<std::size_t>(shift), 'x') + "\n" + row).size(), 1u);
    }
}

TEST_F(UsageScannerTest, ABigCacheIsDecodedInPartsAsInOnePass) {
    UsageScanner::Store store;
    // 2000 files of 60 records, each with values made from its own number, so a record that ended
    // up with the wrong file would show.
    for (int f = 0; f < 2000; ++f) {
        auto& state =
            store.files["/h/.claude/projects/p" + std::to_string(f % 9) + "/s" + std::to_string(f) + ".jsonl"];
        std::vector<UsageRecord> records;
        for (int i = 0; i < 60; ++i)
            records.push_back({.time = at("2026-12-20T10:00:00.000Z") + std::chrono::milliseconds(i),
                               .model = i % 2 ? "claude-opus-4" : "claude-sonnet-4-20250514",
                               .input = f,
                               .output = i,
                               .project = "p" + std::to_string(f % 9),
                               .session = "s" + std::to_string(f)});
        state.replies.assign(records.size(), static_cast<std::uint64_t>(f) + 1);
        state.offset = state.searched = 1000u + static_cast<unsigned>(f);
        // Every third file has no identity, so both forms of an entry are spread over the parts.
        state.identified = f % 3 != 0;
        state.inode = state.identified ? static_cast<std::uint64_t>(f) : 0; // kept only with the rest
        state.blocks = {std::make_shared<const std::vector<UsageRecord>>(std::move(records))};
    }
    const std::string text = UsageCache::encode(store);
    ASSERT_GT(text.size(), std::size_t{17} << 20) << "big enough to be cut in parts";
    std::filesystem::create_directories(cache.parent_path());
    // Compares the fields filled in above, and the records by value, since the two stores hold
    // different pointers. It looks at the first block alone, which holds everything here.
    const auto same = [](const UsageScanner::Store& a, const UsageScanner::Store& b) {
        if (a.files.size() != b.files.size())
            return false;
        for (const auto& [path, state] : a.files) {
            const auto other = b.files.find(path);
            if (other == b.files.end() || other->second.offset != state.offset ||
                other->second.replies != state.replies || other->second.identified != state.identified ||
                other->second.inode != state.inode || other->second.blocks.size() != state.blocks.size() ||
                *other->second.blocks[0] != *state.blocks[0])
                return false;
        }
        return true;
    };
    ambervale::testing::spit(cache, text);
    // Reading from the file may divide the work, while decode below takes the same text in one go.
    // Both are held against the store they came from.
    const auto inParts = UsageCache::read(cache);
    ASSERT_TRUE(inParts);
    EXPECT_TRUE(same(*inParts, store));
    const auto onePass = UsageCache::decode(text);
    ASSERT_TRUE(onePass);
    EXPECT_TRUE(same(*onePass, store));

    // A damaged entry anywhere spoils the whole cache, in parts as in one pass.
    std::string damaged = text;
    // JSON allows no raw control character, neither inside a string nor between values, so the
    // damage counts wherever three quarters of the text happens to fall. The parts before it are
    // sound, and their files must still not be returned.
    damaged[damaged.size() * 3 / 4] = '\x01';
    ambervale::testing::spit(cache, damaged);
    EXPECT_FALSE(UsageCache::read(cache));
    EXPECT_FALSE(UsageCache::decode(damaged));
}
