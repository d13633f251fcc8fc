#pragma once
// The tray icon (QSystemTrayIcon, a StatusNotifierItem on most Linux desktops): it shows the
// model's state as MenuBarIcon draws it, opens the panel on a click, and offers the panel's commands
// in a context menu for hosts that never report a click. The image follows the palette's lightness
// and is drawn again when the palette changes.

#include "app/model/AppModel.h"
#include "app/widgets/tray/MenuBarIcon.h"
#include "app/widgets/tray/MenuPanel.h"

#include <QMenu>
#include <QObject>
#include <QSystemTrayIcon>

#include <functional>
#include <memory>

namespace ambervale::app {

class StatusItem final : public QObject {
    Q_OBJECT

public:
    StatusItem(AppModel& model, MenuPanel& panel, MenuActions actions, QObject* parent = nullptr);

    QSystemTrayIcon& tray() { return tray_; }
    QMenu& contextMenu() { return *menu_; }
    // The image last set, and its description (the tooltip).
    const MenuBarIcon::Icon& icon() const { return icon_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void refreshIcon();
    void refreshMenu();
    void scheduleRefresh();

    AppModel& model_;
    MenuPanel& panel_;
    MenuActions actions_;
    QSystemTrayIcon tray_;
    std::unique_ptr<QMenu> menu_;
    MenuBarIcon::Icon icon_;
    bool refreshPending_ = false;
};

} // namespace ambervale::app
