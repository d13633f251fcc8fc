// A sealed relay message body, as a paired computer's row carries it: a body we did not seal never
// opens, and a message we seal opens as itself with the pair key and the sender it names only;
// changed in one byte, it is refused.

#include "FuzzSupport.h"
#include "core/common/Base64.h"
#include "core/relay/RelayMessage.h"

#include <string>

using namespace ambervale;
using ambervale::relay::RelayMessage;
using ambervale::relay::SymmetricKey;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const SymmetricKey key(std::string(32, '\x5a'));
    static const SymmetricKey other(std::string(32, '\xa5'));
    const std::string_view text = fuzz::bytes(data, size);
    fuzz::require(!RelayMessage::open(text, key, "device-a").ok());

    const auto message = RelayMessage::fromJson(text);
    if (!message)
        return 0;
    const auto body = message->sealed(key, "device-a");
    fuzz::require(body.ok());
    const auto opened = RelayMessage::open(*body, key, "device-a");
    fuzz::require(opened.ok() && *opened == *message);
    fuzz::require(!RelayMessage::open(*body, key, "device-b").ok());
    fuzz::require(!RelayMessage::open(*body, other, "device-a").ok());

    auto box = base64Decode(*body);
    fuzz::require(box.has_value() && !box->empty());
    (*box)[size % box->size()] ^= static_cast<char>(1 + size % 255);
    fuzz::require(!RelayMessage::open(base64Encode(*box), key, "device-a").ok());
    return 0;
}
