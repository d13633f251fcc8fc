/*
 * Checks the session registry on real folders and real processes. The tests write JSON entries
 * into a temporary sessions folder, let Registry scan, write or clean it, and compare the records
 * or the files that remain. Live children and reaped pids stand on the two sides of the liveness
 * check, and the process queries behind that check have tests of their own. The closing tests
 * rewrite one entry in place between scans, where its size, and in one case its modification time,
 * gives no sign of the change.
 */
#include "core/messaging/Registry.h"

#include "core/common/Json.h"
#include "support/Fixtures.h"
#include "support/ManualClock.h"
#include "support/RealProcesses.h"
#include "support/TempHome.h"

#include <csignal>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

// POSIX leaves this declaration to the program; LiveChild hands its child the environment of the
// test through it.
extern char** environ;

namespace fs = std::filesystem;
using namespace ambervale;
using namespace ambervale::messaging;
using ambervale::testing::realProcesses;
using ambervale::testing::TempHome;

namespace {

// A process that stays alive until the object goes, so entries can name a live pid other than ours.
class LiveChild {
public:
    // The program is run with the argument 600, so a sleep outlasts the tests. When the spawn
    // fails, pid_ is put back to -1, since its content is then unspecified.
    explicit LiveChild(const std::string& program = "/bin/sleep") {
        std::vector<char*> argv = {const_cast<char*>(program.c_str()), const_cast<char*>("600"), nullptr};
        if (::posix_spawn(&pid_, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0)
            pid_ = -1;
    }
    ~LiveChild() { ambervale::testing::killAndReap(pid_); }
    // A copy would kill and reap the same pid a second time.
    LiveChild(const LiveChild&) = delete;
    LiveChild& operator=(const LiveChild&) = delete;
    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
};

// The pid of a process that has ended and been reaped.
pid_t deadPid() {
    // The child leaves by _exit, which runs no exit handlers and flushes no buffers copied from
    // the test program. The wait matters as well: until it is reaped, an ended child still holds
    // its pid and answers kill(pid, 0).
    pid_t pid = ::fork();
    if (pid == 0)
        ::_exit(0);
    ::waitpid(pid, nullptr, 0);
    return pid;
}

// Builds a complete entry whose procStart is the real one of the process. An override replaces or
// adds one key, and null leaves the key present with a null value; to drop a key the caller erases
// it afterwards. The start time is looked up by the pid cut to 32 bits, so 2^32 + self gets the
// start time of our own process and looks genuine but for its range.
Json entry(std::int64_t pid, const std::string& name, Json overrides = Json::object()) {
    Json j = {{"pid", pid},
              {"sessionId", "s-" + std::to_string(pid)},
              {"procStart", Registry::procStartText(static_cast<std::int32_t>(pid), realProcesses())},
              {"version", "2.1.354"},
              {"peerProtocol", 1},
              {"messagingSocketPath", "/tmp/cc-socks/" + std::to_string(pid) + ".sock"},
              {"name", name},
              {"status", "idle"},
              {"kind", "interactive"},
              {"pidDomain", "linux:test"},
              {"updatedAt", 1800000000000LL},
              {"entrypoint", "cli"},
              {"cwd", "/work"}};
    for (auto& [key, value] : overrides.items())
        j[key] = value;
    return j;
}

std::vector<std::string> names(const std::vector<SessionRecord>& records) {
    std::vector<std::string> out;
    for (const auto& r : records)
        out.push_back(r.name);
    return out;
}

// The framework makes a new fixture for each test, so no entry passes from one test to the next.
// The member sessions is built from home and has to stay declared after it.
class RegistryTest : public ::testing::Test {
protected:
    TempHome home;
    fs::path sessions = home.path() / "claude" / "sessions";

