/*
 * Gives the session-carrying members of the relay service bodies that do no work. Those that take
 * a Done call it before they return and read none of their other arguments, so a caller waiting
 * for it can go on. The queries answer with empty results, and no state of the service is read or
 * changed.
 */
#include "app/RelayService.h"

#include "app/RelayServiceCore.h"

// Carrying sessions: the dispatcher's kinds, listing, bringing, sending and receiving. Until these
// are in place every message is dropped and nothing is offered.

namespace ambervale::app {

struct RelayService::Carrying {};

// Defined where Carrying is a complete type, so code that sees only its declaration can still
// destroy the pointer.
void RelayService::CarryingDeleter::operator()(Carrying* carrying) const {
    delete carrying;
}

std::unique_ptr<RelayService::Carrying, RelayService::CarryingDeleter> RelayService::makeCarrying(RelayService&) {
    return std::unique_ptr<Carrying, CarryingDeleter>(new Carrying);
}

// The callback runs inside this call, so the caller must have its own state ready beforehand.
void RelayService::dispatch(const relay::RelayMessage&, const relay::PairedMac&, Done done) {
    done();
}

void RelayService::sendSession(const relay::RelayMessage&, const relay::PairedMac&, Done done) {
    done();
}

void RelayService::finishSent(const std::string&, const relay::PairedMac&, Done done) {
    done();
}

void RelayService::receive(const std::string&, std::int64_t, std::int64_t, const relay::PairedMac&, Done done) {
    done();
}

void RelayService::refreshRemoteSessions() {}

std::vector<RelayService::LocalCandidate> RelayService::localCandidates() const {
    return {};
}

std::optional<RelayService::LocalCandidate> RelayService::localCandidate(const std::string&) const {
    return std::nullopt;
}

std::vector<relay::RemoteSession> RelayService::localSessions() const {
    return {};
}

std::string RelayService::bring(const relay::RemoteSession&, const relay::PairedMac&, bool, bool, bool,
                                const std::string&, const profiles::ClaudeProfile&) {
    return {};
}

} // namespace ambervale::app
