#pragma once
// The settings of the session notifications, as the settings window embeds them: the master
// switch, which events to announce, quiet while the session's Claude is in front, the test button,
// and one switch per account with a Claude Code side. Every switch writes its user default at once.

#include <QPointer>
#include <QWidget>

#include <set>
#include <string>

class QCheckBox;
class QPushButton;
class QVBoxLayout;

namespace ambervale::app {

class AppModel;

class NotificationSections final : public QWidget {
    Q_OBJECT

public:
    explicit NotificationSections(AppModel& model, QWidget* parent = nullptr);

    // The switches, for the window's own layout and for tests.
    QCheckBox* enabledSwitch() const { return enabled_; }
    QCheckBox* finishedSwitch() const { return finished_; }
    QCheckBox* waitingSwitch() const { return waiting_; }
    QCheckBox* skipFrontSwitch() const { return skipFront_; }
    QPushButton* testButton() const { return test_; }
    // The "Notify for" switch of an account id; null when the account has no row.
    QCheckBox* accountSwitch(const std::string& accountID) const;
    // Whether the sections below the master switch show (they are hidden while it is off).
    bool detailsShown() const;

private:
    void rebuildAccounts();
    void storeMuted();

    AppModel& model_;
    QCheckBox* enabled_ = nullptr;
    QCheckBox* finished_ = nullptr;
    QCheckBox* waiting_ = nullptr;
    QCheckBox* skipFront_ = nullptr;
    QPushButton* test_ = nullptr;
    QWidget* details_ = nullptr;
    QWidget* accounts_ = nullptr;
    QVBoxLayout* accountRows_ = nullptr;
    // Read once when the sections are made; every change is written back at once.
    std::set<std::string> muted_;
};

} // namespace ambervale::app
