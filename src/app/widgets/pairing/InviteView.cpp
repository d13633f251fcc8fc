/*
 * Shows one pairing invite on the computer that offers it, from making the link through the
 * question and the code to paired or failed. The stage lives in the relay service, not here: the
 * constructor builds the pages, and redraw() shows the one that matches the service's invite and
 * fills in its texts. Buttons that advance the invite call the service and do not switch pages
 * themselves; its changed signal brings the next page. A tick each second moves the countdown
 * between redraws, and link_ is filled only while the link is on offer.
 */
#include "app/widgets/pairing/InviteView.h"

#include "app/viewmodels/PairingContent.h"
#include "app/widgets/pairing/PairingParts.h"
#include "app/widgets/shared/ColorRoles.h"
#include "app/widgets/shared/DefaultButton.h"
#include "app/widgets/shared/PlainText.h"
#include "app/widgets/shared/TextStyles.h"
#include "app/widgets/shared/TintedIcon.h"
#include "app/widgets/shared/Windows.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTextEdit>
#include <QVBoxLayout>

#include <cmath>

namespace ambervale::app {

using namespace pairingparts;
using Invite = RelayService::InviteState;

// The link: selectable, wrapped anywhere (it has no spaces), as tall as its lines.
class LinkText final : public QTextEdit {
public:
    // With no frame, no scroll bars and no document margin, the widget's height can equal the
    // text's height exactly, which is what fit() sets. A margin or frame put back here would cut
    // off the last line.
    explicit LinkText(QWidget* parent) : QTextEdit(parent) {
        setReadOnly(true);
        setFrameShape(QFrame::NoFrame);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setWordWrapMode(QTextOption::WrapAnywhere);
        setTextInteractionFlags(Qt::TextSelectableByMouse);
        setContextMenuPolicy(Qt::DefaultContextMenu);
        viewport()->setAutoFillBackground(false);
        setStyleSheet(QStringLiteral("QTextEdit { background: transparent; }"));
        document()->setDocumentMargin(0);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        // The text can change height without the widget being resized, for instance when a new
        // link is set, so the document's size is followed as well as resize events.
        connect(document()->documentLayout(), &QAbstractTextDocumentLayout::documentSizeChanged, this,
                [this] { fit(); });
    }

protected:
    // A new width changes where the link wraps, and so how many lines it takes.
    void resizeEvent(QResizeEvent* event) override {
        QTextEdit::resizeEvent(event);
        fit();
    }

private:
    // Lays the text out at the visible width, then makes the widget as tall as the result. The
    // height is rounded up so that no part of a line is lost: 50.4 becomes 51. Setting the height
    // causes another resize event and so another call; the comparison with the current height ends
    // that loop. A height of 0 is ignored, which keeps the earlier one.
    void fit() {
        document()->setTextWidth(viewport()->width());
        const int height = int(std::ceil(document()->size().height()));
        if (height > 0 && height != this->height())
            setFixedHeight(height);
    }
};

// The view starts no invite itself; it draws whatever state the relay service is in. The time is
// taken from the model's scheduler, the same clock tick() uses, so a countdown drawn right away
// has a valid start.
InviteView::InviteView(AppModel& model, QWidget* parent)
    : QWidget(parent), model_(model), relay_(model.relay()), now_(model.scheduler().now()) {
    setObjectName(QStringLiteral("invite"));
    setFixedWidth(contentWidth);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(12);

    // none and creating
    making_ = page(this, "invite.page.making", 0);
    columnOf(making_)->addWidget(spinnerRow(QStringLiteral("Making an invite\u2026"), making_));
    column->addWidget(making_);

    // waiting
    waiting_ = page(this, "invite.page.waiting", 12);
    columnOf(waiting_)->addWidget(headline(QStringLiteral("Open this link on the other Mac"), waiting_));
    columnOf(waiting_)->addWidget(secondary(QStringLiteral("It works once and expires in 15 minutes. Anyone with it "
                                                           "could pair, so send it only to yourself."),
                                            waiting_));
    auto* box = new QFrame(waiting_);
    box->setObjectName(QStringLiteral("invite.linkBox"));
    // The dot in the object name is escaped because a bare one would start a class selector.
    // Naming the box in the selector keeps the border off the widgets inside it, which a style
    // sheet would otherwise reach. HexArgb is used so the separator colour keeps its alpha.
    box->setStyleSheet(QStringLiteral("#invite\\.linkBox { background: palette(window); border: 1px solid %1; "
                                      "border-radius: 6px; }")
                           .arg(roleColor(ColorRole::separator).name(QColor::HexArgb)));
    auto* boxLayout = new QVBoxLayout(box);
    boxLayout->setContentsMargins(8, 8, 8, 8);
    linkText_ = new LinkText(box);
    linkText_->setObjectName(QStringLiteral("invite.link"));
    linkText_->setFont(textFont(TextStyle::monospacedCallout));
    // Two lines until it knows its width: the link's length at this width.
    linkText_->setFixedHeight(2 * QFontMetrics(linkText_->font()).lineSpacing());
    boxLayout->addWidget(linkText_);
    columnOf(waiting_)->addWidget(box);
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    copy_ = button("Copy Link", "invite.copy", waiting_);
    copy_->setDefault(true);
    connect(copy_, &QPushButton::clicked, this, &InviteView::copyLink);
    buttons->addWidget(copy_);
    // No desktop service here sends a text by Messages: the button stays and does nothing.
    buttons->addWidget(button("Send with Messages\u2026", "invite.messages", waiting_));
    QPushButton* mailButton = button("Mail\u2026", "invite.mail", waiting_);
    connect(mailButton, &QPushButton::clicked, this, &InviteView::mail);
    buttons->addWidget(mailButton);
    buttons->addStretch(1);
    columnOf(waiting_)->addLayout(buttons);
    auto* divider = new QFrame(waiting_);
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Plain);
    setForeground(divider, ColorRole::separator);
    columnOf(waiting_)->addWidget(divider);
    auto* waitRow = new QHBoxLayout;
    waitRow->addWidget(spinnerRow(QStringLiteral("Waiting for the other Mac\u2026"), waiting_), 1);
    countdown_ = plainLabel(QString(), waiting_);
    countdown_->setObjectName(QStringLiteral("invite.countdown"));
    QFont digits = textFont(TextStyle::body);
    countdown_->setFont(digits);
    // Room for the widest expected text is reserved, so the spinner row beside it does not shift
    // as the countdown changes length.
    countdown_->setMinimumWidth(QFontMetrics(digits).horizontalAdvance(QStringLiteral("00:00 left")));
    countdown_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    setForeground(countdown_, ColorRole::secondary);
    waitRow->addWidget(countdown_);
    columnOf(waiting_)->addLayout(waitRow);
    auto* cancelRow = trailingRow();
    QPushButton* cancel = button("Cancel Invite", "invite.cancel", waiting_);
    // Calls off the invite before closing; closing the window alone would leave it standing in the
    // relay service.
    connect(cancel, &QPushButton::clicked, this, [this] {
        relay_.cancelInvite();
        closeWindow();
    });
    cancelRow->addWidget(cancel);
    columnOf(waiting_)->addLayout(cancelRow);
    column->addWidget(waiting_);

