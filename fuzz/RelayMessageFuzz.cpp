// What a paired computer and the relay back end hand this one: the rows of a "messages" answer, read
// as the client takes them (ids whole numbers in range, nothing past the limit), and the opened
// message inside a row, read as the service reads it and written back unchanged.

#include "FuzzSupport.h"
#include "core/relay/RelayClient.h"
#include "core/relay/RelayMessage.h"

#include <string>

using namespace ambervale;
using ambervale::relay::RelayClient;
using ambervale::relay::RelayMessage;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = fuzz::bytes(data, size);
    if (auto rows = RelayClient::rows(text, 3)) {
        fuzz::require(rows->size() <= 3);
        for (const auto& row : *rows)
            fuzz::require(std::to_string(row.id).find_first_not_of("-0123456789") == std::string::npos);
    }
    if (auto message = RelayMessage::fromJson(text)) {
        auto again = RelayMessage::fromJson(message->json());
        fuzz::require(again.ok() && *again == *message);
        fuzz::require(RelayMessage::kindNamed(RelayMessage::kindName(message->kind)) == message->kind);
    }
    return 0;
}
