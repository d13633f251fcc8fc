/*
 * Maps window ids to titles, sizes and content makers, and connects that map to the model.
 * install() sets the model's callbacks; a request then runs through open() and find() to
 * Windows::show(), which gets a lambda that builds the widget. The bring window stands outside the
 * table because its content needs a session and a paired computer besides the model. The callbacks
 * hold the model by reference, so it must outlive them.
 */
#include "app/shell/Scenes.h"

#include "app/widgets/cleanup/CleanupView.h"
#include "app/widgets/doctor/DoctorView.h"
#include "app/widgets/main/MainWindow.h"
#include "app/widgets/messages/MessagesView.h"
#include "app/widgets/movesession/MoveSessionView.h"
#include "app/widgets/newprofile/NewProfileView.h"
#include "app/widgets/pairing/BringView.h"
#include "app/widgets/pairing/InviteView.h"
#include "app/widgets/pairing/JoinView.h"
#include "app/widgets/settings/SettingsView.h"
#include "app/widgets/tray/MenuBarIcon.h"
#include "app/widgets/welcome/WelcomeView.h"

#include <QGuiApplication>

#include <cstdio>
#include <unistd.h>

namespace ambervale::app::Scenes {

namespace {

// At namespace scope, so fitted() runs during start-up, before main() has made the application
// object, and must not depend on one.
const Windows::Size fitted = Windows::Size::fitted();

// Like the other makers here, returns a new view on each call and passes it no parent.
QWidget* doctorWindow(AppModel& model) {
    return new DoctorView(model);
}
QWidget* messages(AppModel& model) {
    return new MessagesView(model);
}
QWidget* cleanupWindow(AppModel& model) {
    return new CleanupView(model);
}
QWidget* moveSessionWindow(AppModel& model) {
    return new MoveSessionView(model);
}
QWidget* settingsWindow(AppModel& model) {
    return new SettingsView(model);
}
QWidget* welcomeWindow(AppModel& model) {
    // The picture is made on request, not once: each call reads the palette, the pixel ratio and
    // the model as they are then.
    auto* view = new WelcomeView(model, [&model] {
        const auto appearance = MenuBarIcon::appearanceOf(QGuiApplication::palette());
        return MenuBarIcon::forModel(model, appearance, qApp->devicePixelRatio()).image;
    });
    return view;
}

} // namespace

// One row per window; each screen's issue fills in its content.
const std::vector<Scene>& table() {
    // Built on the first call and never changed afterwards, so the pointers find() returns stay
    // valid; open() keeps one inside a lambda.
    static const std::vector<Scene> scenes{
        {"main", QStringLiteral("Ambervale"), Windows::Size::resizableFrom(QSize(1020, 660), QSize(900, 560)),
         [](AppModel& model) -> QWidget* { return new MainWindow(model); }},
        {"messages", QStringLiteral("Messages"), fitted, messages},
        {"cleanup", QStringLiteral("Clean Up Sessions"), fitted, cleanupWindow},
        {"move-session", QStringLiteral("Move Session"), fitted, moveSessionWindow},
        {"doctor", QStringLiteral("Check Setup"), fitted, doctorWindow},
        {"welcome", QStringLiteral("Ambervale"), fitted, welcomeWindow},
        {"new-profile", QStringLiteral("Add Account"), fitted,
         [](AppModel& m) -> QWidget* { return new NewProfileView(m); }},
        {"settings", QStringLiteral("Ambervale Settings"), fitted, settingsWindow},
        {"join", QStringLiteral("Pair with Another Mac"), fitted,
         [](AppModel& m) -> QWidget* { return new JoinView(m); }},
        {"invite", QStringLiteral("Invite a Mac"), fitted, [](AppModel& m) -> QWidget* { return new InviteView(m); }},
    };
    return scenes;
}

const BringContent& bringContent() {
    // Built on the first call; install() copies it when it is used as the default argument.
    static const BringContent content = [](AppModel& model, const relay::RemoteSession& session,
                                           const relay::PairedMac& mac) -> QWidget* {
        return new BringView(model, session, mac);
    };
    return content;
}

const Scene* find(const std::string& id) {
    for (const Scene& scene : table()) {
        // An exact comparison: "Main" finds nothing, and neither does "bring", which has no row.
        if (scene.id == id)
            return &scene;
    }
    return nullptr;
}

void open(AppModel& model, const std::string& id) {
    const Scene* scene = find(id);
    // An id without a window is reported and otherwise ignored, so any string may be passed in.
    if (!scene || !scene->content) {
        std::fprintf(stderr, "Veltrane: no window \"%s\" to open\n", id.c_str());
        return;
    }
    // Windows::show() gets a maker, not a finished widget, which lets it raise an open window
    // without building a second view.
    Windows::show(
        id, scene->title, [&model, scene] { return scene->content(model); }, scene->size);
}

void install(AppModel& model, BringContent bring) {
    // Call install() once per model: a second call would replace the callbacks set here but add
    // another connection to the relay.
    model.openWindow = [&model](const std::string& id) { open(model, id); };
    model.showBring = [&model, content = std::move(bring)](const relay::RemoteSession& session,
                                                           const relay::PairedMac& mac) {
        // Without a maker the request does nothing, and a bring window already open is left alone.
        if (!content)
            return;
        // A new window each time, so that it always shows the session chosen last.
        Windows::close("bring");
        // This lambda refers to `session` and `mac`, which are valid only during the callback, so
        // the content has to be built before Windows::show() returns.
        Windows::show(
            "bring", QStringLiteral("Bring Session"), [&] { return content(model, session, mac); }, fitted);
    };
    // The desktop is copied out at install time and may be null. The request names this process's
    // own pid, and its result is ignored.
    model.activateApplication = [windows = model.services().windows] {
        if (windows)
            (void)windows->activate(static_cast<std::int32_t>(::getpid()));
    };
    // A claim that arrives while no invite window is open would ask its question, and then show its
    // code, in no window at all: the invite window opens for it.
    QObject::connect(&model.relay(), &RelayService::changed, &model, [&model](RelayService::Field field) {
        // The signal reports other fields of the relay too; those, and an invite window that is
        // already open, need nothing here.
        if (field != RelayService::Field::invite || Windows::find("invite"))
            return;
        // Only these two states open the window. In any other state a window the user has closed
        // stays closed.
        const auto& invite = model.relay().invite();
        if (invite.is<RelayService::InviteState::AskAllow>() || invite.is<RelayService::InviteState::ShowCode>())
            open(model, "invite");
    });
}

} // namespace ambervale::app::Scenes
