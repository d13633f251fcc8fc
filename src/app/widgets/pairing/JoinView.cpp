/*
 * Shows a running join as one of five stacked pages and turns what is typed into six drawn boxes
 * into a code for the relay service. Keystrokes and pastes land in a near-invisible line edit over
 * the boxes; its text goes through pairing::enterCode, which decides what stays in the field and
 * whether a code is ready to send. The answer comes back as a change of the service's join state,
 * and redraw picks the page from that state. The view keeps no state of its own beyond its
 * widgets, so a view built at any point of a join starts on the page that fits.
 */
#include "app/widgets/pairing/JoinView.h"

#include "app/viewmodels/PairingContent.h"
#include "app/widgets/pairing/PairingParts.h"
#include "app/widgets/shared/ColorRoles.h"
#include "app/widgets/shared/DefaultButton.h"
#include "app/widgets/shared/Marks.h"
#include "app/widgets/shared/PlainText.h"
#include "app/widgets/shared/TextStyles.h"
#include "app/widgets/shared/TintedIcon.h"
#include "app/widgets/shared/Windows.h"

#include <QApplication>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

namespace ambervale::app {

using namespace pairingparts;
using Join = RelayService::JoinState;

namespace {

constexpr int boxWidth = 36;
constexpr int boxHeight = 44;
constexpr int boxGap = 6;
constexpr int groupGap = 8;

// Left edge of a box. Boxes repeat every 42 pixels, and from the fourth on they shift 8 more to
// split the code into two groups of three: index 2 starts at 84, index 3 at 134 and index 5 at
// 218.
int boxLeft(std::size_t index) {
    return int(index) * (boxWidth + boxGap) + (index >= 3 ? groupGap : 0);
}

} // namespace

CodeBoxes::CodeBoxes(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("join.boxes"));
    setCursor(Qt::IBeamCursor);
    setFixedSize(sizeHint());
    field_ = new QLineEdit(this);
    field_->setObjectName(QStringLiteral("join.code"));
    field_->setFrame(false);
    field_->setPlaceholderText(QString());
    field_->setContextMenuPolicy(Qt::DefaultContextMenu);
    // All but invisible: it takes the typing and the pasting, the boxes show what it holds.
    field_->setStyleSheet(QStringLiteral("QLineEdit { background: transparent; border: none; }"));
    auto* faint = new QGraphicsOpacityEffect(field_);
    faint->setOpacity(0.02);
    field_->setGraphicsEffect(faint);
    field_->setAttribute(Qt::WA_MacShowFocusRect, false);
    field_->setGeometry(rect());
    // The digits are painted by this widget and not by the field, so a change of text has to ask
    // for a repaint here.
    connect(field_, &QLineEdit::textChanged, this, [this] { update(); });
}

QString CodeBoxes::code() const {
    return field_->text();
}

QSize CodeBoxes::sizeHint() const {
    // The last box's right edge plus one pixel on either side for the outline. With six boxes this
    // gives 218 + 36 + 2 = 256 by 46.
    return {boxLeft(pairing::codeLength - 1) + boxWidth + 2, boxHeight + 2};
}

void CodeBoxes::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    field_->setGeometry(rect());
}

// The field covers the whole widget and normally gets the press itself; one that arrives here
// still puts the focus where typing works.
void CodeBoxes::mousePressEvent(QMouseEvent* event) {
    field_->setFocus(Qt::MouseFocusReason);
    QWidget::mousePressEvent(event);
}

