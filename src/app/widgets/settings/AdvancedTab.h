#pragma once
// The settings window's Advanced tab: the setup checks and the trell's log, the Claude Code versions
// messaging trusts and the two switches of that trust, where the sockets and the accounts' session
// folders are, and pellmoor's doctor in a terminal when pellmoor is installed. GUI thread only.

#include <QWidget>

#include <map>
#include <string>

class QCheckBox;
class QPushButton;
class QVBoxLayout;

namespace ambervale::app {

class AppModel;
class MarkedText;
class Section;
class SettingRow;
class ValueText;

class AdvancedTab final : public QWidget {
    Q_OBJECT

public:
    explicit AdvancedTab(AppModel& model, QWidget* parent = nullptr);

    QPushButton* checkSetupButton() const { return checkSetup_; }
    QPushButton* openLogButton() const { return openLog_; }
    QCheckBox* logTextSwitch() const { return logText_; }
    MarkedText* logTextWarning() const { return logWarning_; }
    QPushButton* trustButton() const { return trust_; }
    QPushButton* doctorButton() const { return doctor_; }
    QPushButton* doctorFixButton() const { return doctorFix_; }

private:
    void refresh();
    void runPellmoor(std::vector<std::string> arguments);

    AppModel& model_;
    QPushButton* checkSetup_;
    QPushButton* openLog_;
    QCheckBox* logText_;
    MarkedText* logWarning_;
    ValueText* tested_;
    SettingRow* untestedRow_;
    ValueText* untested_;
    QPushButton* trust_;
    QCheckBox* pause_;
    QCheckBox* autoTrust_;
    QWidget* pathRows_;
    QVBoxLayout* pathColumn_;
    std::map<std::string, std::pair<SettingRow*, ValueText*>> paths_;
    std::string pathOrder_;
    Section* pellmoor_;
    QPushButton* doctor_;
    QPushButton* doctorFix_;
};

} // namespace ambervale::app
