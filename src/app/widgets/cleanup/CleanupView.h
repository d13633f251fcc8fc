#pragma once
// The cleanup window's content: an account picker, the account's four kinds of Code-tab clutter
// with their counts and lists, archive or Trash, when to clean a running Claude desktop, the
// outcome of the last cleanup and the buttons. The plan is read off the GUI thread and numbered,
// so only the newest answer is shown; the cleanup runs in the model, which hands its outcome back
// to this window only while the window exists. The window updates its widgets in place.

#include "app/model/AppModel.h"
#include "app/viewmodels/CleanupContent.h"
#include "app/widgets/shared/NewestAnswer.h"

#include <QWidget>

#include <map>
#include <optional>
#include <set>
#include <string>

class QButtonGroup;
class QComboBox;
class QLabel;
class QPushButton;
class QRadioButton;
class QScrollArea;

namespace ambervale::app {

class SymbolLabel;

namespace cleanupwidgets {
class KindRowWidget;
}

class CleanupView final : public QWidget {
    Q_OBJECT

public:
    explicit CleanupView(AppModel& model, QWidget* parent = nullptr);
    ~CleanupView() override;

    // The window's state.
    const std::string& profileID() const { return profileID_; }
    const sessions::SessionCleanup::Options& options() const { return options_; }
    const std::set<cleanup::Kind>& selected() const { return selected_; }
    const std::set<cleanup::Kind>& expanded() const { return expanded_; }
    bool toTrash() const { return toTrash_; }
    CleanupWhen when() const { return when_; }
    const cleanup::Plan& plan() const { return plan_; }
    bool working() const { return working_; }
    const std::optional<cleanup::Outcome>& outcome() const { return outcome_; }

    // The window appearing: the account by precedence (the model's preset first), then a reload.
    void appear();
    void setProfileID(const std::string& id);
    void setUnusedDays(std::int64_t days);
    void setSelected(cleanup::Kind kind, bool on);
    void setExpanded(cleanup::Kind kind, bool on);
    // The Clean Up button: nothing without an account.
    void run();

    // The window's width, whatever its content asks for.
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

signals:
    // A plan answer was applied.
    void planned();

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void reload();
    void update();
    void updatePicker(const std::vector<profiles::ClaudeProfile>& offered);
    // The kind rows' area: their own height, up to a limit past which they scroll.
    void fitKinds();

    AppModel& model_;
    std::string profileID_;
    sessions::SessionCleanup::Options options_;
    std::set<cleanup::Kind> selected_ = cleanup::initialSelection();
    std::set<cleanup::Kind> expanded_;
    bool toTrash_ = false;
    CleanupWhen when_ = CleanupWhen::whenClosed;
    cleanup::Plan plan_;
    bool working_ = false;
    std::optional<cleanup::Outcome> outcome_;
    NewestAnswer plans_;

    QComboBox* picker_;
    QWidget* body_;
    QLabel* summary_;
    QScrollArea* kindsScroll_;
    QWidget* kindsColumn_;
    std::map<cleanup::Kind, cleanupwidgets::KindRowWidget*> kinds_;
    QRadioButton* archive_;
    QRadioButton* trash_;
    QWidget* whenBox_;
    QRadioButton* whenClosed_;
    QRadioButton* now_;
    QWidget* outcomeRow_;
    SymbolLabel* outcomeMark_;
    QLabel* outcomeText_;
    QPushButton* dismiss_;
    QPushButton* cleanUp_;
};

} // namespace ambervale::app
