#include "app/RelayService.h"

#include "app/AppModel.h"
#include "app/Backend.h"
#include "core/relay/PairedMacsStore.h"

namespace ambervale::app {

// A client needs exactly what the back end calls a usable relay: an address that parses and a key.
RelayService::RelayService(QObject* parent)
    : QObject(parent), paired_(relay::PairedMacsStore::load()), hasClient_(Backend::hasRelay()) {}

void RelayService::start() {
    if (!hasClient_ || running_)
        return;
    // The poll loop itself belongs to the relay subsystem; this marks it as wanted.
    running_ = true;
    emit changed();
}

bool RelayService::handle(const QUrl& /*url*/) {
    // No pairing link is understood until pairing is in place.
    return false;
}

} // namespace ambervale::app
