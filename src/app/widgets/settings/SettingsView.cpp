/*
 * Builds one page per entry of settings::tabs() and keeps the shown tab and the model's
 * settingsTab in step. A click on a tab writes its index to the model; a settingsTab change there
 * selects the tab of that index. Both directions cast between index and enum, so the tab order and
 * the enum order must agree.
 */
#include "app/widgets/settings/SettingsView.h"

#include "app/model/AppModel.h"
#include "app/viewmodels/SettingsContent.h"
#include "app/widgets/settings/AboutTab.h"
#include "app/widgets/settings/AdvancedTab.h"
#include "app/widgets/settings/GeneralTab.h"
#include "app/widgets/settings/MessagesTab.h"
#include "app/widgets/shared/Icons.h"

#include <QSignalBlocker>
#include <QTabWidget>
#include <QVBoxLayout>

namespace ambervale::app {

SettingsView::SettingsView(AppModel& model, QWidget* parent) : QWidget(parent), model_(model) {
    setObjectName(QStringLiteral("settings"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    tabs_ = new QTabWidget(this);
    tabs_->setObjectName(QStringLiteral("settings.tabs"));
    tabs_->setDocumentMode(true);
    column->addWidget(tabs_);
    // In the order of SettingsTab: the tab's index is its case.
    for (const auto& label : settings::tabs()) {
        QWidget* page = nullptr;
        switch (label.tab) {
        case settings::Tab::general:
            page = new GeneralTab(model);
            break;
        case settings::Tab::messages:
            page = new MessagesTab(model);
            break;
        case settings::Tab::advanced:
            page = new AdvancedTab(model);
            break;
        case settings::Tab::about:
            page = new AboutTab(model);
            break;
        }
        // addTab makes the page, created without a parent, a child of the tab widget.
        tabs_->addTab(page, Icons::icon(label.symbol, ColorRole::primary), QString::fromStdString(label.title));
    }
    setFixedSize(windowWidth, windowHeight);

    // Selected before the connection below, so opening the window doesn't write the tab back to
    // the model.
    tabs_->setCurrentIndex(static_cast<int>(model.settingsTab()));
    connect(tabs_, &QTabWidget::currentChanged, this,
            [this](int index) { model_.setSettingsTab(static_cast<SettingsTab>(index)); });
    connect(&model, &AppModel::changed, this, [this](AppModel::Field field) {
        if (field != AppModel::Field::settingsTab)
            return;
        const int index = static_cast<int>(model_.settingsTab());
        // After a click the tab already matches and nothing happens; otherwise the blocker stops
        // the selection from being sent back to the model.
        if (tabs_->currentIndex() != index) {
            const QSignalBlocker quiet(tabs_);
            tabs_->setCurrentIndex(index);
        }
    });
}

} // namespace ambervale::app
