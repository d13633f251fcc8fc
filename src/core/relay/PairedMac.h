#pragma once
// Another computer this one is paired with through the relay.

#include "core/common/Time.h"

#include <string>

namespace ambervale::relay {

struct PairedMac {
    std::string pairId;
    std::string peerId;
    std::string peerName;
    bool allowPeerToBring = false; // the other computer may take sessions from here without asking
    TimePoint pairedAt;

    bool operator==(const PairedMac&) const = default;
};

} // namespace ambervale::relay
