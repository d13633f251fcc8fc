#pragma once
// Another computer this one is paired with through the relay.

#include "core/common/Time.h"
#include "core/relay/RelayCrypto.h"

#include <optional>
#include <string>

namespace ambervale::relay {

class RelayKeychain;

struct PairedMac {
    std::string pairId;            // the pair's row id on the relay; names its keychain item and transfers
    std::string peerId;            // the other computer's relay id: the sender of the rows it writes
    std::string peerName;          // the other computer's name, learnt at pairing
    bool allowPeerToBring = false; // the other computer may take sessions from here without asking
    TimePoint pairedAt;

    // The pair key from the keychain item "pair-<pairId>", read afresh on every use; none when the item
    // is missing or its text is no Base64.
    std::optional<SymmetricKey> key(RelayKeychain& keychain) const;

    bool operator==(const PairedMac&) const = default;
};

} // namespace ambervale::relay