    void SetUp() override { fs::create_directories(sessions); }
    void put(const std::string& file, const std::string& text) { ambervale::testing::spit(sessions / file, text); }
};

TEST_F(RegistryTest, ScanListsOnlyReadableEntriesOfLiveProcesses) {
    const pid_t self = ::getpid();
    // This process is alive and its entry is complete, so the excluded pid passed to scan() is
    // what has to keep it out.
    LiveChild excluded;
    const std::string good = entry(self, "good").dump();
    struct Case {
        const char* name;
        std::string file;
        std::string text;
        bool listed;
    };
    const std::vector<Case> cases = {
        {"well-formed entry of our own process", "a.json", good, true},
        {"not named .json", "notes.txt", good, false},
        {".JSON in capitals", "A.JSON", good, false},
        {"not JSON", "a.json", "{not json", false},
        {"a JSON array", "a.json", "[" + good + "]", false},
        {"no pid", "a.json", R"({"name":"x"})", false},
        {"pid 0", "a.json", entry(0, "x").dump(), false},
        {"pid -5", "a.json", entry(-5, "x").dump(), false},
        {"the excluded pid", "a.json", entry(excluded.pid(), "x").dump(), false},
        {"pid as a string of digits", "a.json", entry(self, "x", {{"pid", std::to_string(self)}}).dump(), false},
        {"pid 1e10", "a.json", R"({"pid":1e10,"name":"x"})", false},
        {"pid 4.7", "a.json", R"({"pid":4.7,"name":"x"})", false},
        // Truncated to 32 bits this would be our own pid.
        {"pid beyond 32 bits", "a.json", entry((std::int64_t{1} << 32) + self, "x").dump(), false},
        {"pid of a dead process", "a.json", entry(deadPid(), "x").dump(), false},
        {"pid as null", "a.json", R"({"pid":null,"name":"x"})", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts with an empty folder, so the number of records speaks for its one file
        // alone.
        fs::remove_all(sessions);
        fs::create_directories(sessions);
        put(c.file, c.text);
        auto records = Registry::scan(sessions, excluded.pid(), realProcesses());
        EXPECT_EQ(records.size(), c.listed ? 1u : 0u);
    }
    fs::remove_all(sessions);
    // A valid entry lies beside the folder, so one record shows both that the folder is passed
    // over and that it does not end the scan.
    fs::create_directories(sessions / "folder.json");
    put("a.json", good);
    EXPECT_EQ(Registry::scan(sessions, 0, realProcesses()).size(), 1u) << "a folder named .json is skipped";
}

TEST_F(RegistryTest, ScanReadsFieldsByTypeAndSortsByName) {
    // Five live processes give each entry a pid of its own, so the scan lists them all.
    LiveChild a, b, c, d, e;
    put("1.json", entry(a.pid(), "beta").dump());
    // Three fields have the wrong JSON type. They must read as absent without costing the session
    // its place in the list.
    put("2.json", entry(b.pid(), "gamma", {{"peerProtocol", "1"}, {"version", 2}, {"status", true}}).dump());
    put("3.json", entry(c.pid(), "Alpha").dump());
    // A missing name and an empty one differ: without the key the record is called "pid N", while
    // "" stays as it is and sorts to the front.
    Json unnamed = entry(d.pid(), "");
    unnamed.erase("name");
    put("4.json", unnamed.dump());
    put("5.json", entry(e.pid(), "").dump());

    auto records = Registry::scan(sessions, 0, realProcesses());
    // The files were written in the order beta, gamma, Alpha, so this order has to come from the
    // names. The indexes 1 and 3 below depend on it, hence the ASSERT.
    ASSERT_EQ(names(records),
              (std::vector<std::string>{"", "Alpha", "beta", "gamma", "pid " + std::to_string(d.pid())}));

    const SessionRecord& alpha = records[1];
    EXPECT_EQ(alpha.accountID, sessions.string());
    EXPECT_EQ(alpha.pid, c.pid());
    EXPECT_EQ(alpha.socketPath, "/tmp/cc-socks/" + std::to_string(c.pid()) + ".sock");
    EXPECT_EQ(alpha.version, "2.1.354");
    EXPECT_EQ(alpha.peerProtocol, 1);
    EXPECT_EQ(alpha.status, "idle");
    EXPECT_EQ(alpha.kind, "interactive");
    EXPECT_EQ(alpha.sessionId, "s-" + std::to_string(c.pid()));
    EXPECT_EQ(alpha.cwd, "/work");
    EXPECT_EQ(alpha.entrypoint, "cli");
    EXPECT_TRUE(alpha.hasRequiredFields);

    const SessionRecord& gamma = records[3];
    EXPECT_EQ(gamma.peerProtocol, std::nullopt) << "a protocol given as a string is absent";
    EXPECT_EQ(gamma.version, std::nullopt);
    EXPECT_EQ(gamma.status, std::nullopt);
    EXPECT_TRUE(gamma.hasRequiredFields) << "presence counts, not type";
}

// A null value still counts as a present key, whereas an erased key clears hasRequiredFields;
// either way the session is listed. "with null" sorts before "without updatedAt" because a space
// comes before "o".
TEST_F(RegistryTest, RequiredKeysArePresenceOnly) {
    LiveChild a, b;
    put("a.json", entry(a.pid(), "with null", {{"version", nullptr}}).dump());
    Json missing = entry(b.pid(), "without updatedAt");
    missing.erase("updatedAt");
    put("b.json", missing.dump());

    auto records = Registry::scan(sessions, 0, realProcesses());
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].name, "with null");
    EXPECT_TRUE(records[0].hasRequiredFields);
    EXPECT_EQ(records[0].version, std::nullopt);
    EXPECT_EQ(records[1].name, "without updatedAt");
    EXPECT_FALSE(records[1].hasRequiredFields);
}

TEST_F(RegistryTest, SamePidInTwoFoldersGivesTwoIds) {
    fs::path other = home.path() / "other" / "sessions";
    fs::create_directories(other);
    put("x.json", entry(::getpid(), "one").dump());
    ambervale::testing::spit(other / "x.json", entry(::getpid(), "one").dump());
    auto first = Registry::scan(sessions, 0, realProcesses());
    auto second = Registry::scan(other, 0, realProcesses());
    ASSERT_EQ(first.size(), 1u);
    ASSERT_EQ(second.size(), 1u);
    // The pid and the file name are the same in both folders, so the folder part of the id is what
    // tells the two sessions apart.
    EXPECT_NE(first[0].id(), second[0].id());
    EXPECT_EQ(first[0].id(), sessions.string() + "#" + std::to_string(::getpid()));
}

// A folder that does not exist gives an empty list and a count of 0, not an exception, so callers
// need not check for it first.
TEST_F(RegistryTest, MissingFolderGivesNothing) {
    fs::path missing = home.path() / "nowhere";
    EXPECT_TRUE(Registry::scan(missing, 0, realProcesses()).empty());
    EXPECT_EQ(Registry::removeStaleTrellEntries(missing, {"Ambervale"}, home.paths().socketsDir, realProcesses()), 0);
}

TEST_F(RegistryTest, WrittenEntryIsClaudeCodesFormatAndScansBack) {
    // The fractions show that times are cut to milliseconds, not rounded: 1800000123.4567 s
    // becomes 1800000123456, and 1799999000.9999 s becomes 1799999000999, where rounding would
    // give 1799999001000.
    ManualClock clock(fromEpochSeconds(1'800'000'123.4567));
    const TimePoint started = fromEpochSeconds(1'799'999'000.9999);
    const pid_t self = ::getpid();
    const std::string ticks = Registry::procStartText(self, realProcesses());
    ASSERT_TRUE(Registry::writeEntry(sessions, "Ambervale", self, "0f0e", ticks, started, "/tmp/cc-socks/9.sock",
                                     "2.1.347", "/home/me/.config/Veltrane", realProcesses().pidDomain(), clock));

    fs::path path = Registry::entryPath(sessions, self);
    EXPECT_EQ(path, sessions / (std::to_string(self) + ".json"));
    std::string text = ambervale::testing::slurp(path);
    EXPECT_EQ(text.find('\n'), std::string::npos) << "compact, one line";
    Json j = Json::parse(text);
    EXPECT_EQ(j.size(), 19u);
    // The start time goes to startedAt and nameSince, the clock's time to updatedAt and
    // statusUpdatedAt. The comparison covers keys as well as values, so asksForConvertedSkills
    // must be there as null, not left out.
    const Json expected = {{"pid", self},
                           {"sessionId", "0f0e"},
                           {"cwd", "/home/me/.config/Veltrane"},
                           {"startedAt", 1799999000999LL},
                           {"procStart", ticks},
                           {"version", "2.1.347"},
                           {"peerProtocol", 1},
                           {"peerFeatures", Json::array()},
                           {"kind", "interactive"},
                           {"entrypoint", "cli"},
                           {"pidDomain", realProcesses().pidDomain()},
                           {"asksForConvertedSkills", nullptr},
                           {"messagingSocketPath", "/tmp/cc-socks/9.sock"},
                           {"name", "Ambervale"},
                           {"nameSource", "user"},
                           {"nameSince", 1799999000999LL},
                           {"status", "idle"},
                           {"updatedAt", 1800000123456LL},
                           {"statusUpdatedAt", 1800000123456LL}};
    EXPECT_EQ(j, expected);

    // The entry carries our own pid and true start time, so a scan takes it for a live session.
    // Passing that pid as the excluded one is how a service keeps itself out of its own list.
    auto records = Registry::scan(sessions, 0, realProcesses());
    ASSERT_EQ(records.size(), 1u);
    EXPECT_TRUE(records[0].hasRequiredFields);
    EXPECT_EQ(records[0].name, "Ambervale");
    EXPECT_TRUE(Registry::scan(sessions, self, realProcesses()).empty());

    Registry::removeEntry(sessions, self);
    EXPECT_FALSE(fs::exists(path));
    Registry::removeEntry(sessions, self); // already gone: no error
}

// The sessions folder is not created on the way; the failure comes back as a false result that the
// caller has to check.
TEST_F(RegistryTest, WriteIntoMissingFolderFails) {
    auto written = Registry::writeEntry(home.path() / "absent", "Ambervale", 1, "id", "1", TimePoint{}, "/s", "v", "/",
                                        realProcesses().pidDomain());
    EXPECT_FALSE(written);
}

TEST_F(RegistryTest, PidDomainNamesMachineAndNamespace) {
    std::string machine = ambervale::testing::slurp("/etc/machine-id");
    // Cuts the line feed and any blanks at the end. If nothing but those were there, the search
    // would give npos, npos + 1 is 0, and the whole text would go.
    machine.erase(machine.find_last_not_of("\n ") + 1);
    // The link's text has the form pid:[number] and differs between pid namespaces, where the same
    // pid can mean different processes.
    EXPECT_EQ(realProcesses().pidDomain(), "linux:" + machine + ":" + fs::read_symlink("/proc/self/ns/pid").string());
}

// A socket file left behind as by a listener that ended without cleaning up.
void leaveSocket(const fs::path& path) {
    // bind() creates the file and close() leaves it in place, just what a killed listener leaves.
    // The address starts zeroed and the copy stops one byte short, so the path stays terminated.
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << path;
    ::close(fd);
}

TEST_F(RegistryTest, StaleCleanupRemovesOnlyDeadServiceEntriesAndTheirSocketsInTheFolder) {
    const fs::path socks = home.paths().socketsDir;
    const fs::path elsewhere = home.path() / "elsewhere";
    fs::create_directories(socks);
    fs::create_directories(elsewhere);
    // The rows with a dead process share this pid, so they have one own socket between them,
    // <dead>.sock, however many of the entries are removed.
    const pid_t dead = deadPid();
    const fs::path ownSocket = socks / (std::to_string(dead) + ".sock");
    leaveSocket(ownSocket);
    // These two names do not match the dead pid. They are here to be named by entries below and
    // must outlive the cleanup.
    leaveSocket(socks / "1.sock");
    leaveSocket(elsewhere / "2.sock");
    leaveSocket(elsewhere / "3.sock");
    ambervale::testing::spit(socks / "plain.sock", "a regular file");

    struct Case {
        const char* name;
        Json entry;
        bool removed;
    };
    // An entry goes when its name is one of the given names, its entrypoint is "cli" and its
    // process is not alive; the last four rows each miss one of these. The socket path decides
    // nothing about the entry itself, so even rows with an odd path are removed.
    const std::vector<Case> cases = {
        {"dead, named like the service, socket in the folder",
         entry(dead, "Ambervale", {{"messagingSocketPath", (socks / "1.sock").string()}}), true},
        {"dead, the former name, socket path is a regular file",
         entry(dead, "Veltrane", {{"messagingSocketPath", (socks / "plain.sock").string()}}), true},
        {"dead, socket outside the folder",
         entry(dead, "Ambervale", {{"messagingSocketPath", (elsewhere / "2.sock").string()}}), true},
        {"dead, socket path climbing out of the folder",
         entry(dead, "Ambervale", {{"messagingSocketPath", (socks / ".." / "elsewhere" / "3.sock").string()}}), true},
        {"pid -5, named like the service", entry(-5, "Ambervale"), true},
        {"dead, another entrypoint", entry(dead, "Ambervale", {{"entrypoint", "claude-desktop"}}), false},
        {"dead, another name", entry(dead, "work-1"), false},
        {"alive, named like the service", entry(::getpid(), "Ambervale"), false},
        {"dead, name not a string", entry(dead, "x", {{"name", 7}}), false},
    };
    // The index is the file name, which lets the check below match each file to its case.
    for (size_t i = 0; i < cases.size(); ++i)
        put(std::to_string(i) + ".json", cases[i].entry.dump());

    // The result counts entries, not sockets: five rows are marked as removed, though one socket
    // file goes with them.
    EXPECT_EQ(Registry::removeStaleTrellEntries(sessions, {"Ambervale", "Veltrane"}, socks, realProcesses()), 5);
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        EXPECT_EQ(fs::exists(sessions / (std::to_string(i) + ".json")), !cases[i].removed);
    }
    // symlink_status looks at the path itself and does not follow a link, so a link left there
    // would also show up.
    EXPECT_FALSE(fs::exists(fs::symlink_status(ownSocket))) << "the dead run's own <pid>.sock goes";
    EXPECT_TRUE(fs::exists(fs::symlink_status(socks / "1.sock"))) << "a socket the entry names is not proof of its own";
    EXPECT_TRUE(fs::exists(socks / "plain.sock")) << "only sockets are deleted";
    EXPECT_TRUE(fs::exists(fs::symlink_status(elsewhere / "2.sock"))) << "never outside the sockets folder";
    EXPECT_TRUE(fs::exists(fs::symlink_status(elsewhere / "3.sock")));
}

// The socket has the dead run's own <pid>.sock name and would normally go with the entry. Listing
// it among the live sockets, the last argument, spares the file while the entry is still removed
// and counted.
TEST_F(RegistryTest, StaleCleanupKeepsASocketThatALiveSessionNames) {
    const fs::path socks = home.paths().socketsDir;
    fs::create_directories(socks);
    const pid_t dead = deadPid();
    const fs::path socket = socks / (std::to_string(dead) + ".sock");
    leaveSocket(socket);
    put("1.json", entry(dead, "Ambervale", {{"messagingSocketPath", socket.string()}}).dump());

    EXPECT_EQ(Registry::removeStaleTrellEntries(sessions, {"Ambervale"}, socks, realProcesses(), {socket.string()}), 1);
    EXPECT_FALSE(fs::exists(sessions / "1.json"));
    EXPECT_TRUE(fs::exists(fs::symlink_status(socket))) << "a live session listens there now";
}

// To kill(), 0 means the caller's own process group and -5 means group 5, so a bare signal test
// could answer for processes nobody asked about. Such pids must count as not alive.
TEST(RegistryProcess, Liveness) {
    EXPECT_TRUE(realProcesses().isAlive(::getpid()));
    EXPECT_FALSE(realProcesses().isAlive(0));
    EXPECT_FALSE(realProcesses().isAlive(-5));
    EXPECT_FALSE(realProcesses().isAlive(deadPid()));
}

TEST(RegistryProcess, AnotherUsersProcessIsAlive) {
    // An ordinary user is refused when signalling init, which is the case wanted here. Root is
    // refused nothing, so below a child gives up its rights and asks about its parent instead.
    if (::geteuid() != 0) {
        EXPECT_TRUE(realProcesses().isAlive(1)); // init, refused to us with EPERM
        return;
    }
    const pid_t parent = ::getpid();
    pid_t child = ::fork();
    if (child == 0) {
        // The group has to change first: once the user id is no longer root, setgid() would be
        // refused.
        if (::setgid(65534) != 0 || ::setuid(65534) != 0)
            ::_exit(2);
        ::_exit(::kill(parent, 0) != 0 && errno == EPERM && realProcesses().isAlive(parent) ? 0 : 1);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    // The child's own expectations would be lost with its copy of the program, so its verdict
    // travels in the exit status: 0 for success, 1 for a wrong answer, 2 when it could not give up
    // its rights.
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(RegistryProcess, StartTimeIsTheKernelsTicksEvenWithAnAwkwardName) {
    // The kernel writes the process name in parentheses in /proc/<pid>/stat, before the start
    // time. A name with spaces, digits and parentheses misleads a reader that splits at blanks or
    // stops at the first closing one; the fields have to be counted from the last.
    pid_t child = ::fork();
    if (child == 0) {
        ::prctl(PR_SET_NAME, "a) 1 2 (b", 0, 0, 0);
        ::pause();
        ::_exit(0);
    }
    std::string ticks = Registry::procStartText(child, realProcesses());
    // The child waits in pause() and would never end by itself, so it goes before the assertions,
    // which may leave the test early.
    ambervale::testing::killAndReap(child);
    ASSERT_FALSE(ticks.empty());
    ASSERT_EQ(ticks.find_first_not_of("0123456789"), std::string::npos) << ticks;

    // Independent check: boot time plus the ticks is about now for a process started just now.
    std::string stat = ambervale::testing::slurp("/proc/stat");
    auto at = stat.find("btime ");
    ASSERT_NE(at, std::string::npos);
    double boot = std::stod(stat.substr(at + 6));
    // Ticks count from boot: at 100 a second, 12345 ticks are 123.45 s after it. The wide margin
    // of 120 s still exposes a wrong field, which would hardly land near the present.
    double started = boot + std::stod(ticks) / static_cast<double>(::sysconf(_SC_CLK_TCK));
    EXPECT_NEAR(started, static_cast<double>(std::time(nullptr)), 120.0);

    // Without a process there is no start time, and the answer is an empty string, not an error.
    EXPECT_EQ(Registry::procStartText(deadPid(), realProcesses()), "");
    EXPECT_EQ(Registry::procStartText(0, realProcesses()), "");
}

TEST(RegistryProcess, RecognisesThisProgramByItsExecutableName) {
    TempHome home;
    fs::path program = home.path() / "bin" / "Veltrane";
    fs::create_directories(program.parent_path());
    // The copy behaves as sleep does and shares nothing with the service but its file name, so
    // recognition has to rest on that name.
    fs::copy_file("/bin/sleep", program);
    LiveChild copy(program.string());
    ASSERT_GT(copy.pid(), 0);
    EXPECT_TRUE(Registry::isTrellProcess(copy.pid(), realProcesses()));
    EXPECT_EQ(realProcesses().executablePath(copy.pid()), program);

    fs::remove(program); // the kernel now reports "<path> (deleted)"
    // The suffix has to be taken off, or a service whose file was replaced during an update would
    // no longer be recognised while it runs.
    EXPECT_EQ(realProcesses().executablePath(copy.pid()), program);
    EXPECT_TRUE(Registry::isTrellProcess(copy.pid(), realProcesses()));

    // The test program is alive but has another name, and a dead process has no executable to ask
    // about; both must give false.
    EXPECT_FALSE(Registry::isTrellProcess(::getpid(), realProcesses()));
    EXPECT_FALSE(Registry::isTrellProcess(deadPid(), realProcesses()));
    EXPECT_EQ(realProcesses().executablePath(0), std::nullopt);
}

} // namespace

TEST_F(RegistryTest, RescanSeesAnEntryRewrittenInPlaceAtOnce) {
    // Same size, same file, same moment: "idle" becomes "busy" between two scans.
    const pid_t self = ::getpid();
    put("a.json", entry(self, "alpha", {{"status", "idle"}}).dump());
    ASSERT_EQ(Registry::scan(sessions, 0, realProcesses()).at(0).status, "idle");
    // The scan above saw "idle", so starting with "busy" makes each round a real change from the
    // one before.
    for (const char* status : {"busy", "idle", "busy"}) {
        {
            // "r+" writes over the existing file without emptying or replacing it. Both words have
            // four letters, so the new text covers the old one exactly and the size stays the
            // same.
            FILE* f = std::fopen((sessions / "a.json").c_str(), "r+");
            ASSERT_NE(f, nullptr);
            std::string text = entry(self, "alpha", {{"status", status}}).dump();
            std::fwrite(text.data(), 1, text.size(), f);
            std::fclose(f);
        }
        auto records = Registry::scan(sessions, 0, realProcesses());
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0].status, status);
    }
    // Nothing read earlier may outlive the file.
    fs::remove(sessions / "a.json");
    EXPECT_TRUE(Registry::scan(sessions, 0, realProcesses()).empty());
}

TEST_F(RegistryTest, RescanSeesAnInPlaceRewriteThatKeepsTheFilesSizeAndTime) {
    // A tool that keeps times (cp -p, rsync), or a file system that keeps whole seconds, leaves a
    // rewrite with the size and modification time of the write before it, however long ago that was.
    const pid_t self = ::getpid();
    const fs::path file = sessions / "a.json";
    // One second back is close to the scan, ten seconds is well past it, so a rule that distrusts
    // just the recently changed files would not pass both.
    for (std::time_t back : {1, 10}) {
        SCOPED_TRACE(back);
        const timespec second{std::time(nullptr) - back, 0};
        const timespec times[2] = {second, second};
        for (const char* status : {"idle", "busy", "idle"}) {
            SCOPED_TRACE(status);
            // The first round creates the file; the later ones write over the same one.
            FILE* f = std::fopen(file.c_str(), fs::exists(file) ? "r+" : "w");
            ASSERT_NE(f, nullptr);
            std::string text = entry(self, "alpha", {{"status", status}}).dump();
            std::fwrite(text.data(), 1, text.size(), f);
            std::fclose(f);
            // Sets access and modification time to the same whole second after each write. The
            // kernel's own change time cannot be set this way and moves on, so it still bears a
            // trace of the rewrite.
            ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
            auto records = Registry::scan(sessions, 0, realProcesses());
            ASSERT_EQ(records.size(), 1u);
            EXPECT_EQ(records[0].status, status);
        }
    }
}
