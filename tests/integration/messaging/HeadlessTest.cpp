// Veltrane without windows, tested from outside: it runs the service on config.json, reports each
// status on one line of standard error and leaves every account on SIGTERM or SIGINT.

#include "TrellServiceFixture.h"

#include "core/messaging/ConfigStore.h"

#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>

namespace ambervale::messaging::test {
namespace {

// Owns one child process and the read end of its standard error. The constructor starts it,
// waitForLine() collects its output, and stop() signals and reaps it. The destructor kills a child
// that stop() has not reaped, so a failed assertion in a test leaves no service running.
class Headless {
public:
    Headless(const std::vector<std::string>& arguments, const Environment& environment) {
        std::vector<std::string> args{AMBERVALE_VELTRANE};
        args.insert(args.end(), arguments.begin(), arguments.end());
        std::vector<char*> argv;
        // The pointers lead into args, so args must not change from here until the spawn. The list
        // ends with a null pointer because the exec family finds its end that way.
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        std::vector<std::string> envStrings;
        for (const auto& [k, v] : environment)
            envStrings.push_back(k + "=" + v);
        // Pointers are taken once envStrings is complete: growing the vector moves its strings,
        // and a short string keeps its characters inside itself.
        std::vector<char*> envp;
        for (auto& e : envStrings)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        int pipeFds[2];
        EXPECT_EQ(::pipe2(pipeFds, O_CLOEXEC), 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        // The pipe's own descriptors close on exec, but the copy that dup2 puts on descriptor 2
        // does not carry that flag. With the parent's write end closed too, end of file on err_
        // means the child's side is gone.
        posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 2);
        EXPECT_EQ(posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data()), 0);
        posix_spawn_file_actions_destroy(&actions);
        ::close(pipeFds[1]);
        err_ = pipeFds[0];
    }
    ~Headless() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        ::close(err_);
    }

    // Reads standard error until a line equal to `line` arrives (or it ends, or 20 s pass).
    bool waitForLine(const std::string& line) {
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while (std::chrono::steady_clock::now() < deadline) {
            std::size_t start = 0;
            // Searches all the output so far on each round, so a line that came before this call
            // still counts. "Status: Run" followed by "ning" in a later read matches once its line
            // feed is there, and a longer line does not match.
            for (std::size_t feed; (feed = output_.find('\n', start)) != std::string::npos; start = feed + 1)
                if (output_.compare(start, feed - start, line) == 0)
                    return true;
            // Waiting at most 100 ms at a time lets the loop look at the deadline again; a plain
            // read would block for as long as the child stays silent.
            pollfd p{err_, POLLIN, 0};
            if (::poll(&p, 1, 100) > 0) {
                char chunk[4096];
                const ssize_t n = ::read(err_, chunk, sizeof chunk);
                if (n <= 0)
                    return false;
                output_.append(chunk, static_cast<std::size_t>(n));
            }
        }
        return false;
    }

    // Sends `signal` and waits (up to 20 s) for the exit status.
    int stop(int signal) {
        ::kill(pid_, signal);
        int status = 0;
        // 400 rounds of 50 ms make up the 20 s.
        for (int i = 0; i < 400; ++i) {
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                // Once reaped, the pid may be given to another process, so the destructor must
                // neither signal nor wait for it.
                pid_ = -1;
                // Death by a signal is reported as a shell does it, SIGTERM (15) as 143, so 0
                // means that the service handled the signal and exited by itself.
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            std::this_thread::sleep_for(50ms);
        }
        // Still running: pid_ keeps its value and the destructor kills the child.
        return -1;
    }

    const std::string& output() const { return output_; }

private:
    pid_t pid_ = -1;
    int err_ = -1;
    std::string output_;
};

TEST_F(TrellServiceTest, HeadlessRunsTheServiceUntilTerminatedAndLeavesEveryAccount) {
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        std::map<std::string, std::string> display;
        int signal;
    };
    // The first case has a display, so the argument has to bring about the headless run. The
    // second has no argument and an empty WAYLAND_DISPLAY, which must count as no display.
    const std::vector<Case> cases = {
        {"asked for, with a display", {"--headless"}, {{"DISPLAY", ":99"}}, SIGTERM},
        {"no display", {}, {{"WAYLAND_DISPLAY", ""}}, SIGINT},
    };
    auto c = twoAccounts();
    ASSERT_TRUE(ConfigStore::save(c));
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        Environment env = home.environment();
        // Both variables go first, so the case alone decides which display the service sees,
        // whatever the machine running the test has.
        env.erase("DISPLAY");
        env.erase("WAYLAND_DISPLAY");
        for (const auto& [name, value] : k.display)
            env[name] = value;
        Headless veltrane(k.arguments, env);
        ASSERT_TRUE(veltrane.waitForLine("Status: Running")) << veltrane.output();

        // Its entry names its own socket in both accounts.
        std::vector<fs::path> entries;
        for (const auto& account : c.accounts)
            for (const auto& file : fs::directory_iterator(account.sessionsDir))
                entries.push_back(file.path());
        ASSERT_EQ(entries.size(), 2u);
        // The socket shares the entry's stem: 4242.json goes with 4242.sock.
        const std::string socket = (socks / entries[0].filename().replace_extension(".sock")).string();
        EXPECT_TRUE(fs::exists(socket));

        EXPECT_EQ(veltrane.stop(k.signal), 0);
        for (const auto& entry : entries)
            EXPECT_FALSE(fs::exists(entry));
        EXPECT_FALSE(fs::exists(socket));
        const std::string log = ambervale::testing::slurp(home.paths().logsDir() / "trell.log");
        EXPECT_NE(log.find("[info] Left all accounts."), std::string::npos) << log;
    }
}

} // namespace
} // namespace ambervale::messaging::test
