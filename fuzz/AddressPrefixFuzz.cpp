// The "@name:" or "@Account/name:" prefix of a text a session sends.

#include "FuzzSupport.h"
#include "core/messaging/Router.h"

using namespace ambervale;
using namespace ambervale::messaging;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input = fuzz::bytes(data, size);
    if (auto parsed = Router::parseAddress(input)) {
        const auto& [address, rest] = *parsed;
        (void)address.display();
        // What follows the prefix is part of the text, never more than it.
        fuzz::require(rest.size() < input.size());
    }
    return 0;
}
