#pragma once
// One thing that happened in the messaging service: shown in the recent-events list and appended to
// the event log. The kind's text form is also the word the log writes in square brackets.

#include "core/common/Time.h"

#include <optional>
#include <string>
#include <string_view>

namespace ambervale::messaging {

struct TrellEvent {
    enum class Kind { forwarded, rejected, dropped, sent, received, info, warning, error };

    std::string id; // a fresh lower-case UUID per event
    TimePoint date;
    Kind kind = Kind::info;
    std::string text;

    TrellEvent() = default;
    // A new event with a fresh id.
    TrellEvent(Kind k, std::string t, TimePoint when);

    bool operator==(const TrellEvent&) const = default;
};

// "forwarded", "rejected", … (the case names).
std::string_view toString(TrellEvent::Kind kind);
std::optional<TrellEvent::Kind> eventKindFromString(std::string_view text);

} // namespace ambervale::messaging
