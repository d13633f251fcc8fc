#pragma once
// The move-session window's content: the source and target accounts and the session, what the
// session cost this week and whether it runs, what its first reply in the target will cost, what
// happens to the original and in the target, a confirmation, and then the steps of the move as the
// model reports them. The candidates are read off the GUI thread and numbered, so only the newest
// answer is shown. While a move runs, a new request waits in the model until Back or the next
// opening; the move goes on in the model when the window closes, and its reports reach the window
// only while it exists. ChoiceRow is one row of a choice group.

#include "app/model/AppModel.h"
#include "app/viewmodels/MoveSessionContent.h"
#include "app/widgets/shared/KeyedRows.h"
#include "app/widgets/shared/NewestAnswer.h"

#include <QAbstractButton>
#include <QWidget>

#include <optional>
#include <string>
#include <vector>

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;
class QVBoxLayout;

namespace ambervale::app {

class SymbolLabel;
class ValueText;

// A plain button covering a whole row: a filled circle in the accent colour while it is the
// chosen one (else an empty one), its title and under it a wrapping detail.
class ChoiceRow final : public QAbstractButton {
    Q_OBJECT

public:
    explicit ChoiceRow(QWidget* parent = nullptr);
    void set(const movesession::Choice& choice);
    const std::string& value() const { return value_; }
    QLabel* detail() const { return detail_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void redraw();
    std::string value_;
    SymbolLabel* mark_;
    QLabel* title_;
    QLabel* detail_;
};

class MoveSessionView final : public QWidget {
    Q_OBJECT

public:
    explicit MoveSessionView(AppModel& model, QWidget* parent = nullptr);
    ~MoveSessionView() override;

    // The window's state.
    const std::string& fromID() const { return fromID_; }
    const std::string& toID() const { return toID_; }
    const std::string& sessionID() const { return sessionID_; }
    AfterMove after() const { return after_; }
    OriginalMode original() const { return original_; }
    bool deleteOriginal() const { return deleteOriginal_; }
    const std::vector<MoveCandidate>& candidates() const { return candidates_; }
    bool confirmed() const { return confirmed_; }
    const std::vector<std::string>& steps() const { return steps_; }
    bool working() const { return working_; }
    const std::optional<std::string>& failure() const { return failure_; }
    bool finished() const { return finished_; }

    // Takes the model's request (or keeps the window's accounts) and reloads; back to the form. While
    // a move runs, it leaves the request where it is.
    void start();
    // The user's choices.
    void setFromID(const std::string& id);
    void setToID(const std::string& id);
    void setSessionID(const std::string& id);
    void setOriginal(OriginalMode mode);
    void setAfter(AfterMove after);
    void setDeleteOriginal(bool on);
    void setConfirmed(bool on);
    // "Move Session": nothing without a session and both accounts.
    void move();
    // "Back" after a failed move: the form as it was, and a request that waited meanwhile is taken.
    void back();

    // The window's width, whatever its content asks for.
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

signals:
    // A candidates answer was applied.
    void loaded();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void reload(const std::optional<std::string>& preselect);
    void update();
    void updateForm();
    void updateProgress();
    const MoveCandidate* session() const;

    AppModel& model_;
    std::string fromID_;
    std::string toID_;
    std::string sessionID_;
    AfterMove after_ = AfterMove::addToApp;
    OriginalMode original_ = OriginalMode::removeWhenClosed;
    bool deleteOriginal_ = false;
    std::vector<MoveCandidate> candidates_;
    std::string candidatesOf_; // the account the candidates were read for
    bool confirmed_ = false;
    std::vector<std::string> steps_;
    bool working_ = false;
    std::optional<std::string> failure_;
    bool finished_ = false;
    NewestAnswer reloads_;

    // The form.
    QWidget* form_;
    ValueText* header_;
    ValueText* facts_;
    QComboBox* from_;
    QComboBox* to_;
    QComboBox* session_;
    QWidget* details_;
    QLabel* cost_;
    QLabel* originalHeading_;
    QButtonGroup* originalGroup_;
    KeyedRows<ChoiceRow> originalRows_{nullptr};
    QWidget* deleteBox_;
    QCheckBox* delete_;
    QLabel* deleteCaption_;
    QLabel* afterHeading_;
    QButtonGroup* afterGroup_;
    KeyedRows<ChoiceRow> afterRows_{nullptr};
    QCheckBox* confirm_;
    QLabel* confirmTitle_;
    QPushButton* move_;
    // The progress view.
    QWidget* progress_;
    ValueText* progressTitle_;
    QVBoxLayout* stepsLayout_;
    std::vector<QWidget*> stepRows_;
    QWidget* workingRow_;
    QWidget* failureRow_;
    QLabel* failureText_;
    QPushButton* back_;
    QPushButton* done_;
};

} // namespace ambervale::app
