#pragma once
// Relay services over the local relay back end, in one test process: each device has its own secret
// store, paired-computers file and transfers folder, and all of them share one manual scheduler, so a
// test moves every loop and every pairing step at once, without sleeping.

#include "app/services/relay/RelayService.h"
#include "core/relay/PairedMacsStore.h"
#include "core/relay/RelayCrypto.h"
#include "core/relay/RelayKeychain.h"
#include "support/FakeSecretStore.h"
#include "support/ManualScheduler.h"

#include "LocalRelay.h"

#include <filesystem>
#include <memory>
#include <ostream>
#include <string>
#include <type_traits>
#include <variant>

namespace ambervale::app {

// Readable states in test failures.
inline void PrintTo(const RelayService::InviteState& state, std::ostream* os) {
    std::visit(
        [os](const auto& v) {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, RelayService::InviteState::None>)
                *os << "none";
            else if constexpr (std::is_same_v<T, RelayService::InviteState::Creating>)
                *os << "creating";
            else if constexpr (std::is_same_v<T, RelayService::InviteState::Waiting>)
                *os << "waiting(" << v.link << ")";
            else if constexpr (std::is_same_v<T, RelayService::InviteState::AskAllow>)
                *os << "askAllow(" << v.claimer << ")";
            else if constexpr (std::is_same_v<T, RelayService::InviteState::ShowCode>)
                *os << "showCode(" << v.code << ", " << v.claimer << ")";
            else if constexpr (std::is_same_v<T, RelayService::InviteState::Done>)
                *os << "done(" << v.name << ")";
            else
                *os << "failed(" << v.text << ")";
        },
        state.value);
}
inline void PrintTo(const RelayService::JoinState& state, std::ostream* os) {
    std::visit(
        [os](const auto& v) {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, RelayService::JoinState::None>)
                *os << "none";
            else if constexpr (std::is_same_v<T, RelayService::JoinState::Loading>)
                *os << "loading";
            else if constexpr (std::is_same_v<T, RelayService::JoinState::EnterCode>)
                *os << "enterCode(" << v.peer << ", " << v.triesLeft << ", " << v.error.value_or("-") << ")";
            else if constexpr (std::is_same_v<T, RelayService::JoinState::Pairing>)
                *os << "pairing";
            else if constexpr (std::is_same_v<T, RelayService::JoinState::Done>)
                *os << "done(" << v.name << ")";
            else
                *os << "failed(" << v.text << ")";
        },
        state.value);
}

} // namespace ambervale::app

namespace ambervale::app::fixtures {

class RelayDevice {
public:
    // Signs the device up on the relay first, so its relay id is known before the service runs.
    RelayDevice(localrelay::LocalRelay& relay, std::shared_ptr<ManualScheduler> scheduler,
                const std::filesystem::path& folder, std::string name, std::string appVersion = "1.2.3")
        : store(std::make_shared<testing::FakeSecretStore>()), keychain(*store) {
        auto user = relay.signUp();
        id = user["user"].get<std::string>();
        (void)keychain.write(relay::refreshTokenAccount, user["refresh_token"].get<std::string>());
        services.scheduler = std::move(scheduler);
        services.secrets = store;
        services.pairedMacsFile = folder / "paired-macs.json";
        services.transfersFolder = folder / "transfers";
        services.supportFolder = folder / "support";
        services.computerName = std::move(name);
        services.baseURL = relay.baseURL();
        services.anonKey = relay.anonKey();
        services.appVersion = std::move(appVersion);
    }

    // Builds the service (after a test changed `services` or planted pairs).
    RelayService& make() {
        service = std::make_unique<RelayService>(services);
        return *service;
    }
    RelayService& operator*() { return *service; }
    RelayService* operator->() { return service.get(); }

    // Stores a pair with another device here, as a completed pairing would.
    void plantPair(const std::string& pairID, const RelayDevice& other, const relay::SymmetricKey& key,
                   bool allowPeerToBring = false) {
        relay::PairedMac mac{.pairId = pairID,
                             .peerId = other.id,
                             .peerName = other.services.computerName,
                             .allowPeerToBring = allowPeerToBring,
                             .pairedAt = fromEpochSeconds(1'800'000'000.0)};
        relay::PairedMacsStore::add(services.pairedMacsFile, keychain, mac, key);
    }

    std::shared_ptr<testing::FakeSecretStore> store;
    relay::RelayKeychain keychain;
    std::string id; // the device's relay id
    RelayService::Services services;
    std::unique_ptr<RelayService> service;
};

// Runs the scheduler for `total` seconds in steps, with every background job and its continuations
// run after each step.
inline void runFor(ManualScheduler& scheduler, Seconds total, Seconds step = Seconds(0.5)) {
    scheduler.runBackground();
    for (Seconds passed{0}; passed < total; passed += step) {
        scheduler.advance(step);
        scheduler.runBackground();
    }
}

// Runs what is due now and every background job.
inline void settle(ManualScheduler& scheduler) {
    scheduler.advance(Seconds(0));
    scheduler.runBackground();
    scheduler.advance(Seconds(0));
    scheduler.runBackground();
}

} // namespace ambervale::app::fixtures
