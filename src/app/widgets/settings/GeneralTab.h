#pragma once
// The settings window's General tab: launch at login, return links, reopening a copy started on the
// wrong account, the update switches with the status line and buttons, the session notifications,
// and the model's last error. Every control reads and writes the model; the tab updates in place.
// GUI thread only.

#include <QWidget>

class QCheckBox;
class QLabel;
class QPushButton;

namespace ambervale::app {

class AppModel;
class MarkedText;

class GeneralTab final : public QWidget {
    Q_OBJECT

public:
    explicit GeneralTab(AppModel& model, QWidget* parent = nullptr);

    QCheckBox* launchSwitch() const { return launch_; }
    QCheckBox* returnLinksSwitch() const { return returnLinks_; }
    QCheckBox* autoInstallSwitch() const { return autoInstall_; }
    QLabel* updateLine() const { return updateLine_; }
    QPushButton* updateButton() const { return updateButton_; }

private:
    void refresh();

    AppModel& model_;
    QCheckBox* launch_;
    QWidget* returnLinksRow_;
    QCheckBox* returnLinks_;
    QCheckBox* autoFix_;
    QCheckBox* autoCheck_;
    QCheckBox* autoInstall_;
    QLabel* updateLine_;
    QPushButton* updateButton_;
    QPushButton* checkNow_;
    MarkedText* error_;
};

} // namespace ambervale::app
