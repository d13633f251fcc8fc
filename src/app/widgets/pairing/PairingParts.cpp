/*
 * Paints a turning progress mark and builds the labels, rows and pages that the pairing screens
 * are put together from. The spinner runs on its own timer, started when it is shown and stopped
 * when it is hidden; each tick advances one counter, which painting turns into the brightness of
 * the spokes. The builders keep no state of their own: they return a new widget or layout for the
 * caller to place and fill, and a page's column is reached again through columnOf().
 */
#include "app/widgets/pairing/PairingParts.h"

#include "app/widgets/shared/ColorRoles.h"
#include "app/widgets/shared/PlainText.h"
#include "app/widgets/shared/TextStyles.h"
#include "app/widgets/shared/TintedIcon.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QTimerEvent>
#include <QVBoxLayout>

#include <cmath>

namespace ambervale::app {

namespace {
constexpr int spokes = 8;
constexpr int stepMilliseconds = 100;
} // namespace

Spinner::Spinner(int size, QWidget* parent) : QWidget(parent), size_(size) {
    setFixedSize(size, size);
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

QSize Spinner::sizeHint() const {
    return {size_, size_};
}

void Spinner::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor colour = roleColor(ColorRole::secondary, isDark(palette()));
    const QPointF centre(width() / 2.0, height() / 2.0);
    // The 1 px margin leaves room for the round caps: at size 14 the spokes end 6 px from the
    // centre and the cap adds about 0.8, still inside the half width of 7.
    const double outer = size_ / 2.0 - 1;
    const double inner = outer * 0.45;
    for (int i = 0; i < spokes; ++i) {
        QColor c = colour;
        // The spoke at step_ is the faintest and the one just before it the brightest, so the
        // bright end moves clockwise as step_ grows. With step_ 3, spoke 3 gives 0 and alpha 0.25,
        // while spoke 2 gives 7 and alpha 0.25 + 0.75 * 7 / 8, about 0.91. Adding `spokes` keeps
        // the remainder from going negative.
        c.setAlphaF(0.25 + 0.75 * double((i + spokes - step_) % spokes) / spokes);
        QPen pen(c, std::max(1.5, size_ / 9.0), Qt::SolidLine, Qt::RoundCap);
        painter.setPen(pen);
        const double angle = 2 * M_PI * i / spokes;
        painter.drawLine(centre + QPointF(std::cos(angle) * inner, std::sin(angle) * inner),
                         centre + QPointF(std::cos(angle) * outer, std::sin(angle) * outer));
    }
}

void Spinner::timerEvent(QTimerEvent* event) {
    if (event->timerId() != timer_)
        return QWidget::timerEvent(event);
    step_ = (step_ + 1) % spokes;
    update();
}

void Spinner::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // A widget can be shown again without a hide in between; a second timer would then run with
    // its id lost.
    if (!timer_)
        timer_ = startTimer(stepMilliseconds);
}

void Spinner::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    if (timer_)
        killTimer(timer_);
    // Zero means "no timer", which is what lets the next showEvent() start one.
    timer_ = 0;
}

namespace pairingparts {

QString qs(const std::string& text) {
    return QString::fromStdString(text);
}

QLabel* headline(const QString& text, QWidget* parent) {
    QLabel* label = plainLabel(text, parent);
    label->setFont(textFont(TextStyle::headline));
    return label;
}

QLabel* secondary(const QString& text, QWidget* parent, bool caption) {
    QLabel* label = plainLabel(text, parent);
    label->setFont(textFont(caption ? TextStyle::caption : TextStyle::callout));
    label->setWordWrap(true);
    setForeground(label, ColorRole::secondary);
    return label;
}

QWidget* spinnerRow(const QString& text, QWidget* parent) {
    auto* row = new QWidget(parent);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    layout->addWidget(new Spinner(14, row));
    QLabel* label = plainLabel(text, row);
    label->setObjectName(QStringLiteral("text"));
    setForeground(label, ColorRole::secondary);
    layout->addWidget(label);
    layout->addStretch(1);
    return row;
}

TintedIcon* doneLabel(QWidget* parent) {
    auto* label = new TintedIcon("checkmark.circle.fill", ColorRole::green, QString(), parent);
    label->title()->setFont(textFont(TextStyle::headline));
    return label;
}

TintedIcon* failedLabel(QWidget* parent) {
    return (new TintedIcon("xmark.octagon.fill", ColorRole::red, QString(), parent))->wrapping();
}

namespace {

class ClickThrough final : public QObject {
public:
    // The label owns the filter, so the two go together; the box may go earlier, hence the
    // QPointer to it.
    ClickThrough(QLabel* label, QCheckBox* box) : QObject(label), box_(box) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::MouseButtonRelease && box_ && box_->isEnabled() &&
            static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
            box_->click();
            return true;
        }
        return QObject::eventFilter(watched, event);
    }

private:
    QPointer<QCheckBox> box_;
};

} // namespace

void clickThrough(QLabel* label, QCheckBox* box) {
    label->installEventFilter(new ClickThrough(label, box));
}

QWidget* page(QWidget* parent, const char* name, int spacing) {
    auto* w = new QWidget(parent);
    w->setObjectName(QString::fromUtf8(name));
    auto* column = new QVBoxLayout(w);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(spacing);
    return w;
}

// The cast is unchecked: pass a widget made by page(), whose layout is a QVBoxLayout.
QVBoxLayout* columnOf(QWidget* page) {
    return static_cast<QVBoxLayout*>(page->layout());
}

QPushButton* button(const char* title, const char* name, QWidget* parent) {
    auto* b = new QPushButton(QString::fromUtf8(title), parent);
    b->setObjectName(QString::fromUtf8(name));
    return b;
}

// The row has no parent yet; the caller must add it to a layout. Buttons are appended after the
// stretch, in reading order.
QHBoxLayout* trailingRow() {
    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    row->addStretch(1);
    return row;
}

} // namespace pairingparts

} // namespace ambervale::app
