/*
 * Checks the text form of log records and what happens to the file behind them. The events share
 * one fixed time, so whole records and files can be compared byte for byte. The form is tested
 * through EventLog::record, which needs no log object; the other tests write through a log under a
 * temporary home and then read the disk. They make the home before the log, whose path lies in
 * that home's state folder. Between them they cover the first write, rotation, a file changed
 * between two writes, and a folder that can't be created.
 */
#include "core/messaging/EventLog.h"
#include "support/TempHome.h"

#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace ambervale::messaging {
namespace {

namespace fs = std::filesystem;
using testing::slurp;
using testing::spit;
using testing::TempHome;

// 2025-03-01T14:05:09Z
const TimePoint when = fromEpochSeconds(1740837909.0);

// Stamps each event with the fixed time above, which is why each expected record starts with
// 2025-03-01T14:05:09Z.
TrellEvent event(TrellEvent::Kind kind, std::string text) {
    return TrellEvent(kind, std::move(text), when);
}

// A record starts at the left margin and its further lines are indented by four spaces, so a line
// break inside a text can't start a new record. "\r\n" counts as one break and a lone "\r" as one
// too. Control characters, the Unicode line separators and bytes that aren't valid UTF-8 come out
// as escapes; tabs and ordinary non-ASCII letters stay as they are.
TEST(EventLog, RecordForm) {
    struct Case {
        const char* name;
        TrellEvent event;
        // No value and an empty string differ: the first writes no body line, the second writes "
        // text: " with nothing after it.
        std::optional<std::string> body;
        std::string expected;
    } cases[] = {
        {"no body", event(TrellEvent::Kind::info, "Left all accounts."), std::nullopt,
         "2025-03-01T14:05:09Z [info] Left all accounts.\n"},
        {"three-line body", event(TrellEvent::Kind::forwarded, "a (A) \u2192 b (B), 5 bytes"), "one\ntwo\nthree",
         "2025-03-01T14:05:09Z [forwarded] a (A) \u2192 b (B), 5 bytes\n    text: one\n    two\n    three\n"},
        {"empty body still writes its line", event(TrellEvent::Kind::sent, "You"), "",
         "2025-03-01T14:05:09Z [sent] You\n    text: \n"},
        {"body ending in a line feed", event(TrellEvent::Kind::received, "r"), "hi\n",
         "2025-03-01T14:05:09Z [received] r\n    text: hi\n    \n"},
        {"a text cannot forge a record", event(TrellEvent::Kind::dropped, "x\n2025-01-01T00:00:00Z [info] fake"),
         std::nullopt, "2025-03-01T14:05:09Z [dropped] x\n    2025-01-01T00:00:00Z [info] fake\n"},
        {"carriage returns count as breaks", event(TrellEvent::Kind::info, "a\rb\r\nc"), "d\re",
         "2025-03-01T14:05:09Z [info] a\r    b\r\n    c\n    text: d\r    e\n"},
        {"control characters and separators are escaped",
         event(TrellEvent::Kind::info, std::string("n") + '\0' + "ul e\x1b[31m b\a v\v f\f d\x7f tab\tok"),
         "nel\u0085 ls\u2028 ps\u2029 bad\xff\xc3 fine \u00e9\u2192",
         "2025-03-01T14:05:09Z [info] n\\x00ul e\\x1B[31m b\\x07 v\\x0B f\\x0C d\\x7F tab\tok\n"
         "    text: nel\\u0085 ls\\u2028 ps\\u2029 bad\\xFF\\xC3 fine \u00e9\u2192\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(EventLog::record(c.event, c.body), c.expected);
    }
}

TEST(EventLog, FirstRecordCreatesFolderAndPrivateFile) {
    TempHome home;
    EventLog log;
    EXPECT_EQ(log.file(), home.paths().stateHome / "Veltrane" / "trell.log");
    // Makes sure that the folder found later was created by the write and not by the test's setup.
    ASSERT_FALSE(fs::exists(log.file().parent_path()));

    log.write(event(TrellEvent::Kind::info, "first"));
    log.write(event(TrellEvent::Kind::sent, "second"), "body");
    EXPECT_EQ(slurp(log.file()),
              "2025-03-01T14:05:09Z [info] first\n2025-03-01T14:05:09Z [sent] second\n    text: body\n");
    struct stat st {};
    ASSERT_EQ(::stat(log.file().c_str(), &st), 0);
    // The mask keeps the permission bits and drops the file type. 0600 lets just the owner read
    // and write.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// The size is judged before the new record is added: a file of exactly 1,000,000 bytes still takes
// the record and ends up above the limit, while 1,000,001 bytes are moved aside first.
TEST(EventLog, RotatesOnlyAboveTheLimit) {
    struct Case {
        const char* name;
        std::uintmax_t size;
        bool rotates;
    } cases[] = {{"exactly the limit", 1'000'000, false}, {"one byte more", 1'000'001, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempHome home;
        EventLog log;
        const fs::path older = log.file().parent_path() / "trell.log.1";
        fs::create_directories(log.file().parent_path());
        spit(log.file(), std::string(c.size, 'x'));
        // Filled beforehand to show both outcomes: a rotation replaces this older generation, and
        // a plain append must leave it alone.
        spit(older, "an older generation");

        log.write(event(TrellEvent::Kind::info, "next"));
        const std::string record = "2025-03-01T14:05:09Z [info] next\n";
        if (c.rotates) {
            EXPECT_EQ(slurp(log.file()), record);
            EXPECT_EQ(fs::file_size(older), c.size);
        } else {
            EXPECT_EQ(fs::file_size(log.file()), c.size + record.size());
            EXPECT_EQ(slurp(older), "an older generation");
        }
    }
}

// The log stays open between writes; whatever happened to the file at its path in between, the next
// record goes to the file that is there now, and the size that decides rotation is the file's own.
TEST(EventLog, EachRecordGoesToTheFileNowAtThePath) {
    const std::string first = "2025-03-01T14:05:09Z [info] first\n";
    const std::string second = "2025-03-01T14:05:09Z [info] second\n";
    struct Case {
        const char* name;
        // Runs while the log object is still alive, between its two writes.
        std::function<void(const fs::path& file, const fs::path& aside)> between;
        // What the file at the path and the one put aside hold after the second write.
        std::string atPath;
        // Empty means that nothing is checked for the file put aside.
        std::string asideHolds;
    } cases[] = {
        {"moved aside", [](const fs::path& file, const fs::path& aside) { fs::rename(file, aside); }, second, first},
        {"deleted", [](const fs::path& file, const fs::path&) { fs::remove(file); }, second, ""},
        {"folder deleted", [](const fs::path& file, const fs::path&) { fs::remove_all(file.parent_path()); }, second,
         ""},
        {"replaced",
         [](const fs::path& file, const fs::path& aside) {
             // Renaming over the path puts a different file there. The second record must be added
             // to it, not to the one opened for the first.
             spit(aside, "another file\n");
             fs::rename(aside, file);
         },
         "another file\n" + second, ""},
        {"grown past the limit by another writer",
         [](const fs::path& file, const fs::path&) {
             // The file then holds the 34 bytes of the first record plus the full limit. A log
             // that counted just its own bytes would see 34 and not rotate.
             std::ofstream(file, std::ios::app) << std::string(EventLog::rotationBytes, 'x');
         },
         second, ""},
        {"left alone", [](const fs::path&, const fs::path&) {}, first + second, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempHome home;
        EventLog log;
        const fs::path aside = home.paths().stateHome / "aside.log";
        log.write(event(TrellEvent::Kind::info, "first"));
        c.between(log.file(), aside);
        log.write(event(TrellEvent::Kind::info, "second"));
        EXPECT_EQ(slurp(log.file()), c.atPath);
        if (!c.asideHolds.empty()) {
            EXPECT_EQ(slurp(aside), c.asideHolds);
        }
        // True where the second record stands alone in a new file, which must again be private.
        // The replaced file is left out, as its permissions come from the test.
        if (c.atPath == second) { // a file the log made itself
            struct stat st {};
            ASSERT_EQ(::stat(log.file().c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 0777, 0600u);
        }
    }
}

TEST(EventLog, AnUnwritableFolderOnlyLosesLines) {
    TempHome home;
    // The log folder's place is taken by a file: nothing can be written, and nothing throws.
    fs::create_directories(home.paths().stateHome);
    // A plain file at this path makes creating the folder fail.
    spit(home.paths().stateHome / "Veltrane", "not a folder");
    EventLog log;
    EXPECT_NO_THROW(log.write(event(TrellEvent::Kind::error, "lost")));
    // The failed write must also leave the file in the way untouched.
    EXPECT_EQ(slurp(home.paths().stateHome / "Veltrane"), "not a folder");
}

} // namespace
} // namespace ambervale::messaging
