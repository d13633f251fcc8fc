/*
 * Keeps a system tray icon and its context menu in step with the application model. Change signals
 * from the model, its updater and its plugin board, and palette changes seen by an event filter,
 * lead to scheduleRefresh, which folds a burst of them into one redraw on a later turn of the
 * event loop. Clicking the icon toggles the panel, while menu entries open it or hide it and run a
 * footer command.
 */
#include "app/widgets/tray/StatusItem.h"

#include "app/services/plugins/PluginBoard.h"
#include "app/services/updates/Updater.h"
#include "app/viewmodels/MenuContent.h"

#include <QApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QTimer>

namespace ambervale::app {

StatusItem::StatusItem(AppModel& model, MenuPanel& panel, MenuActions actions, QObject* parent)
    : QObject(parent), model_(model), panel_(panel), actions_(std::move(actions)), menu_(std::make_unique<QMenu>()) {
    menu_->setObjectName("trayMenu");
    tray_.setContextMenu(menu_.get());
    connect(&tray_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason != QSystemTrayIcon::Trigger && reason != QSystemTrayIcon::DoubleClick)
            return;
        // An empty geometry means the icon's position is unknown; the panel then gets nullopt
        // instead of a meaningless rectangle.
        const QRect geometry = tray_.geometry();
        panel_.toggleAt(geometry.isEmpty() ? std::nullopt : std::optional(geometry));
    });
    connect(&model_, &AppModel::changed, this, [this](AppModel::Field) { scheduleRefresh(); });
    connect(&model_.updater(), &Updater::changed, this, [this] { scheduleRefresh(); });
    connect(&model_.plugins(), &PluginBoard::changed, this, [this] { scheduleRefresh(); });
    qApp->installEventFilter(this);
    refreshIcon();
    refreshMenu();
    tray_.show();
}

bool StatusItem::eventFilter(QObject* watched, QEvent* event) {
    // A filter on qApp sees events for other objects too, so this test ignores the copies sent to
    // widgets.
    if (watched == qApp && event->type() == QEvent::ApplicationPaletteChange)
        scheduleRefresh();
    return QObject::eventFilter(watched, event);
}

void StatusItem::scheduleRefresh() {
    if (refreshPending_)
        return;
    refreshPending_ = true;
    QTimer::singleShot(0, this, [this] {
        // Cleared before redrawing, so that a change announced during the redraw queues another
        // refresh.
        refreshPending_ = false;
        refreshIcon();
        refreshMenu();
    });
}

void StatusItem::refreshIcon() {
    const auto appearance = MenuBarIcon::appearanceOf(QGuiApplication::palette());
    QScreen* screen = QGuiApplication::primaryScreen();
    const qreal ratio = screen ? screen->devicePixelRatio() : 1.0;
    icon_ = MenuBarIcon::forModel(model_, appearance, ratio);
    QIcon icon;
    icon.addPixmap(QPixmap::fromImage(icon_.image));
    // At ratio 2.0 the icon carries both a 2x and a 1x pixmap; at 1.0 the second would be a
    // duplicate.
    if (ratio != 1.0)
        icon.addPixmap(QPixmap::fromImage(MenuBarIcon::forModel(model_, appearance, 1.0).image));
    tray_.setIcon(icon);
    tray_.setToolTip(icon_.description);
}

void StatusItem::refreshMenu() {
    menu_->clear();
    QAction* panel = menu_->addAction("Show Ambervale");
    panel->setObjectName("tray:panel");
    connect(panel, &QAction::triggered, this, [this] { panel_.openAt(std::nullopt); });
    menu_->addSeparator();
    for (const auto& item : menu::footerItems(!model_.plugins().waiting().empty(), model_.doctorIssues())) {
        if (item.dividerBefore)
            menu_->addSeparator();
        QAction* action = menu_->addAction(QString::fromStdString(item.title));
        action->setObjectName(QString("tray:") + commandName(item.command));
        auto run = footerAction(model_, actions_, item.command);
        // The command is captured by value because the loop's local is gone by the time the entry
        // is clicked.
        connect(action, &QAction::triggered, this, [this, run] {
            panel_.hide();
            run();
        });
    }
}

} // namespace ambervale::app
