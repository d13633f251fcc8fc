#include "app/RelayService.h"

#include "app/AppModel.h"
#include "app/Backend.h"
#include "core/relay/PairedMacsStore.h"

namespace ambervale::app {

RelayService::RelayService(QObject* parent) : QObject(parent), paired_(relay::PairedMacsStore::load()) {
    auto url = Backend::value(Backend::urlKey, Backend::urlVariable);
    auto key = Backend::value(Backend::keyKey, Backend::keyVariable);
    hasClient_ = url && QUrl(QString::fromStdString(*url), QUrl::StrictMode).isValid() && key;
}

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
