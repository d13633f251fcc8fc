#pragma once
// The one place the real platform objects are made: the Linux, Qt and X11 forms of the platform's
// interfaces, the system secret store, the information file, the updater's installer, handed to the
// model and its services. Nothing else in the application layer includes platform/linux, platform/qt
// or platform/x11.

#include "app/model/AppModel.h"
#include "app/model/MessagingService.h"
#include "app/model/Scheduler.h"
#include "app/services/relay/RelayService.h"
#include "app/services/updates/Updater.h"
#include "platform/ProcessTable.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace ambervale::app::Composition {

// The messaging service (TrellService) for the model, asking `processes` about processes and
// watching the sessions folders with inotify.
MessagingServiceFactory trellService(std::shared_ptr<const platform::ProcessTable> processes);

// The real clock and timers, D-Bus notifications, the XDG autostart entry, the Linux desktop
// services, the user defaults file and the real command look-ups, the updater's and the relay's
// services, around the given messaging service and process table.
AppModel::Services system(MessagingServiceFactory messaging, std::shared_ptr<const platform::ProcessTable> processes);

// `services` with the parts a caller may leave unset filled with the real ones: the process table,
// the user's freedesktop Trash, the installed information file, the relay's process signals, and the
// shell's save dialog and question (shell/Dialogs).
AppModel::Services withSystemDefaults(AppModel::Services services);

// The relay's: the back end from the environment or the information file, the system secret store,
// the files under `paths()`, this computer's name, the program's version, its process signals.
RelayService::Services relay(std::shared_ptr<Scheduler> scheduler);

// The updater's: the releases on GitHub, the signed download, the installer that swaps the bundle
// and starts the new copy, the running program's bundle and version, and `arguments` (the start's).
UpdaterServices updates(std::vector<std::string> arguments);

// Sends `signal` to the process `pid` when `isSame` holds for its start time (in clock ticks after
// boot), holding the process through a pidfd from before the check until the signal, so a pid taken
// over meanwhile by another process gets nothing. True when the signal went out.
bool signalIfSame(std::int32_t pid, int signal, const std::function<bool(std::uint64_t startTicks)>& isSame);

} // namespace ambervale::app::Composition