    // askAllow
    ask_ = page(this, "invite.page.ask", 10);
    askTitle_ = headline(QString(), ask_);
    askTitle_->setObjectName(QStringLiteral("invite.askTitle"));
    askTitle_->setAlignment(Qt::AlignCenter);
    columnOf(ask_)->addWidget(askTitle_);
    QLabel* opened = secondary(QStringLiteral("It opened your invite link just now."), ask_);
    opened->setAlignment(Qt::AlignCenter);
    columnOf(ask_)->addWidget(opened);
    auto* allowBox = new QHBoxLayout;
    allowBox->setSpacing(6);
    // The box has no text of its own; the line and the caption beside it pass their clicks on to
    // it, as in the bring window's rows.
    allowBring_ = new QCheckBox(ask_);
    allowBring_->setObjectName(QStringLiteral("invite.allowBring"));
    allowBox->addStretch(1);
    allowBox->addWidget(allowBring_, 0, Qt::AlignTop);
    auto* allowLines = new QVBoxLayout;
    allowLines->setSpacing(1);
    QLabel* allowLine = plainLabel("Let it bring sessions from this Mac", ask_);
    allowLine->setObjectName(QStringLiteral("invite.allowBringLine"));
    allowLines->addWidget(allowLine);
    QLabel* allowCaption = secondary(
        QStringLiteral("When you're away. Stopped sessions are archived when Claude next closes here."), ask_, true);
    allowLines->addWidget(allowCaption);
    clickThrough(allowLine, allowBring_);
    clickThrough(allowCaption, allowBring_);
    allowBox->addLayout(allowLines);
    allowBox->addStretch(1);
    columnOf(ask_)->addLayout(allowBox);
    // Stored as soon as the box is toggled, not when "Allow" is pressed. The service reports the
    // change back and redraw() sets the box from it.
    connect(allowBring_, &QCheckBox::toggled, this, [this](bool on) { relay_.setAllowPeerToBringDefault(on); });
    auto* answers = new QHBoxLayout;
    answers->addStretch(1);
    QPushButton* refuse = button("Don't Allow", "invite.dontAllow", ask_);
    // Neither answer closes the window or changes the page here. The service moves the invite on,
    // and the page follows through its changed signal.
    connect(refuse, &QPushButton::clicked, this, [this] { relay_.allow(false); });
    answers->addWidget(refuse);
    QPushButton* allow = button("Allow", "invite.allow", ask_);
    allow->setDefault(true);
    connect(allow, &QPushButton::clicked, this, [this] { relay_.allow(true); });
    answers->addWidget(allow);
    answers->addStretch(1);
    columnOf(ask_)->addLayout(answers);
    column->addWidget(ask_);

