// Plays a running copy that never quits: it holds the instance lock, answers every request on the
// instance socket with {"ok":true}, and ignores both the request and SIGTERM. Prints "ready" once
// it listens.

#include "app/shell/SingleInstance.h"

#include <csignal>
#include <cstdio>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

int main() {
    std::signal(SIGTERM, SIG_IGN);
    auto folder = ambervale::app::instanceFolder();
    if (!folder.ok())
        return 2;
    auto lock = ambervale::app::InstanceLock::tryTake(*folder);
    if (!lock)
        return 3;
    const std::string path = lock->socketPath().string();
    ::unlink(path.c_str());
    const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener, 4) != 0)
        return 4;
    std::printf("ready\n");
    std::fflush(stdout);
    while (true) {
        const int client = ::accept(listener, nullptr, nullptr);
        if (client < 0)
            continue;
        char buffer[4096];
        (void)!::read(client, buffer, sizeof buffer);
        const char answer[] = "{\"ok\":true}\n";
        (void)!::write(client, answer, sizeof answer - 1);
        ::close(client);
    }
}
