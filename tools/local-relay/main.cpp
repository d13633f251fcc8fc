// local-relay: the relay back end of our own, on 127.0.0.1 and a port the system picks, which it
// prints ("http://127.0.0.1:<port>/") before it serves. State lives in memory and ends with the
// program (SIGTERM or SIGINT).
//
//   local-relay [--anon-key KEY] [--test-hooks] [--body-log-limit BYTES]

#include "LocalRelay.h"

#include <csignal>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

int main(int argc, char** argv) {
    std::string key = "local-anon-key";
    bool hooks = false;
    std::optional<std::size_t> bodyLimit;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--anon-key") == 0 && i + 1 < argc) {
            key = argv[++i];
        } else if (std::strcmp(argv[i], "--test-hooks") == 0) {
            hooks = true;
        } else if (std::strcmp(argv[i], "--body-log-limit") == 0 && i + 1 < argc) {
            bodyLimit = std::stoul(argv[++i]);
        } else {
            std::fprintf(stderr, "usage: local-relay [--anon-key KEY] [--test-hooks] [--body-log-limit BYTES]\n");
            return 2;
        }
    }
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr); // the server's threads inherit the mask

    ambervale::localrelay::LocalRelay relay(key);
    if (hooks)
        relay.enableTestRoutes();
    relay.setBodyLogLimit(bodyLimit);
    if (relay.start() == 0) {
        std::fprintf(stderr, "local-relay: could not listen on 127.0.0.1\n");
        return 1;
    }
    std::printf("%s\n", relay.baseURL().c_str());
    std::fflush(stdout);
    int received = 0;
    sigwait(&signals, &received);
    relay.stop();
    return 0;
}