    // showCode
    code_ = page(this, "invite.page.code", 8);
    QLabel* codeTitle = headline(QStringLiteral("Pairing code"), code_);
    codeTitle->setAlignment(Qt::AlignCenter);
    columnOf(code_)->addWidget(codeTitle);
    codeThere_ = secondary(QString(), code_);
    codeThere_->setObjectName(QStringLiteral("invite.codeThere"));
    codeThere_->setAlignment(Qt::AlignCenter);
    columnOf(code_)->addWidget(codeThere_);
    codeDigits_ = plainLabel(QString(), code_);
    codeDigits_->setObjectName(QStringLiteral("invite.code"));
    QFont big = withWeight(QApplication::font(), QFont::DemiBold);
    big.setPixelSize(40);
    big.setLetterSpacing(QFont::AbsoluteSpacing, 4);
    codeDigits_->setFont(big);
    codeDigits_->setAlignment(Qt::AlignCenter);
    codeDigits_->setContentsMargins(0, 6, 0, 6);
    // Lets the code be selected with the mouse; a QLabel's text is not selectable by default.
    codeDigits_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    columnOf(code_)->addWidget(codeDigits_);
    auto* typed = new QHBoxLayout;
    typed->addStretch(1);
    QWidget* typedRow = spinnerRow(QStringLiteral("Waiting for the code to be typed there\u2026"), code_);
    typed->addWidget(typedRow);
    typed->addStretch(1);
    columnOf(code_)->addLayout(typed);
    column->addWidget(code_);

    // done
    done_ = page(this, "invite.page.done", 12);
    doneLabel_ = doneLabel(done_);
    doneLabel_->setObjectName(QStringLiteral("invite.paired"));
    columnOf(done_)->addWidget(doneLabel_);
    auto* doneRow = trailingRow();
    QPushButton* doneButton = button("Done", "invite.done", done_);
    doneButton->setDefault(true);
    // The invite outlives the window, so it is reset to None first; otherwise a window opened
    // later would start on this finished page. The "Close" button of the failed page does the
    // same.
    connect(doneButton, &QPushButton::clicked, this, [this] {
        relay_.setInvite(Invite::None{});
        closeWindow();
    });
    doneRow->addWidget(doneButton);
    columnOf(done_)->addLayout(doneRow);
    column->addWidget(done_);

    // failed
    failed_ = page(this, "invite.page.failed", 12);
    failedLabel_ = failedLabel(failed_);
    failedLabel_->setObjectName(QStringLiteral("invite.failure"));
    columnOf(failed_)->addWidget(failedLabel_);
    auto* failedRow = trailingRow();
    QPushButton* close = button("Close", "invite.close", failed_);
    connect(close, &QPushButton::clicked, this, [this] {
        relay_.setInvite(Invite::None{});
        closeWindow();
    });
    failedRow->addWidget(close);
    QPushButton* again = button("New Invite", "invite.newInvite", failed_);
    // The window stays open: the new invite's states take it back through the making and waiting
    // pages.
    connect(again, &QPushButton::clicked, this, [this] { relay_.createInvite(); });
    failedRow->addWidget(again);
    columnOf(failed_)->addLayout(failedRow);
    column->addWidget(failed_);

