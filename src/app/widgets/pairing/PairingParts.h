#pragma once
// Small pieces the pairing windows share: a spinner, a row of a spinner beside a text, a headline,
// a secondary text that wraps, and the outcome labels (a green check or a red octagon before a
// text). Outside text in them is plain and on one line where a line is asked for. GUI thread only.

#include <QLabel>
#include <QWidget>

#include <string>

class QCheckBox;
class QHBoxLayout;
class QPushButton;
class QVBoxLayout;

namespace ambervale::app {

class TintedIcon;

// An indeterminate progress mark, turning while it is shown.
class Spinner final : public QWidget {
    Q_OBJECT

public:
    explicit Spinner(int size = 16, QWidget* parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void timerEvent(QTimerEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    int size_;
    int step_ = 0;
    int timer_ = 0;
};

namespace pairingparts {

QString qs(const std::string& text);
// A plain label in the headline font; `line` makes it one line of outside text.
QLabel* headline(const QString& text, QWidget* parent);
// A plain label in `callout` or caption size and the secondary colour that wraps.
QLabel* secondary(const QString& text, QWidget* parent, bool caption = false);
// A spinner beside a secondary text; the text label is named "text".
QWidget* spinnerRow(const QString& text, QWidget* parent);
// "checkmark.circle.fill" in green before a headline.
TintedIcon* doneLabel(QWidget* parent);
// "xmark.octagon.fill" in red before a wrapping text.
TintedIcon* failedLabel(QWidget* parent);
// A click on `label` (a check box's text beside it) clicks the box, as a click on the box's own text
// would.
void clickThrough(QLabel* label, QCheckBox* box);
// One state's page of a window: a column without margins, named `name`, hidden by the caller.
QWidget* page(QWidget* parent, const char* name, int spacing);
QVBoxLayout* columnOf(QWidget* page);
QPushButton* button(const char* title, const char* name, QWidget* parent);
// A row whose flexible space pushes the buttons to the trailing edge.
QHBoxLayout* trailingRow();

} // namespace pairingparts

} // namespace ambervale::app
