#pragma once
// The sheet in which the user confirms or cancels a plugin operation the board asks about: its
// title, the accounts involved, what the change brings and what it leaves alone, the note, and
// "Cancel" (Escape) beside the question's own action (Return). It decides nothing itself: the
// action button closes the sheet, then runs the question's confirm. A window-modal dialog shown
// with open(); the page clears the board's question however it closes. It redraws when the
// accounts, their sign-in details or photos change, and when the board sets the same question
// again. GUI thread only.

#include "app/model/AppModel.h"
#include "app/services/plugins/PluginBoard.h"

#include <QDialog>

class QPushButton;
class QVBoxLayout;

namespace ambervale::app {

class AskSheet final : public QDialog {
    Q_OBJECT

public:
    AskSheet(AppModel& model, PluginBoard::Ask ask, QWidget* parent = nullptr);

    const PluginBoard::Ask& ask() const { return ask_; }
    // The same question (its id) as the board holds it now: shown again from it.
    void setAsk(PluginBoard::Ask ask);
    QPushButton* cancelButton() const { return cancel_; }
    QPushButton* actionButton() const { return action_; }

private:
    // Everything above the buttons, made anew from the question and the model.
    void fill();
    // The account row: the first job's source, an arrow, and every target.
    QWidget* accounts(QWidget* parent);
    QWidget* who(const std::string& id, QWidget* parent);

    AppModel& model_;
    PluginBoard::Ask ask_;
    QVBoxLayout* column_;
    QWidget* body_ = nullptr;
    QPushButton* cancel_;
    QPushButton* action_;
};

} // namespace ambervale::app