    // Only the invite and the stored "let it bring" setting appear in this window, so changes to
    // other fields are skipped.
    connect(&relay_, &RelayService::changed, this, [this](RelayService::Field field) {
        if (field == RelayService::Field::invite || field == RelayService::Field::allowPeerToBringDefault)
            redraw();
    });
    // The countdown depends on the time alone, and no change signal comes as it passes, so it
    // needs its own timer.
    model_.scheduler().every(Seconds(1.0), this, [this] { tick(); });
    // "Allow" and "Done" are the default buttons of their states.
    defaultButtons(this, {allow, doneButton});
    // Settles which page is hidden before the window first shows; until then no page has been
    // chosen.
    redraw();
}

// Returns the short name of the page in view, such as "ask" for "invite.page.ask", or an empty
// string if none is. It tests the explicit hidden flag, so it also answers while the window is not
// on screen.
QString InviteView::shownPage() const {
    for (QWidget* w : {making_, waiting_, ask_, code_, done_, failed_})
        if (!w->isHidden())
            return w->objectName().mid(QStringLiteral("invite.page.").size());
    return {};
}

// Touches only the countdown. A full redraw each second would set the link's text again and drop
// any selection the user is making in it. The time is updated in the other states too, so that
// redraw() has a recent one when the waiting page appears.
void InviteView::tick() {
    now_ = model_.scheduler().now();
    if (const auto* waiting = relay_.invite().as<Invite::Waiting>())
        countdown_->setText(qs(pairing::countdown(now_, waiting->expires)));
}

void InviteView::redraw() {
    const Invite& invite = relay_.invite();
    // None and Creating share a page, so a window opened just before the invite is requested
    // already shows it being made.
    making_->setVisible(invite.is<Invite::None>() || invite.is<Invite::Creating>());
    waiting_->setVisible(invite.is<Invite::Waiting>());
    ask_->setVisible(invite.is<Invite::AskAllow>());
    code_->setVisible(invite.is<Invite::ShowCode>());
    done_->setVisible(invite.is<Invite::Done>());
    failed_->setVisible(invite.is<Invite::Failed>());
    // Emptied on each pass and filled again only in the waiting state. copyLink() and mail() take
    // an empty link as nothing to do, so a link from an earlier state cannot be sent out.
    link_.clear();
    copy_->setText(qs(pairing::copyTitle(copied_)));
    // as() gives null for a state other than the one held, so at most one branch runs, and the
    // texts of the hidden pages are left as they were.
    if (const auto* waiting = invite.as<Invite::Waiting>()) {
        link_ = waiting->link;
        linkText_->setPlainText(qs(link_));
        countdown_->setText(qs(pairing::countdown(now_, waiting->expires)));
    } else if (const auto* asking = invite.as<Invite::AskAllow>()) {
        askTitle_->setText(oneLine(pairing::allowTitle(asking->claimer)));
    } else if (const auto* showing = invite.as<Invite::ShowCode>()) {
        codeThere_->setText(oneLine(pairing::enterCodeThere(showing->claimer)));
        codeDigits_->setText(qs(pairing::codeText(showing->code)));
    } else if (const auto* done = invite.as<Invite::Done>()) {
        doneLabel_->title()->setText(oneLine(pairing::pairedWith(done->name)));
    } else if (const auto* failed = invite.as<Invite::Failed>()) {
        failedLabel_->title()->setText(oneLine(failed->text));
    }
    // Without the blocker, showing the stored setting would emit toggled and write the same value
    // back to the service. It lasts to the end of the function, so code added below would also run
    // with the box's signals off.
    const QSignalBlocker quiet(allowBring_);
    allowBring_->setChecked(relay_.allowPeerToBringDefault());
}

// Changes the button's text directly instead of calling redraw(), which would set the link's text
// again and clear a selection in it.
void InviteView::copyLink() {
    if (link_.empty())
        return;
    QClipboard* clipboard = QApplication::clipboard();
    clipboard->clear();
    clipboard->setText(qs(link_));
    copied_ = true;
    copy_->setText(qs(pairing::copyTitle(copied_)));
}

// pairing::mailLink() turns the link into an address that the model then opens; the invite's state
// is not touched, and the page stays.
void InviteView::mail() {
    if (!link_.empty())
        model_.open(pairing::mailLink(link_));
}

// Closes the window by its key and leaves the invite as it is, so callers reset or cancel it
// first.
void InviteView::closeWindow() {
    Windows::close("invite");
}

} // namespace ambervale::app
