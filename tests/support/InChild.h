#pragma once
// Runs a piece of a test in a forked child process: to give it a time limit it cannot escape (a
// read that blocks, a loop that never ends), or to have several processes work on the same files at
// once. The child shares nothing with the test but the files; it reports back one text.

#include <chrono>
#include <csignal>
#include <exception>
#include <functional>
#include <optional>
#include <poll.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace ambervale::testing {

// What `work` returned in the child, or none when the child did not finish within `limit` (it is
// then killed) or died without reporting.
inline std::optional<std::string> inChild(const std::function<std::string()>& work,
                                          std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    int fds[2];
    if (::pipe(fds) != 0)
        return std::nullopt;
    const pid_t pid = ::fork();
    if (pid < 0) {
        ::close(fds[0]);
        ::close(fds[1]);
        return std::nullopt;
    }
    if (pid == 0) {
        ::close(fds[0]);
        std::string out;
        try {
            out = "=" + work();
        } catch (const std::exception& e) {
            out = std::string("threw: ") + e.what();
        } catch (...) {
            out = "threw";
        }
        size_t sent = 0;
        while (sent < out.size()) {
            ssize_t n = ::write(fds[1], out.data() + sent, out.size() - sent);
            if (n <= 0)
                break;
            sent += static_cast<size_t>(n);
        }
        ::_exit(0);
    }
    ::close(fds[1]);
    std::string out;
    bool ended = false;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!ended) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            break;
        pollfd p{fds[0], POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0)
            continue;
        char buffer[4096];
        ssize_t n = ::read(fds[0], buffer, sizeof buffer);
        if (n <= 0)
            ended = true;
        else
            out.append(buffer, static_cast<size_t>(n));
    }
    ::close(fds[0]);
    if (!ended)
        ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!ended || out.empty() || out[0] != '=')
        return ended && !out.empty() ? std::optional<std::string>(out) : std::nullopt;
    return out.substr(1);
}

} // namespace ambervale::testing
