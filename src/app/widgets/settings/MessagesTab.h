#pragma once
// The settings window's Messages tab: messaging on or off, the name the trell shows to sessions
// (saved 0.7 s after the last keystroke or at once on Return, never when blank), the accounts that
// take part with their allow lists, and the two limits. Switches and steppers save at once.
// GUI thread only.

#include <QObject>
#include <QWidget>

#include <cstdint>
#include <map>
#include <string>

class QCheckBox;
class QLabel;
class QLineEdit;
class QSpinBox;
class QVBoxLayout;

namespace ambervale::app {

class AppModel;
class Section;

// The pending save of the trell name. It belongs to the model, not to the window, so closing the
// window or switching tabs within the pause still saves.
class TrellNameSave final : public QObject {
    Q_OBJECT

public:
    // The model's one instance, made on first use.
    static TrellNameSave& of(AppModel& model);

    // A save 0.7 s from now, replacing any pending one.
    void saveSoon();
    // Cancels the pending save and saves now.
    void saveNow();
    // Saves the configuration unless the trell name is blank.
    void save();
    bool pending() const { return pending_; }

private:
    explicit TrellNameSave(AppModel& model);
    AppModel& model_;
    std::uint64_t generation_ = 0;
    bool pending_ = false;
};

class MessagesTab final : public QWidget {
    Q_OBJECT

public:
    explicit MessagesTab(AppModel& model, QWidget* parent = nullptr);

    QCheckBox* enabledSwitch() const { return enabled_; }
    QLineEdit* nameField() const { return name_; }
    QSpinBox* messagesStepper() const { return perMinute_; }
    QSpinBox* hoursStepper() const { return hours_; }
    QLabel* messagesLabel() const { return perMinuteLabel_; }
    QLabel* hoursLabel() const { return hoursLabel_; }
    // The switch of an account (by its sessions folder); null when it has no row.
    QCheckBox* accountSwitch(const std::string& id) const;

private:
    void refresh();
    void rebuildAccounts();

    AppModel& model_;
    QCheckBox* enabled_;
    QLineEdit* name_;
    Section* nameSection_;
    Section* accounts_;
    QWidget* accountRows_;
    QVBoxLayout* accountColumn_;
    QSpinBox* perMinute_;
    QSpinBox* hours_;
    QLabel* perMinuteLabel_;
    QLabel* hoursLabel_;
    struct Row {
        QWidget* widget;
        QCheckBox* toggle;
        QLabel* allowed;
    };
    std::map<std::string, Row> rows_;
    std::string rowOrder_; // the ids the rows were built for, joined
};

} // namespace ambervale::app
