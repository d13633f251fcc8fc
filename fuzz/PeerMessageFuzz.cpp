// A line from a peer's socket: parsed, its text unwrapped, and the wrapper's escapes undone again.

#include "FuzzSupport.h"
#include "core/messaging/PeerMessage.h"

using namespace ambervale;
using namespace ambervale::messaging;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input = fuzz::bytes(data, size);
    if (auto message = PeerMessage::parse(input)) {
        PeerMessage::Unwrapped unwrapped = PeerMessage::unwrap(message->text);
        (void)PeerMessage::nextHopChain(message->hopChain);
        for (const auto& [name, value] : unwrapped.attributes)
            fuzz::require(PeerMessage::unescapeAttribute(PeerMessage::escapeAttribute(value)) == value);
    }
    (void)PeerMessage::unwrap(input);
    (void)PeerMessage::unescapeAttribute(input);
    (void)PeerMessage::escapeBody(input);
    return 0;
}
