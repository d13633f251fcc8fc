// The registry read through a process table the test fills in: liveness by start time, entries that
// cannot be read or would stall the reader, our own entry written over a link, and the live view
// that must answer exactly what a full rescan answers.

#include "core/messaging/RegistryView.h"
#include "core/common/FileIO.h"
#include "core/common/Json.h"
#include "core/messaging/Registry.h"
#include "platform/linux/InotifyFolderWatch.h"
#include "support/FakeProcessTable.h"
#include "support/TempHome.h"

#include <chrono>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ambervale::messaging {
namespace {

namespace fs = std::filesystem;
using testing::FakeProcessTable;

// Gives each test its own temporary home and a process table holding just what the test adds, so
// liveness does not depend on what runs on the machine. Entry files and processes are set up
// separately. sessions is computed from home and must stay declared after it.
class RegistryWithFakeProcesses : public ::testing::Test {
protected:
    testing::TempHome home;
    fs::path sessions = home.path() / "sessions";
    FakeProcessTable processes;

    void SetUp() override { fs::create_directories(sessions); }

    // The default procStart of "100" matches the startTicks of 100 that most tests give their
    // processes. Keys in extra replace the defaults, and nullptr stores a JSON null, which the
    // view tests use for an entry without procStart. A failed write ends this helper but not the
    // calling test.
    void write(std::int32_t pid, const std::string& name, Json extra = Json::object()) {
        Json j = {{"pid", pid},
                  {"name", name},
                  {"procStart", "100"},
                  {"messagingSocketPath", "/s/" + std::to_string(pid) + ".sock"}};
        for (auto& [k, v] : extra.items())
            j[k] = v;
        ASSERT_TRUE(writeFileAtomic(sessions / (std::to_string(pid) + ".json"), j.dump()).ok());
    }
    std::vector<std::string> names(const std::vector<SessionRecord>& records) {
        std::vector<std::string> out;
        for (const auto& r : records)
            out.push_back(r.name);
        return out;
    }
};

TEST_F(RegistryWithFakeProcesses, AnEntryIsLiveOnlyWhileItsPidKeepsItsStartTime) {
    // An absent process means the pid does not exist, while an empty Process runs with an unknown
    // start time. A null procStart stands for a file without that key. Just a missing process or
    // two known, differing start times make an entry dead; where either time is unknown or
    // unreadable, the entry stays live.
    struct Case {
        const char* name;
        std::optional<FakeProcessTable::Process> process;
        Json procStart;
        bool live;
    };
    const std::vector<Case> cases = {
        {"same start time", FakeProcessTable::Process{.startTicks = 100}, "100", true},
        {"pid reused by a later process", FakeProcessTable::Process{.startTicks = 4711}, "100", false},
        {"start time of the process unknown", FakeProcessTable::Process{}, "100", true},
        {"entry without procStart", FakeProcessTable::Process{.startTicks = 4711}, nullptr, true},
        {"procStart in another form", FakeProcessTable::Process{.startTicks = 4711}, "Sat Dec 26 10:00:00 2026", true},
        {"no such process", std::nullopt, "100", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The rows share pid 42, so the process and the file of the row before must go first.
        processes.remove(42);
        if (c.process)
            processes.add(42, *c.process);
        Json extra = c.procStart.is_null() ? Json::object() : Json{{"procStart", c.procStart}};
        fs::remove(sessions / "42.json");
        // Written by hand because write would put its default procStart into the file.
        if (c.procStart.is_null())
            ASSERT_TRUE(writeFileAtomic(sessions / "42.json", Json{{"pid", 42}, {"name", "w"}}.dump()).ok());
        else
            write(42, "w", extra);
        EXPECT_EQ(Registry::scan(sessions, 0, processes).size(), c.live ? 1u : 0u);
    }
}

TEST_F(RegistryWithFakeProcesses, EntriesThatAreNotSmallRegularFilesAreSkippedWithoutWaiting) {
    // The four processes run with the right start time, so a name missing from the scan is due to
    // its file and not to liveness.
    processes.add(1, {.startTicks = 100});
    processes.add(2, {.startTicks = 100});
    processes.add(3, {.startTicks = 100});
    processes.add(4, {.startTicks = 100});
    write(1, "plain");
    // Nobody writes to this FIFO, so a plain blocking open for reading would wait forever.
    ASSERT_EQ(::mkfifo((sessions / "2.json").c_str(), 0600), 0);
    write(3, "linked");
    // The linked file holds a valid entry for a live process, so being a link is what gets it
    // skipped.
    fs::rename(sessions / "3.json", home.path() / "elsewhere.json");
    fs::create_symlink(home.path() / "elsewhere.json", sessions / "3.json");
    // The name alone is as long as the limit, so the JSON around it takes the file over.
    write(4, std::string(Registry::maxEntryBytes, 'n'));

    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(names(Registry::scan(sessions, 0, processes)), std::vector<std::string>{"plain"});
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2)) << "a FIFO never blocks the scan";
    EXPECT_EQ(Registry::readEntry(sessions, sessions / "2.json"), std::nullopt);
}

