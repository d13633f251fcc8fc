#include "app/headless/Headless.h"

#include "core/messaging/ConfigStore.h"
#include "core/messaging/Texts.h"
#include "core/messaging/TrellService.h"
#include "platform/linux/InotifyFolderWatch.h"
#include "platform/linux/LinuxProcessTable.h"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <malloc.h>
#include <optional>
#include <pthread.h>

namespace ambervale::app {

namespace {

bool isSet(const Environment& environment, const std::string& name) {
    auto it = environment.find(name);
    return it != environment.end() && !it->second.empty();
}

} // namespace

bool wantsHeadless(const std::vector<std::string>& arguments, const Environment& environment) {
    if (std::find(arguments.begin(), arguments.end(), "--headless") != arguments.end())
        return true;
    // The snapshot renders off screen: it needs no display.
    if (auto it = std::find(arguments.begin(), arguments.end(), "--snapshot");
        it != arguments.end() && it + 1 != arguments.end())
        return false;
    return !isSet(environment, "DISPLAY") && !isSet(environment, "WAYLAND_DISPLAY");
}

std::string statusLine(const messaging::TrellStatus& status) {
    std::string line = "Status: " + std::string(status.title());
    if (auto detail = status.detail())
        line += " (" + messaging::texts::oneLine(*detail) + ")";
    return line;
}

int runHeadless() {
    // The signals are taken synchronously below; blocking them first (before any thread starts) keeps
    // them from interrupting the service's threads, which inherit this mask.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    // A closed terminal or a service manager's reload: stop cleanly rather than die with the entries left.
    sigaddset(&stopSignals, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    std::signal(SIGPIPE, SIG_IGN);
    // Messages come and go in large blocks; a fixed mapping threshold makes each large block its own
    // mapping, given back when freed, so memory returns to its idle level after a flood instead of
    // staying with the allocator.
    mallopt(M_MMAP_THRESHOLD, 128 * 1024);
    mallopt(M_TRIM_THRESHOLD, 256 * 1024);

    // Only the service queue calls the handler, so the last status needs no lock.
    auto last = std::make_shared<std::optional<messaging::TrellStatus>>();
    messaging::TrellService::Options options{.processes = std::make_shared<platform::LinuxProcessTable>()};
    options.folderWatch = platform::InotifyFolderWatch::create();
    auto service = messaging::TrellService::create(
        messaging::ConfigStore::load(),
        [last](const messaging::TrellSnapshot& snapshot) {
            if (*last == snapshot.status)
                return;
            *last = snapshot.status;
            std::fprintf(stderr, "%s\n", statusLine(snapshot.status).c_str());
        },
        std::move(options));
    std::fprintf(stderr, "Veltrane: messaging service only; log in %s\n", service->logFile().c_str());
    service->start();

    int signal = 0;
    while (sigwait(&stopSignals, &signal) != 0) {
    }
    service->shutdown();
    std::fprintf(stderr, "Status: Stopped (%s)\n",
                 signal == SIGINT   ? "SIGINT"
                 : signal == SIGHUP ? "SIGHUP"
                                    : "SIGTERM");
    return 0;
}

} // namespace ambervale::app
