#pragma once
// The local-relay program (tools/local-relay) as a child process, for tests and benchmarks that want
// the back end in another process: started with the given arguments, its address read from the line
// it prints first, ended with SIGKILL when the object goes (stop() ends it with SIGTERM).

#include <csignal>
#include <cstdio>
#include <cstring>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace ambervale::testing {

struct LocalRelayProgram {
    pid_t pid = -1;
    std::string url; // "http://127.0.0.1:<port>/", empty when it did not start

    LocalRelayProgram(const std::string& executable, const std::vector<std::string>& args) {
        int out[2];
        if (::pipe(out) != 0)
            return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        std::vector<std::string> all{executable};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (auto& a : all)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn(&pid, executable.c_str(), &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        FILE* in = ::fdopen(out[0], "r");
        char line[256] = "";
        if (in && std::fgets(line, sizeof line, in))
            url = std::string(line, std::strcspn(line, "\n"));
        if (in)
            std::fclose(in);
    }
    LocalRelayProgram(const LocalRelayProgram&) = delete;
    LocalRelayProgram& operator=(const LocalRelayProgram&) = delete;

    // SIGTERM, then the exit status (-1 when it did not exit normally).
    int stop() {
        if (pid <= 0)
            return -1;
        ::kill(pid, SIGTERM);
        int status = 0;
        ::waitpid(pid, &status, 0);
        pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    ~LocalRelayProgram() {
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    }
};

} // namespace ambervale::testing
