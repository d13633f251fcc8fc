#pragma once
// The settings window's About tab: the icon, name and version, the product's pages, the welcome
// window again, and the note that the application is independent of Claude's maker. GUI thread only.

#include <QWidget>

class QLabel;
class QPushButton;

namespace ambervale::app {

class AppModel;

class AboutTab final : public QWidget {
    Q_OBJECT

public:
    explicit AboutTab(AppModel& model, QWidget* parent = nullptr);
    QLabel* versionLabel() const { return version_; }

private:
    AppModel& model_;
    QLabel* version_;
};

} // namespace ambervale::app
