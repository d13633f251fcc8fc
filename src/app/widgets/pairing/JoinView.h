#pragma once
// The join window: the six boxes the code shown on the inviting computer is typed into, then how
// the pairing went. It shows the relay service's join state, updated in place, and hands a full
// code to the service. The boxes lie under one transparent line field that takes the typing and
// pasting and has the focus from the moment the window shows. GUI thread only.

#include "app/model/AppModel.h"

#include <QWidget>

class QLabel;
class QLineEdit;

namespace ambervale::app {

class MarkedText;
class TintedIcon;

// The six boxes: each shows one digit typed so far; the next one to fill has the accent outline.
class CodeBoxes final : public QWidget {
    Q_OBJECT

public:
    explicit CodeBoxes(QWidget* parent = nullptr);
    QLineEdit* field() const { return field_; }
    // What the boxes show: the field's digits.
    QString code() const;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    QLineEdit* field_;
};

class JoinView final : public QWidget {
    Q_OBJECT

public:
    static constexpr int contentWidth = 420;

    explicit JoinView(AppModel& model, QWidget* parent = nullptr);

    // The page shown now: "loading", "enter", "pairing", "done" or "failed".
    QString shownPage() const;
    CodeBoxes* boxes() const { return boxes_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void redraw();
    void typed(const QString& text);

    RelayService& relay_;
    QWidget* loading_;
    QWidget* enter_;
    QLabel* enterTitle_;
    CodeBoxes* boxes_;
    MarkedText* error_;
    QWidget* pairing_;
    QWidget* done_;
    TintedIcon* doneLabel_;
    QWidget* failed_;
    TintedIcon* failedLabel_;
};

} // namespace ambervale::app
