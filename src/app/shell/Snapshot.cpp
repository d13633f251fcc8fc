#include "app/shell/Snapshot.h"

#include "app/services/updates/Updater.h"
#include "app/shell/StartArguments.h"
#include "app/widgets/tray/MenuBarIcon.h"
#include "app/widgets/tray/MenuView.h"
#include "core/profiles/ProfileManager.h"

#include <QEventLoop>
#include <QPainter>
#include <QPalette>
#include <QVBoxLayout>
#include <QWidget>

#include <cstdio>
#include <system_error>

namespace ambervale::app::Snapshot {

namespace fs = std::filesystem;

namespace {

constexpr int enlargement = 8;

// A render: the view on the window background, laid out once at its own size and drawn at a pixel
// ratio of 1. Nothing the view schedules for later is waited for.
QImage render(QWidget* view) {
    QWidget frame;
    frame.setAttribute(Qt::WA_DontShowOnScreen);
    frame.setAutoFillBackground(true);
    frame.setBackgroundRole(QPalette::Window);
    auto* layout = new QVBoxLayout(&frame);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSizeConstraint(QLayout::SetFixedSize);
    layout->addWidget(view);
    frame.adjustSize();
    frame.show();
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

} // namespace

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

int run(AppModel& model, const std::string& folder, const std::function<std::unique_ptr<AppModel>()>& makeModel) {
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

    writeScreen(render(new MenuView(model, inertActions(model))), folder, "menu");
    struct UpdateMenu {
        const char* name;
        bool ready;
    };
    for (const UpdateMenu& update : {UpdateMenu{"menu-update", false}, UpdateMenu{"menu-update-ready", true}}) {
        std::unique_ptr<AppModel> offered = makeModel ? makeModel() : nullptr;
        if (!offered)
            continue;
        offered->updater().setFound(Updater::Offer{.version = "1.0.1", .ready = update.ready});
        writeScreen(render(new MenuView(*offered, inertActions(*offered))), folder, update.name);
    }
    return 0;
}

} // namespace ambervale::app::Snapshot
