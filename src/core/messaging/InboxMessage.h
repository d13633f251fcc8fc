#pragma once
// A message a session addressed to the user, as the inbox keeps it.

#include "core/common/Time.h"

#include <string>

namespace ambervale::messaging {

struct InboxMessage {
    std::string id; // a fresh lower-case UUID
    TimePoint date;
    std::string from;    // the sending session's name
    std::string account; // the sender's account label, or "?" when the account is not configured
    std::string text;    // as routing handed it over, without an address prefix

    bool operator==(const InboxMessage&) const = default;
};

} // namespace ambervale::messaging
