#pragma once
// The settings window: four tabs (General, Messages, Advanced, About) in one window of 620 × 500 on
// every tab, its tab bound both ways to AppModel::settingsTab. GUI thread only.

#include <QWidget>

class QTabWidget;

namespace ambervale::app {

class AppModel;

class SettingsView final : public QWidget {
    Q_OBJECT

public:
    static constexpr int windowWidth = 620, windowHeight = 500;

    explicit SettingsView(AppModel& model, QWidget* parent = nullptr);
    QTabWidget* tabs() const { return tabs_; }

private:
    AppModel& model_;
    QTabWidget* tabs_;
};

} // namespace ambervale::app
