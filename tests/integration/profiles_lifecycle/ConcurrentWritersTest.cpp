// Several processes change the registry and the shell block at the same moment, as two copies of
// the program (or the program and its companion tool's locking peers) do: no entry and no command
// line is lost, and a writer that cannot get the lock in time says so instead of skipping its change.

#include "support/InChild.h"
#include "support/LifecycleWorld.h"

#include "core/common/FileIO.h"

#include <gtest/gtest.h>
#include <set>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace ambervale;
using namespace ambervale::profiles;
using namespace ambervale::testing;
using namespace std::chrono_literals;

namespace {

// Starts one process per task, all held at a gate and let go together; each exits 0 when its task
// answers nothing (success) and prints the answer otherwise. Returns the failures.
std::vector<std::string> atOnce(const std::vector<std::function<std::string()>>& tasks) {
    int gate[2];
    int report[2];
    EXPECT_EQ(::pipe(gate), 0);
    EXPECT_EQ(::pipe(report), 0);
    std::vector<pid_t> children;
    for (const auto& task : tasks) {
        pid_t pid = ::fork();
        if (pid == 0) {
            ::close(gate[1]);
            ::close(report[0]);
            char c;
            (void)::read(gate[0], &c, 1); // returns at end of file, when the gate closes
            std::string failure = task();
            if (!failure.empty()) {
                failure += "\n";
                (void)::write(report[1], failure.data(), failure.size());
            }
            ::_exit(failure.empty() ? 0 : 1);
        }
        children.push_back(pid);
    }
    ::close(gate[0]);
    ::close(report[1]);
    ::close(gate[1]); // all go
    std::vector<std::string> failures;
    for (pid_t pid : children) {
        int status = 0;
        ::waitpid(pid, &status, 0);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
            failures.push_back("a writer failed");
    }
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = ::read(report[0], buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<size_t>(n));
    ::close(report[0]);
    if (!text.empty())
        failures.push_back(text);
    return failures;
}

// Runs `change` again while it answers that the lock was busy for too long (what a writer told to
// try again in a moment does; on a loaded machine the other side can hold the lock for seconds in
// all), at most ten times; any other failure, or the last, is the answer.
template <typename Change> Result<void> tryingAgain(Change change) {
    Result<void> done = change();
    for (int again = 0; again < 10 && !done && done.error().code == lockTimeoutCode; ++again)
        done = change();
    return done;
}

std::set<std::string> storedNames() {
    std::set<std::string> names;
    for (const auto& profile : ProfileRegistry::load())
        names.insert(profile.name);
    return names;
}

} // namespace

TEST(ConcurrentWriters, EightCreationsAtOnceKeepEveryEntryCommandAndReadRule) {
    LifecycleWorld world;
    std::vector<std::function<std::string()>> tasks;
    std::set<std::string> names;
    for (int i = 0; i < 8; ++i) {
        const std::string name = "acct" + std::to_string(i);
        names.insert(name);
        tasks.push_back([&world, name] {
            auto made = world.create(request(name, false, true));
            return made.ok() ? std::string() : name + ": " + made.error().message;
        });
    }
    EXPECT_EQ(atOnce(tasks), std::vector<std::string>{});
    EXPECT_EQ(storedNames(), names);
    auto commands = aliasNames(world.at(".bashrc"));
    EXPECT_EQ(std::set<std::string>(commands.begin(), commands.end()).size(), 8u);
    EXPECT_EQ(commands.size(), 8u);
    // The last creation brought every account's rules in line with all eight.
    for (const auto& name : names)
        EXPECT_EQ(jsonFile(world.at(".claude-" + name + "/settings.json"))["pellmoorManagedDeny"].size(), 7u) << name;
}

