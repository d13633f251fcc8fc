#pragma once
// The welcome window: where the application lives, three next steps with their state and a button
// for each step not yet done, and launch at login. It keeps no state; every mark follows the model.
// GUI thread only.

#include <QWidget>

#include <QImage>

#include <functional>
#include <vector>

class QCheckBox;
class QLabel;
class QPushButton;

namespace ambervale::app {

class AppModel;
class SymbolLabel;

class WelcomeView final : public QWidget {
    Q_OBJECT

public:
    static constexpr int windowWidth = 520;

    // `menuBarImage` draws the tray icon as it is now.
    WelcomeView(AppModel& model, std::function<QImage()> menuBarImage, QWidget* parent = nullptr);

    QPushButton* stepButton(int step) const { return steps_.at(std::size_t(step)).button; }
    SymbolLabel* stepMark(int step) const { return steps_.at(std::size_t(step)).mark; }
    QCheckBox* launchSwitch() const { return launch_; }
    QPushButton* getStartedButton() const { return getStarted_; }

signals:
    // "Get Started": the window's owner closes it.
    void finished();

private:
    void refresh();

    AppModel& model_;
    std::function<QImage()> menuBarImage_;
    struct StepRow {
        SymbolLabel* mark;
        QPushButton* button;
    };
    std::vector<StepRow> steps_;
    QLabel* menuImage_;
    QCheckBox* launch_;
    QPushButton* getStarted_;
};

} // namespace ambervale::app
