#pragma once
// Requests whose answers come back later (off-thread reads, plans, reloads), numbered so that a
// view applies an answer only when it belongs to its newest request: an older answer that arrives
// last is dropped instead of replacing a newer one. GUI thread only.
//
//     const auto ticket = candidates_.next();
//     model_.moveCandidates(profile, [self = QPointer(this), ticket](auto list) {
//         if (self && self->candidates_.isNewest(ticket))
//             self->show(std::move(list));
//     });

#include <cstdint>

namespace ambervale::app {

class NewestAnswer {
public:
    // The number of a request being sent now; every earlier one is outdated from here on.
    std::uint64_t next() { return ++newest_; }
    bool isNewest(std::uint64_t ticket) const { return ticket == newest_; }
    // Outdates every request out, as when the view changes what it asks about.
    void forgetAll() { ++newest_; }

private:
    std::uint64_t newest_ = 0;
};

} // namespace ambervale::app