TEST(ConcurrentWriters, TwoProcessesAddingAHundredEntriesAndFiftyCommandsEachLoseNone) {
    LifecycleWorld world;
    std::vector<std::function<std::string()>> tasks;
    for (const std::string side : {"a", "b"}) {
        tasks.push_back([side] {
            for (int i = 0; i < 100; ++i) {
                ClaudeProfile profile;
                profile.name = side + std::to_string(i);
                if (auto added = tryingAgain([&] { return ProfileRegistry::add(profile); }); !added)
                    return added.error().message;
            }
            return std::string();
        });
        tasks.push_back([&world, side] {
            for (int i = 0; i < 50; ++i) {
                const std::string name = "claude-" + side + std::to_string(i);
                if (auto added = tryingAgain([&] {
                        return ShellAliases::add(name, "/h/." + name, std::nullopt, "bash",
                                                 world.at(".bashrc").string(), world.clock);
                    });
                    !added)
                    return added.error().message;
            }
            return std::string();
        });
    }
    EXPECT_EQ(atOnce(tasks), std::vector<std::string>{});
    EXPECT_EQ(storedNames().size(), 200u);
    EXPECT_EQ(aliasNames(world.at(".bashrc")).size(), 100u);
    EXPECT_EQ(jsonFile(ProfileRegistry::path() + ".bak")["profiles"].size(), 199u);
}

TEST(ConcurrentWriters, ALockHeldTooLongIsAClearErrorAndNothingIsWritten) {
    LifecycleWorld world;
    ASSERT_TRUE(ProfileRegistry::add(ClaudeProfile{.name = "home"}).ok());
    const std::string before = slurp(ProfileRegistry::path());

    // Another process takes the lock and keeps it until told to stop.
    int hold[2], ready[2];
    ASSERT_EQ(::pipe(hold), 0);
    ASSERT_EQ(::pipe(ready), 0);
    pid_t holder = ::fork();
    if (holder == 0) {
        ::close(hold[1]);
        ::close(ready[0]);
        auto lock = FileLock::acquire(ProfileRegistry::lockPath(), 1s);
        (void)::write(ready[1], lock ? "y" : "n", 1);
        char c;
        (void)::read(hold[0], &c, 1);
        ::_exit(0);
    }
    ::close(hold[0]);
    ::close(ready[1]);
    char answer = 0;
    ASSERT_EQ(::read(ready[0], &answer, 1), 1);
    ASSERT_EQ(answer, 'y');

    auto refused = ProfileRegistry::modify(ProfileRegistry::adding(ClaudeProfile{.name = "work"}), 300ms);
    ::close(hold[1]);
    int status = 0;
    ::waitpid(holder, &status, 0);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().code, lockTimeoutCode);
    EXPECT_NE(refused.error().message.find("profiles.json.lock"), std::string::npos) << refused.error().message;
    EXPECT_EQ(slurp(ProfileRegistry::path()), before);
    // Once the other process is gone, the change goes through.
    EXPECT_TRUE(ProfileRegistry::add(ClaudeProfile{.name = "work"}).ok());
}

// The companion tool writes the registry without the lock: here, right after a creation's write, it
// puts back what it had read before, with an account of its own added. The creation reads the file
// back, finds its entry gone and writes it again, so every account it reports stays listed.
TEST(ConcurrentWriters, ACreationSurvivesAWriterThatTakesNoLock) {
    LifecycleWorld world;
    ASSERT_TRUE(ProfileRegistry::add(ClaudeProfile{.name = "home"}).ok());
    for (const std::string name : {"work", "play", "lab"}) {
        SCOPED_TRACE(name);
        const std::string stale = slurp(ProfileRegistry::path());
        Json theirs = Json::parse(stale);
        theirs["profiles"].push_back(Json{{"name", "pm-" + name}});
        auto context = world.context();
        context.afterRegistryWrite = [&] { spit(ProfileRegistry::path(), theirs.dump(2)); }; // no lock, no rename
        auto made = ProfileManager::create(request(name, false, true), context);
        ASSERT_TRUE(made.ok()) << made.error().message;
        const auto names = storedNames();
        EXPECT_TRUE(names.count(name));
        EXPECT_TRUE(names.count("pm-" + name)) << "the other writer's account is kept too";
        EXPECT_TRUE(names.count("home"));
    }
}
