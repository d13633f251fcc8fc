#include "app/Updater.h"

namespace ambervale::app {

Updater::Updater(const Defaults& defaults, QObject* parent)
    : QObject(parent), autoCheck_(defaults.boolean("autoCheckUpdates").valueOr(true)),
      autoInstall_(defaults.boolean("autoInstallUpdates").valueOr(false)) {}

void Updater::start() {
    // Updates are checked, verified and installed by the update subsystem; until it is in place
    // there is no update path to start.
}

} // namespace ambervale::app
