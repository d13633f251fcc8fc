/*
 * Grows the snapshot's lists through one helper that inserts at the front, then cuts the tail, and
 * words untrusted entries.
 */
#include "core/messaging/TrellSnapshot.h"

#include "core/messaging/Texts.h"

namespace ambervale::messaging {

namespace {
template <typename T> void pushFront(std::vector<T>& list, T item, std::size_t limit) {
    list.insert(list.begin(), std::move(item));
    // With 100 inbox messages held, the insert makes 101 and the last one is erased.
    if (list.size() > limit)
        list.erase(list.begin() + static_cast<std::ptrdiff_t>(limit), list.end());
}
} // namespace

std::string UntrustedEntry::text() const {
    // The version wins if both fields are set; with neither, -1 is passed below.
    if (version)
        return *version;
    return texts::peerProtocolEntry(peerProtocol.value_or(-1));
}

void TrellSnapshot::addEvent(TrellEvent event) {
    pushFront(events, std::move(event), maxEvents);
}

void TrellSnapshot::addInboxMessage(InboxMessage message) {
    pushFront(inbox, std::move(message), maxInbox);
}

} // namespace ambervale::messaging
