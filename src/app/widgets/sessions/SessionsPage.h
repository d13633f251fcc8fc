#pragma once
// The main window's Sessions page: the messaging switch and the trell's trouble, the messages and
// cleanup windows, each taking-part account's running and idle sessions with their "May message"
// switches and actions, the paired computers with their sessions, and the recent message activity.
//
// The page updates in place: on every change of the model or the relay it works out what it shows
// (app/viewmodels/SessionsContent.h) and updates the rows it has, making or dropping only rows
// whose identity came or went; the lists shown in full and the open idle groups live with the page.

#include "app/model/AppModel.h"
#include "app/viewmodels/SessionsContent.h"
#include "app/widgets/shared/KeyedRows.h"

#include <QWidget>

#include <set>
#include <string>

class QCheckBox;
class QLabel;
class QPushButton;
class QTimer;
class QVBoxLayout;

namespace ambervale::app {

namespace sessionswidgets {
class AccountSection;
class ComputerSection;
class EventRow;
} // namespace sessionswidgets

class SessionsPage final : public QWidget {
    Q_OBJECT

public:
    explicit SessionsPage(AppModel& model, QWidget* parent = nullptr);
    ~SessionsPage() override;

    // The keys of the lists shown whole: accounts' sessions folders and computers' pair ids.
    const sessionspage::ShowAll& showAllIdle() const { return showAllIdle_; }
    // The accounts whose "Not running" group is open, by sessions folder.
    const std::set<std::string>& openGroups() const { return openGroups_; }

    void showAll(const std::string& key);
    void setGroupOpen(const std::string& sessionsDir, bool open);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void update();
    void updateMessaging();
    void updateAccounts();
    void updateComputers();
    void updateActivity();

    AppModel& model_;
    sessionspage::ShowAll showAllIdle_;
    std::set<std::string> openGroups_;

    QCheckBox* messaging_ = nullptr;
    QLabel* help_ = nullptr;
    QWidget* statusRow_ = nullptr;
    QLabel* status_ = nullptr;
    QWidget* noSessions_ = nullptr;
    QVBoxLayout* accountsLayout_ = nullptr;
    QVBoxLayout* computersLayout_ = nullptr;
    QLabel* counts_ = nullptr;
    QLabel* noMessages_ = nullptr;
    QVBoxLayout* eventsLayout_ = nullptr;
    QTimer* presence_ = nullptr;
    KeyedRows<sessionswidgets::AccountSection> accounts_{nullptr};
    KeyedRows<sessionswidgets::ComputerSection> computers_{nullptr};
    KeyedRows<sessionswidgets::EventRow> events_{nullptr};
};

} // namespace ambervale::app