// Draws from the field's current text at each paint, so there is no second copy of the digits to
// keep in step. Which box is next and what each one shows is asked of the pairing functions for
// the same text.
void CodeBoxes::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const bool dark = isDark(palette());
    const std::string code = field_->text().toStdString();
    QFont font = withWeight(QApplication::font(), QFont::DemiBold);
    font.setPixelSize(24);
    painter.setFont(font);
    for (std::size_t i = 0; i < pairing::codeLength; ++i) {
        // The pen is centred on the box's edge, so the 2-pixel accent outline reaches one pixel
        // outside it. The offset of 1 keeps that pixel inside the widget.
        const QRectF box(boxLeft(i) + 1, 1, boxWidth, boxHeight);
        QPainterPath shape;
        shape.addRoundedRect(box, 6, 6);
        painter.fillPath(shape, palette().window());
        if (pairing::boxIsNext(code, i)) {
            painter.setPen(QPen(roleColor(ColorRole::teal, dark), 2));
        } else {
            QColor outline = roleColor(ColorRole::secondary, dark);
            outline.setAlphaF(outline.alphaF() * 0.4);
            painter.setPen(QPen(outline, 1));
        }
        painter.drawPath(shape);
        painter.setPen(roleColor(ColorRole::primary, dark));
        painter.drawText(box, Qt::AlignCenter, qs(pairing::boxText(code, i)));
    }
}

// Builds all five pages into one column; redraw then shows the one that fits the join state. The
// view keeps a reference to the model's relay service, so the model must outlive it.
JoinView::JoinView(AppModel& model, QWidget* parent) : QWidget(parent), relay_(model.relay()) {
    setObjectName(QStringLiteral("join"));
    setFixedWidth(contentWidth);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(22, 22, 22, 22);
    column->setSpacing(12);

    loading_ = page(this, "join.page.loading", 0);
    columnOf(loading_)->addWidget(spinnerRow(QStringLiteral("Opening the invite\u2026"), loading_));
    column->addWidget(loading_);

    enter_ = page(this, "join.page.enter", 12);
    enterTitle_ = headline(QString(), enter_);
    enterTitle_->setObjectName(QStringLiteral("join.title"));
    enterTitle_->setAlignment(Qt::AlignCenter);
    columnOf(enter_)->addWidget(enterTitle_);
    QLabel* first = secondary(QStringLiteral("Click Allow there first."), enter_);
    first->setAlignment(Qt::AlignCenter);
    columnOf(enter_)->addWidget(first);
    boxes_ = new CodeBoxes(enter_);
    columnOf(enter_)->addWidget(boxes_, 0, Qt::AlignHCenter);
    connect(boxes_->field(), &QLineEdit::textChanged, this, &JoinView::typed);
    error_ = errorMark(QString(), enter_);
    error_->setObjectName(QStringLiteral("join.error"));
    error_->label()->setFont(textFont(TextStyle::callout));
    columnOf(enter_)->addWidget(error_, 0, Qt::AlignHCenter);
    QLabel* note = secondary(QStringLiteral("Pairs as soon as the sixth digit is right."), enter_, true);
    note->setAlignment(Qt::AlignCenter);
    columnOf(enter_)->addWidget(note);
    QPushButton* cancel = button("Cancel", "join.cancel", enter_);
    // Cancelling ends the join in the service before the window closes; closing the window does
    // not do that by itself here.
    connect(cancel, &QPushButton::clicked, this, [this] {
        relay_.cancelJoin();
        Windows::close("join");
    });
    columnOf(enter_)->addWidget(cancel, 0, Qt::AlignHCenter);
    column->addWidget(enter_);

    pairing_ = page(this, "join.page.pairing", 0);
    columnOf(pairing_)->addWidget(spinnerRow(QStringLiteral("Pairing\u2026"), pairing_));
    column->addWidget(pairing_);

    done_ = page(this, "join.page.done", 12);
    doneLabel_ = doneLabel(done_);
    doneLabel_->setObjectName(QStringLiteral("join.paired"));
    columnOf(done_)->addWidget(doneLabel_, 0, Qt::AlignHCenter);
    QLabel* menu = secondary(QStringLiteral("Its sessions are in the Ambervale menu."), done_);
    menu->setAlignment(Qt::AlignCenter);
    columnOf(done_)->addWidget(menu);
    QPushButton* doneButton = button("Done", "join.done", done_);
    doneButton->setDefault(true);
    // Puts the service back to no join. A view built while the state was still Done would open on
    // this page again, because the constructor draws whatever state it finds.
    connect(doneButton, &QPushButton::clicked, this, [this] {
        relay_.setJoin(Join::None{});
        Windows::close("join");
    });
    columnOf(done_)->addWidget(doneButton, 0, Qt::AlignHCenter);
    column->addWidget(done_);

    failed_ = page(this, "join.page.failed", 12);
    failedLabel_ = failedLabel(failed_);
    failedLabel_->setObjectName(QStringLiteral("join.failure"));
    columnOf(failed_)->addWidget(failedLabel_);
    QPushButton* close = button("Close", "join.close", failed_);
    connect(close, &QPushButton::clicked, this, [this] {
        relay_.setJoin(Join::None{});
        Windows::close("join");
    });
    columnOf(failed_)->addWidget(close, 0, Qt::AlignRight);
    column->addWidget(failed_);

    connect(&relay_, &RelayService::changed, this, [this](RelayService::Field field) {
        if (field == RelayService::Field::join)
            redraw();
    });
    defaultButtons(this, {doneButton});
    redraw();
}