// Writing through the link would overwrite the user's file and leave the link in place. The checks
// therefore cover both sides: the target's text is unchanged, and the path now holds an entry that
// is not a link.
TEST_F(RegistryWithFakeProcesses, OurEntryReplacesALinkPutInItsPlaceAndLeavesItsTargetAlone) {
    const fs::path target = home.write("notes.txt", "the user's own file");
    fs::create_symlink(target, Registry::entryPath(sessions, 77));
    ASSERT_TRUE(Registry::writeEntry(sessions, "Ambervale", 77, "id", "1", TimePoint{}, "/s/77.sock", "2.1.354", "/",
                                     processes.pidDomain())
                    .ok());
    EXPECT_EQ(home.read("notes.txt"), "the user's own file");
    EXPECT_FALSE(fs::is_symlink(Registry::entryPath(sessions, 77)));
    EXPECT_EQ(parseJson(testing::slurp(Registry::entryPath(sessions, 77)))->value("name", ""), "Ambervale");
}

// Names compare without regard to case, so the three tie and the pid decides. A case-sensitive
// order would put Alpha, pid 20, first, and the order of writing, 30, 10, 20, differs from the
// expected one too.
TEST_F(RegistryWithFakeProcesses, EqualNamesSortByPid) {
    for (std::int32_t pid : {30, 10, 20}) {
        processes.add(pid, {.startTicks = 100});
        write(pid, pid == 20 ? "Alpha" : "alpha");
    }
    const auto records = Registry::scan(sessions, 0, processes);
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0].pid, 10);
    EXPECT_EQ(records[1].pid, 20);
    EXPECT_EQ(records[2].pid, 30);
}

// Fractions are cut towards zero, so 1.5 gives 1 and -0.5 gives 0. A string, or a number too large
// for 64 bits, gives no value, but the entry itself is still listed.
TEST_F(RegistryWithFakeProcesses, PeerProtocolTakesTheIntegerValueOfANumber) {
    processes.add(5, {.startTicks = 100});
    for (const auto& [value, expected] : std::vector<std::pair<Json, std::optional<std::int64_t>>>{
             {1.5, 1}, {2, 2}, {"1", std::nullopt}, {-0.5, 0}, {1e300, std::nullopt}}) {
        SCOPED_TRACE(value.dump());
        write(5, "p", {{"peerProtocol", value}});
        const auto records = Registry::scan(sessions, 0, processes);
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0].peerProtocol, expected);
    }
}

