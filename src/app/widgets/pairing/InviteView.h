#pragma once
// The invite window: the link with its countdown, the question whether the computer that opened it
// may pair, then the six-digit code, and how it ended. It holds no pairing logic: it shows the relay
// service's invite state, updated in place on every change, and calls the service. The countdown
// follows the model's scheduler, once a second. GUI thread only.

#include "app/model/AppModel.h"

#include <QWidget>

class QCheckBox;
class QLabel;
class QPushButton;

namespace ambervale::app {

class LinkText;
class TintedIcon;

class InviteView final : public QWidget {
    Q_OBJECT

public:
    static constexpr int contentWidth = 460;

    explicit InviteView(AppModel& model, QWidget* parent = nullptr);

    // The page shown now: "making", "waiting", "ask", "code", "done" or "failed".
    QString shownPage() const;
    bool copied() const { return copied_; }

private:
    void redraw();
    void tick();
    void copyLink();
    void mail();
    void closeWindow();

    AppModel& model_;
    RelayService& relay_;
    bool copied_ = false;
    TimePoint now_;
    std::string link_; // the waiting invite's, for the buttons; never logged

    QWidget* making_;
    QWidget* waiting_;
    LinkText* linkText_;
    QPushButton* copy_;
    QLabel* countdown_;
    QWidget* ask_;
    QLabel* askTitle_;
    QCheckBox* allowBring_;
    QWidget* code_;
    QLabel* codeThere_;
    QLabel* codeDigits_;
    QWidget* done_;
    TintedIcon* doneLabel_;
    QWidget* failed_;
    TintedIcon* failedLabel_;
};

} // namespace ambervale::app