// Asks isHidden and not isVisible, so the answer is also right before the window is on screen: a
// child of an unshown window is not visible, but it counts as hidden only when told to hide. The
// page's object name without its prefix is the result, as "join.page.enter" gives "enter".
QString JoinView::shownPage() const {
    for (QWidget* w : {loading_, enter_, pairing_, done_, failed_})
        if (!w->isHidden())
            return w->objectName().mid(QStringLiteral("join.page.").size());
    return {};
}

void JoinView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    boxes_->field()->setFocus(Qt::OtherFocusReason);
}

// Runs on each change of the field, whether typed or pasted. The field is first brought to the
// code that enterCode kept, and only then is a full code handed on, so the boxes already hold the
// kept digits when the service reacts.
void JoinView::typed(const QString& text) {
    const pairing::CodeEntry entry = pairing::enterCode(text.toStdString());
    if (entry.code != text.toStdString()) {
        // Setting the field runs this again with what it keeps.
        const QSignalBlocker quiet(boxes_->field());
        boxes_->field()->setText(qs(entry.code));
        // With the field's signals blocked, the boxes' own repaint connection stays silent too, so
        // the repaint is asked for by hand.
        boxes_->update();
    }
    if (entry.submit)
        relay_.enter(*entry.submit);
}

// None counts as loading, so a window opened before the service has begun shows the spinner and
// not an empty column. Texts are filled only for the state that carries them; the hidden pages
// keep their old ones.
void JoinView::redraw() {
    const Join& join = relay_.join();
    const bool entering = join.is<Join::EnterCode>();
    loading_->setVisible(join.is<Join::None>() || join.is<Join::Loading>());
    enter_->setVisible(entering);
    pairing_->setVisible(join.is<Join::Pairing>());
    done_->setVisible(join.is<Join::Done>());
    failed_->setVisible(join.is<Join::Failed>());
    if (const auto* asking = join.as<Join::EnterCode>()) {
        enterTitle_->setText(oneLine(pairing::enterCodeTitle(asking->peer)));
        const QString error =
            asking->error ? oneLine(pairing::triesLine(*asking->error, asking->triesLeft)) : QString();
        // One centred line while it fits; a long one wraps across the window's width.
        const int room = contentWidth - 44;
        const bool wraps = error_->label()->fontMetrics().horizontalAdvance(error) > room - 24;
        error_->label()->setWordWrap(wraps);
        // Wrapped text gets a fixed width to break its lines against. The other branch lifts both
        // limits again, since the same label serves the next, perhaps shorter, error.
        error_->setMinimumWidth(wraps ? room : 0);
        error_->setMaximumWidth(wraps ? room : QWIDGETSIZE_MAX);
        error_->setText(error);
        // When the state reaches EnterCode after the window was shown, the page has only now
        // become visible, so the focus is set here as well as in showEvent.
        boxes_->field()->setFocus(Qt::OtherFocusReason);
    } else if (const auto* done = join.as<Join::Done>()) {
        doneLabel_->title()->setText(oneLine(pairing::pairedWith(done->name)));
    } else if (const auto* failed = join.as<Join::Failed>()) {
        failedLabel_->title()->setText(oneLine(failed->text));
    }
}

} // namespace ambervale::app
