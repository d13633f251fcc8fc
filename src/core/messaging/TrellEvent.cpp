/*
 * Creates events with a fresh id each and translates a kind to its word and back. Both directions
 * search one table, so a word written by one is understood by the other; a new kind needs a row
 * there and a larger array size.
 */
#include "core/messaging/TrellEvent.h"

#include "core/common/Uuid.h"

#include <array>
#include <utility>

namespace ambervale::messaging {

namespace {
using Kind = TrellEvent::Kind;
constexpr std::array<std::pair<Kind, std::string_view>, 8> kindNames{{
    {Kind::forwarded, "forwarded"},
    {Kind::rejected, "rejected"},
    {Kind::dropped, "dropped"},
    {Kind::sent, "sent"},
    {Kind::received, "received"},
    {Kind::info, "info"},
    {Kind::warning, "warning"},
    {Kind::error, "error"},
}};
} // namespace

TrellEvent::TrellEvent(Kind k, std::string t, TimePoint when)
    : id(makeUUID()), date(when), kind(k), text(std::move(t)) {}

std::string_view toString(TrellEvent::Kind kind) {
    for (const auto& [k, name] : kindNames)
        if (k == kind)
            return name;
    // Reached only by a value that has no row in the table.
    return "info";
}

std::optional<TrellEvent::Kind> eventKindFromString(std::string_view text) {
    for (const auto& [k, name] : kindNames)
        if (name == text)
            return k;
    return std::nullopt;
}

} // namespace ambervale::messaging
