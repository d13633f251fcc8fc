#pragma once
// The application's windows by id, as one table: each scene's title, how it is sized and the
// screen it shows. install() gives the model its window opener (AppModel::openWindow), the bring
// window (AppModel::showBring) and the activation of the application (AppModel::activateApplication,
// through the desktop's windows: nothing where the desktop cannot tell, as on Wayland), and opens
// the invite window when an invite comes to ask its question while no invite window is open. GUI
// thread only.

#include "app/model/AppModel.h"
#include "app/widgets/shared/Windows.h"

#include <QWidget>

#include <functional>
#include <string>
#include <vector>

namespace ambervale::app::Scenes {

struct Scene {
    std::string id;
    QString title;
    Windows::Size size;
    // Makes the window's content over the model; none while the screen is not built (the id then
    // opens nothing).
    std::function<QWidget*(AppModel&)> content;
};

// The scenes in their order: "main", "messages", "cleanup", "move-session", "doctor", "welcome",
// "new-profile", "settings", then the standalone windows "join" and "invite" ("bring" shows one
// remote session and is opened through AppModel::showBring).
const std::vector<Scene>& table();
// The scene of an id; null for an id the table does not hold.
const Scene* find(const std::string& id);
// The content of the bring window for one session of a paired computer; none while it is not built.
using BringContent = std::function<QWidget*(AppModel&, const relay::RemoteSession&, const relay::PairedMac&)>;
const BringContent& bringContent();

// Opens the scene of `id` over the model, or raises its open window.
void open(AppModel& model, const std::string& id);
// `bring` makes the bring window's content (tests give their own).
void install(AppModel& model, BringContent bring = bringContent());

} // namespace ambervale::app::Scenes
