#include "app/shell/Snapshot.h"

#include "app/services/updates/Updater.h"
#include "app/shell/StartArguments.h"
#include "app/widgets/accounts/AccountsPage.h"
#include "app/widgets/main/MainWindow.h"
#include "app/widgets/messages/MessagesView.h"
#include "app/widgets/newprofile/NewProfileView.h"
#include "app/widgets/sessions/SessionsPage.h"
#include "app/widgets/settings/AboutTab.h"
#include "app/widgets/settings/AdvancedTab.h"
#include "app/widgets/settings/GeneralTab.h"
#include "app/widgets/settings/MessagesTab.h"
#include "app/widgets/tray/MenuBarIcon.h"
#include "app/widgets/tray/MenuView.h"
#include "app/widgets/welcome/WelcomeView.h"
#include "core/profiles/ProfileManager.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QPainter>
#include <QPalette>
#include <QVBoxLayout>
#include <QWidget>

#include <algorithm>
#include <cstdio>
#include <system_error>

namespace ambervale::app::Snapshot {

namespace fs = std::filesystem;

namespace {

constexpr int enlargement = 8;

// A render: the view on the window background, laid out once and drawn at a pixel ratio of 1.
// A width and a height fix the frame around the view; a height alone fixes the height and leaves the
// width to the view; neither leaves the whole size to the view. Nothing the view schedules for later
// is waited for.
QImage render(QWidget* view, QSize frameSize) {
    QWidget frame;
    frame.setAttribute(Qt::WA_DontShowOnScreen);
    frame.setAutoFillBackground(true);
    frame.setBackgroundRole(QPalette::Window);
    auto* layout = new QVBoxLayout(&frame);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(view);
    if (frameSize.width() > 0 && frameSize.height() > 0) {
        frame.setFixedSize(frameSize);
    } else if (frameSize.height() > 0) {
        frame.setFixedHeight(frameSize.height());
        frame.setFixedWidth(std::max(view->sizeHint().width(), view->minimumSizeHint().width()));
    } else {
        layout->setSizeConstraint(QLayout::SetFixedSize);
        frame.adjustSize();
    }
    frame.show();
    // The layout pass itself: what showing the view changed (rows it fills in, a pane it picks) is
    // laid out before the picture is taken. Nothing else that was posted runs.
    for (int pass = 0; pass < 3; ++pass)
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    if (frameSize.width() <= 0 && frameSize.height() <= 0)
        frame.adjustSize();
    QImage image(frame.size(), QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(1);
    image.fill(frame.palette().color(QPalette::Window));
    frame.render(&image);
    return image;
}

std::string pathFor(const std::string& folder, const std::string& name) {
    return (fs::path(folder) / (name + ".png")).string();
}

void writeScreen(const QImage& image, const std::string& folder, const std::string& name) {
    if (image.isNull())
        return;
    const std::string path = pathFor(folder, name);
    if (image.save(QString::fromStdString(path), "PNG")) {
        std::printf("wrote %s\n", path.c_str());
        std::fflush(stdout);
    }
}

MenuActions inertActions(AppModel& model) {
    MenuActions actions = MenuActions::forModel(model);
    actions.closePanel = [] {};
    return actions;
}

// A model with an update offer and the prepared model's accounts, for the two update menus.
std::unique_ptr<AppModel> updateModel(const ModelFactory& makeModel, bool ready) {
    std::unique_ptr<AppModel> offered = makeModel ? makeModel() : nullptr;
    if (offered)
        offered->updater().setFound(Updater::Offer{.version = "1.0.1", .ready = ready});
    return offered;
}

// A view that keeps the update model it shows alive for as long as it exists.
QWidget* menuOver(std::unique_ptr<AppModel> model) {
    if (!model)
        return nullptr;
    AppModel* shown = model.get();
    auto* view = new MenuView(*shown, inertActions(*shown));
    QObject::connect(view, &QObject::destroyed, [owned = std::shared_ptr<AppModel>(std::move(model))] {});
    return view;
}

} // namespace

// The renders in their order; each screen's issue fills in its row. A row without a view writes
// nothing and prints nothing.
const std::vector<Render>& renders() {
    static const std::vector<Render> table{
        {"menu", {}, [](AppModel& m, const ModelFactory&) -> QWidget* { return new MenuView(m, inertActions(m)); }},
        {"settings-general",
         {620, 860},
         [](AppModel& m, const ModelFactory&) -> QWidget* { return new GeneralTab(m); }},
        {"settings-messages",
         {620, 620},
         [](AppModel& m, const ModelFactory&) -> QWidget* { return new MessagesTab(m); }},
        {"settings-advanced",
         {620, 760},
         [](AppModel& m, const ModelFactory&) -> QWidget* { return new AdvancedTab(m); }},
        {"settings-about", {620, 500}, [](AppModel& m, const ModelFactory&) -> QWidget* { return new AboutTab(m); }},
        {"accounts", {780, 520}, [](AppModel& m, const ModelFactory&) -> QWidget* { return new AccountsPage(m); }},
        {"accounts-last",
         {780, 520},
         [](AppModel& m, const ModelFactory&) -> QWidget* {
             return new AccountsPage(m, m.profiles().empty() ? std::nullopt : std::optional(m.profiles().back().id()));
         }},
        {"sessions", {780, 760}, [](AppModel& m, const ModelFactory&) -> QWidget* { return new SessionsPage(m); }},
        {"main", {980, 660}, [](AppModel& m, const ModelFactory&) -> QWidget* { return new MainWindow(m); }},
        {"new-profile", {}, [](AppModel& m, const ModelFactory&) -> QWidget* { return new NewProfileView(m); }},
        {"welcome",
         {},
         [](AppModel& m, const ModelFactory&) -> QWidget* {
             return new WelcomeView(m,
                                    [&m] { return MenuBarIcon::forModel(m, MenuBarIcon::Appearance::light, 1).image; });
         }},
        {"messages", {}, [](AppModel& m, const ModelFactory&) -> QWidget* { return new MessagesView(m); }},
        {"doctor", {}, {}},
        {"usage", {640, 900}, {}},
        {"move-session", {0, 760}, {}},
        {"plugins", {940, 640}, {}},
        {"plugins-table", {760, 460}, {}},
        {"plugins-ask", {}, {}},
        {"cleanup", {0, 700}, {}},
        {"menu-update", {}, [](AppModel&, const ModelFactory& make) { return menuOver(updateModel(make, false)); }},
        {"menu-update-ready",
         {},
         [](AppModel&, const ModelFactory& make) { return menuOver(updateModel(make, true)); }},
    };
    return table;
}

std::optional<std::string> folder(const std::vector<std::string>& arguments) {
    return valueAfter(arguments, "--snapshot");
}

QImage menuBarStrip(const AppModel& model, bool dark, bool update) {
    const auto appearance = dark ? MenuBarIcon::Appearance::dark : MenuBarIcon::Appearance::light;
    const auto dots = MenuBarIcon::openProfileColors(model);
    const int iconWidth = MenuBarIcon::width(dots.size());
    const auto icon = MenuBarIcon::image(MenuBarIcon::symbolFor(model), dots, update, appearance, enlargement);
    QImage strip((iconWidth + 16) * enlargement, 24 * enlargement, QImage::Format_ARGB32_Premultiplied);
    strip.setDevicePixelRatio(1);
    strip.fill(QColor::fromRgbF(dark ? 0.16f : 0.93f, dark ? 0.16f : 0.93f, dark ? 0.16f : 0.93f, 1.0f));
    QPainter painter(&strip);
    // 8 points from the left and 3 from the bottom, before enlargement.
    const QRectF target(8 * enlargement, (24 - 3 - 18) * enlargement, iconWidth * enlargement, 18 * enlargement);
    QImage pixels = icon.image;
    pixels.setDevicePixelRatio(1);
    painter.drawImage(target, pixels);
    return strip;
}

int run(AppModel& model, const std::string& folder, const ModelFactory& makeModel) {
    // Preparation: the live sessions as the service would see them, and the accounts read afresh.
    model.previewScan();
    model.setClaudeCLIInstalled(profiles::ProfileManager::claudeCLI().has_value());
    // The refresh reads off the GUI thread; the snapshot waits for it, as nothing else runs.
    bool refreshed = false;
    QEventLoop wait;
    model.refreshProfiles(false, [&] {
        refreshed = true;
        wait.quit();
    });
    if (!refreshed)
        wait.exec();

    std::error_code ec;
    fs::create_directories(folder, ec);

    struct Strip {
        const char* name;
        bool dark;
        bool update;
    };
    for (const Strip& strip : {Strip{"menubar-light", false, false}, Strip{"menubar-dark", true, false},
                               Strip{"menubar-update-light", false, true}, Strip{"menubar-update-dark", true, true}})
        (void)menuBarStrip(model, strip.dark, strip.update)
            .save(QString::fromStdString(pathFor(folder, strip.name)), "PNG");

    for (const Render& row : renders()) {
        if (!row.view)
            continue; // its screen is not built yet
        if (QWidget* view = row.view(model, makeModel))
            writeScreen(render(view, row.frame), folder, row.name);
    }
    return 0;
}

} // namespace ambervale::app::Snapshot