// The view, kept up to date from change notices, against a full rescan after each kind of change.
TEST_F(RegistryWithFakeProcesses, TheLiveViewEqualsAFullRescanAfterEveryKindOfChange) {
    RegistryView view(std::shared_ptr<platform::FolderWatch>(platform::InotifyFolderWatch::create()));
    for (std::int32_t pid = 1; pid <= 6; ++pid)
        processes.add(pid, {.startTicks = 100});
    // Each step is taken in by refresh (which consumes the notices) and then answered by scan.
    auto same = [&](const char* step) {
        SCOPED_TRACE(step);
        view.refresh({sessions}, 0, processes);
        EXPECT_EQ(view.scan(sessions, 0, processes), Registry::scan(sessions, 0, processes));
    };
    same("empty");
    write(1, "one");
    write(2, "two");
    same("created by rename (atomic writes)");
    {
        // The stream closes at the end of this block, so the text is in the file before the next
        // comparison.
        std::ofstream out(sessions / "3.json");
        out << Json{{"pid", 3}, {"name", "three"}, {"procStart", "100"}}.dump();
    }
    same("created in place");
    {
        // Rewritten in place, same size, within the same instant: only the notice tells.
        std::ofstream out(sessions / "3.json", std::ios::trunc);
        out << Json{{"pid", 3}, {"name", "thre3"}, {"procStart", "100"}}.dump();
    }
    same("rewritten in place");
    write(2, "two", {{"status", "busy"}});
    same("replaced by rename");
    fs::remove(sessions / "1.json");
    same("deleted");
    fs::rename(sessions / "2.json", sessions / "2.json.old");
    same("renamed away");
    // A process ending changes nothing in the folder and sends no notice, so the view has to find
    // this out from the process table.
    processes.remove(3);
    same("process ended, file left");
    // Checked before the folder is removed and the view invalidated, steps that are not held to a
    // single full read.
    EXPECT_EQ(view.fullReads(), 1u) << "every change so far came from the notices";
    fs::remove_all(sessions);
    same("folder gone");
    fs::create_directories(sessions);
    write(4, "four");
    same("folder back");
    view.invalidate();
    same("after a full re-read");
    // The folder now holds just 4.json, so entries from before its removal must not linger.
    EXPECT_EQ(view.heldEntries(), 1u);
}

// A process table whose generation the test moves by hand, so it can tell a kept answer from a new one.
class HeldGenerationTable final : public platform::ProcessTable {
public:
    explicit HeldGenerationTable(const FakeProcessTable& inner) : inner_(inner) {}
    std::uint64_t generation = 0;
    // Counts calls to isRunning, which is const, hence mutable. A count that stays the same shows
    // that the view answered without asking.
    mutable int runningQuestions = 0;
    bool isAlive(std::int32_t pid) const override { return inner_.isAlive(pid); }
    std::optional<std::uint64_t> startTicks(std::int32_t pid) const override { return inner_.startTicks(pid); }
    bool isRunning(std::int32_t pid, std::uint64_t ticks) const override {
        ++runningQuestions;
        return inner_.isRunning(pid, ticks);
    }
    std::uint64_t runningGeneration() const override { return generation; }
    std::optional<std::filesystem::path> executablePath(std::int32_t pid) const override {
        return inner_.executablePath(pid);
    }
    std::optional<std::map<std::string, std::string>> environment(std::int32_t pid) const override {
        return inner_.environment(pid);
    }
    std::vector<std::int32_t> processIDs() const override { return inner_.processIDs(); }
    std::string pidDomain() const override { return inner_.pidDomain(); }

private:
    // Held by reference, so processes the test adds or removes later show at once, while the
    // generation stays put until the test moves it. The inner table must outlive this one.
    const FakeProcessTable& inner_;
};

