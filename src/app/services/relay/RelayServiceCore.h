#pragma once
// What the relay service's off-thread work shares with it and keeps alive while it runs: the secret
// store, the keychain over it, the back-end client, and the lock that lets one caller at a time at
// the paired computers' file and their keychain items. Included only by the service's own files.

#include "app/model/Scheduler.h"
#include "app/services/relay/RelayService.h"
#include "core/relay/PairedMac.h"
#include "core/relay/RelayClient.h"
#include "core/relay/RelayKeychain.h"
#include "platform/SecretStore.h"

#include <filesystem>
#include <memory>
#include <mutex>
#include <vector>

namespace ambervale::app {

// The client's clock: the scheduler's, so tests move both at once.
class SchedulerClock final : public Clock {
public:
    explicit SchedulerClock(const Scheduler& scheduler) : scheduler_(scheduler) {}
    TimePoint now() const override { return scheduler_.now(); }

private:
    const Scheduler& scheduler_;
};

struct RelayService::Core {
    Core(std::shared_ptr<Scheduler> scheduler, std::shared_ptr<platform::SecretStore> secrets,
         std::filesystem::path pairedMacsFile);

    // The paired computers in the file, read under the lock.
    std::vector<relay::PairedMac> loadPaired();

    std::shared_ptr<Scheduler> scheduler;
    std::shared_ptr<platform::SecretStore> secrets;
    SchedulerClock clock;
    std::unique_ptr<relay::RelayKeychain> keychain; // none without a secret store
    std::unique_ptr<relay::RelayClient> client;     // none when the relay is not configured
    // Held around every use of the paired computers' file and keychain items.
    std::mutex storeMutex;
    std::filesystem::path pairedMacsFile;
};

} // namespace ambervale::app
