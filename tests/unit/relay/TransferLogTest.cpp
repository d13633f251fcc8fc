/*
 * Checks a log of claimed transfer ids kept in a JSON file, and the functions that check ids and
 * build names for a transfer's pieces. Several log tests claim an id through one TransferLog and
 * open another on the same path, so what the second one knows has to come from disk. The caller
 * passes in the time, which lets a test cross the 30-day limit without waiting.
 */
#include "core/relay/TransferLog.h"
#include "core/relay/TransferPieces.h"

#include "support/FileMode.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace ambervale::relay {
namespace {

using namespace std::chrono_literals;
using testing::TempHome;

const std::string idA = "0b9d3a6e-5f0c-4c1e-9a57-2f1d8c3e4b5a";
const std::string idB = "7e4f1c2d-3b5a-4d6e-8f90-a1b2c3d4e5f6";

TEST(TransferLog, HandlesEachTransferOnceAcrossRunsForThirtyDays) {
    TempHome home;
    const auto file = TransferLog::defaultFile();
    EXPECT_EQ(file, home.paths().supportDir() / "relay-transfers.json");
    const TimePoint start = fromEpochSeconds(1'800'000'000.0);
    {
        // The inner scope ends this log before the file is opened again, so it stands for one
        // whole run of the program.
        TransferLog log(file);
        EXPECT_TRUE(log.claim(idA, "pair-1", start));
        EXPECT_FALSE(log.claim(idA, "pair-1", start + 1h)) << "a replay in the same run";
        log.setPieces(idA, 3);
    }
    EXPECT_EQ(testing::fileMode(file), 0600u);

    TransferLog again(file);
    // One second inside the limit still counts as a replay. The limit runs from the accepted
    // claim: had the refused one at start + 1h renewed it, idA would still be held at keepFor + 1s
    // below.
    EXPECT_FALSE(again.claim(idA, "pair-1", start + TransferLog::keepFor - 1s)) << "a replay after a restart";
    EXPECT_EQ(again.pieces(idA, "pair-1"), 3);
    EXPECT_EQ(again.pieces(idA, "pair-2"), std::nullopt) << "another pair's transfer keeps the default names";
    EXPECT_EQ(again.pieces(idB, "pair-1"), std::nullopt);

    // After 30 days the id is forgotten: the next write leaves it out and it may be handled again.
    EXPECT_TRUE(again.claim(idB, "pair-1", start + TransferLog::keepFor + 1s));
    // A third log reads the file itself, which shows that claiming idB also dropped the expired
    // idA from disk.
    EXPECT_EQ(TransferLog(file).pieces(idA, "pair-1"), std::nullopt);
    EXPECT_TRUE(again.claim(idA, "pair-1", start + TransferLog::keepFor + 2s));
}

TEST(TransferLog, AFileThatDoesNotParseCountsAsEmptyAndIsReplaced) {
    TempHome home;
    const auto file = TransferLog::defaultFile();
    std::filesystem::create_directories(file.parent_path());
    // Three ways to be unusable: no JSON at all, JSON that is not an object, and an object that
    // has idA as a key but a number as its entry.
    for (const std::string& text : std::vector<std::string>{"not json", "[1,2]", R"({")" + idA + R"(": 5})"}) {
        SCOPED_TRACE(text);
        testing::spit(file, text);
        TransferLog log(file);
        EXPECT_TRUE(log.claim(idA, "p", fromEpochSeconds(1'800'000'000.0)));
        EXPECT_FALSE(TransferLog(file).claim(idA, "p", fromEpochSeconds(1'800'000'001.0)));
    }
}

TEST(TransferLog, AFailedWriteStillRefusesTheReplayInThisRun) {
    TempHome home;
    // A folder where the file should be: the write fails, the claim is kept in memory.
    const auto file = home.path() / "blocked" / "relay-transfers.json";
    std::filesystem::create_directories(file);
    TransferLog log(file);
    EXPECT_TRUE(log.claim(idA, "p", fromEpochSeconds(1'800'000'000.0)));
    // A failed write does not turn the claim down; it shows only here.
    EXPECT_TRUE(log.lastWriteError().has_value());
    EXPECT_FALSE(log.claim(idA, "p", fromEpochSeconds(1'800'000'001.0)));
}

TEST(TransferPieces, OnlyLowerCaseUUIDsAreTransferIDs) {
    // Each bad id breaks one rule: letter case, length (35 or 37 characters instead of 36), a
    // wrong separator, a slash, or a letter beyond f.
    const std::vector<std::pair<std::string, bool>> cases = {
        {idA, true},
        {"0B9D3A6E-5F0C-4C1E-9A57-2F1D8C3E4B5A", false},
        {"../../x", false},
        {"0b9d3a6e-5f0c-4c1e-9a57-2f1d8c3e4b5", false},
        {"0b9d3a6e-5f0c-4c1e-9a57-2f1d8c3e4b5a0", false},
        {"0b9d3a6e_5f0c-4c1e-9a57-2f1d8c3e4b5a", false},
        {"0b9d3a6e-5f0c-4c1e-9a57-2f1d8c3e4b/a", false},
        {"0b9d3a6g-5f0c-4c1e-9a57-2f1d8c3e4b5a", false},
        {"", false},
    };
    for (const auto& [text, ok] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(TransferPieces::isTransferID(text), ok);
    }
}

TEST(TransferPieces, NamesContextsAndCounts) {
    EXPECT_EQ(TransferPieces::objectName("pair", idA, 0), "pair/" + idA + "/0");
    EXPECT_EQ(TransferPieces::context(idA, 12), idA + "/12");
    const auto names = TransferPieces::objectNames("pair", idA, 70);
    ASSERT_EQ(names.size(), 70u);
    EXPECT_EQ(names.back(), "pair/" + idA + "/69");
    EXPECT_TRUE(TransferPieces::objectNames("pair", idA, 0).empty());
}

} // namespace
TEST(TransferLog, KeepsABoundedNumberOfEntriesPerPair) {
    // Each "bring" id is the other computer's choice: 3,000 of them keep the file small.
    TempHome home;
    const auto file = TransferLog::defaultFile();
    const TimePoint start = fromEpochSeconds(1'800'000'000.0);
    auto idOf = [](int n) {
        char text[37];
        std::snprintf(text, sizeof text, "00000000-0000-4000-8000-%012d", n);
        return std::string(text);
    };
    TransferLog log(file);
    EXPECT_TRUE(log.claim(idA, "pair-other", start));
    // Claim times rise with n, so the highest numbers are the newest. The last is at start + 2,999
    // s, before the replays at start + 1h.
    for (int n = 0; n < 3'000; ++n)
        ASSERT_TRUE(log.claim(idOf(n), "pair-1", start + std::chrono::seconds(n)));
    TransferLog reread(file);
    EXPECT_FALSE(reread.claim(idOf(2'999), "pair-1", start + 1h)) << "the newest are kept";
    // The oldest id that must survive. If keptPerPair were 100, ids 2,900 to 2,999 would stay and
    // this would ask for 2,900.
    EXPECT_FALSE(reread.claim(idOf(3'000 - static_cast<int>(TransferLog::keptPerPair)), "pair-1", start + 1h));
    EXPECT_FALSE(reread.claim(idA, "pair-other", start + 1h)) << "another pair's entries stay";
    // 3,000 ids of 36 characters would take 108,000 bytes on their own, so this bound fails if
    // nothing is dropped.
    EXPECT_LT(std::filesystem::file_size(file), 40'000u);
}

} // namespace ambervale::relay