// The view may repeat its last list as long as no entry changed, the exclusion is the same, the
// table's generation stands still and each listed entry has a procStart. The steps below break
// these conditions in turn.
TEST_F(RegistryWithFakeProcesses, TheLiveListIsKeptUntilAnEntryChangesOrTheProcessTableMovesOn) {
    RegistryView view(std::shared_ptr<platform::FolderWatch>(platform::InotifyFolderWatch::create()));
    HeldGenerationTable table(processes);
    for (std::int32_t pid = 1; pid <= 3; ++pid)
        processes.add(pid, {.startTicks = 100});
    write(1, "one");
    write(2, "two");
    write(3, "three", {{"procStart", nullptr}});

    EXPECT_EQ(names(view.scan(sessions, 0, table)), (std::vector<std::string>{"one", "three", "two"}));
    const auto generation = view.generation();
    const int asked = table.runningQuestions;
    EXPECT_EQ(names(view.scan(sessions, 0, table)), (std::vector<std::string>{"one", "three", "two"}));
    // The rise of two matches the two entries that have a procStart; isRunning takes a start time,
    // which the entry of three does not supply.
    EXPECT_EQ(table.runningQuestions, asked + 2) << "an entry without procStart is asked about every time";

    fs::remove(sessions / "3.json");
    EXPECT_EQ(names(view.scan(sessions, 0, table)), (std::vector<std::string>{"one", "two"}));
    const int withoutThree = table.runningQuestions;
    EXPECT_EQ(names(view.scan(sessions, 0, table)), (std::vector<std::string>{"one", "two"}));
    EXPECT_EQ(table.runningQuestions, withoutThree) << "nothing changed: the kept list is the answer";
    EXPECT_GT(view.generation(), generation);
    const auto kept = view.generation();
    // Reading the generation must not advance it, or callers comparing it would see changes that
    // never happened.
    EXPECT_EQ(view.generation(), kept);

    processes.remove(2);
    EXPECT_EQ(names(view.scan(sessions, 0, table)), (std::vector<std::string>{"one", "two"}))
        << "the table said nothing ended, so the kept answer stands";
    // Moving the generation is what makes the view ask again, and the process removed above now
    // drops out.
    table.generation = 1;
    EXPECT_EQ(names(view.scan(sessions, 0, table)), (std::vector<std::string>{"one"}));
    EXPECT_GT(view.generation(), kept);
    // Pid 1 is the one live entry left, so excluding it empties the list.
    EXPECT_EQ(names(view.scan(sessions, 1, table)), (std::vector<std::string>{})) << "another exclusion";
    // The table's generation stays at 1 here, so the new file alone must renew the list.
    write(4, "four");
    processes.add(4, {.startTicks = 100});
    EXPECT_EQ(names(view.scan(sessions, 0, table)), (std::vector<std::string>{"four", "one"}));
}

// wouldRead says whether a refresh could learn anything without a notice: only once every folder is
// watched and read, and its live list answered for the same exclusion and process generation.
TEST_F(RegistryWithFakeProcesses, WouldReadUntilEveryFolderIsWatchedReadAndAnswered) {
    RegistryView view(std::shared_ptr<platform::FolderWatch>(platform::InotifyFolderWatch::create()));
    HeldGenerationTable table(processes);
    processes.add(1, {.startTicks = 100});
    write(1, "one");
    const std::vector<fs::path> folders{sessions};
    EXPECT_TRUE(view.wouldRead(folders, 0, 0)) << "never read";
    // The table's generation is 0, so the kept answer is for exclusion 0 and generation 0; the
    // next checks change one of these at a time.
    view.refresh(folders, 0, table);
    EXPECT_FALSE(view.wouldRead(folders, 0, 0));
    EXPECT_TRUE(view.wouldRead(folders, 1, 0)) << "another exclusion";
    EXPECT_TRUE(view.wouldRead(folders, 0, 1)) << "the process table moved on";
    // The sessions folder is still up to date, so the missing one alone must turn the answer.
    EXPECT_TRUE(view.wouldRead({sessions, home.path() / "missing"}, 0, 0)) << "a folder that cannot be watched";
    view.invalidate();
    EXPECT_TRUE(view.wouldRead(folders, 0, 0)) << "invalidated";
    view.refresh(folders, 0, table);
    EXPECT_FALSE(view.wouldRead(folders, 0, 0));
    write(2, "two", {{"procStart", nullptr}});
    processes.add(2, {.startTicks = 100});
    view.refresh(folders, 0, table);
    EXPECT_TRUE(view.wouldRead(folders, 0, 0)) << "an entry without procStart is asked about every time";

    // Built without a folder watch, this view gets no notices and cannot know that its last
    // reading still holds.
    RegistryView unwatched;
    unwatched.refresh(folders, 0, table);
    EXPECT_TRUE(unwatched.wouldRead(folders, 0, 0)) << "without a watch every refresh reads";
}

} // namespace
} // namespace ambervale::messaging
