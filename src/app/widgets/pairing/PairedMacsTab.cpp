/*
 * Lists the paired computers with their presence, and lets the user invite another, unpair one or
 * let one bring sessions without asking. Nothing is changed locally: clicks go to the relay
 * service or the model, and the service's changed signal leads to redraw, which reads the lists
 * and flags afresh. A timer runs the same redraw in between. Rows are matched to computers by pair
 * id and filled through Row::set, while unpairing first passes through a window-modal sheet that
 * asks for confirmation.
 */
#include "app/widgets/pairing/PairedMacsTab.h"

#include "app/services/relay/Backend.h"
#include "app/viewmodels/PairingContent.h"
#include "app/widgets/pairing/PairingParts.h"
#include "app/widgets/shared/ColorRoles.h"
#include "app/widgets/shared/Icons.h"
#include "app/widgets/shared/Marks.h"
#include "app/widgets/shared/PlainText.h"
#include "app/widgets/shared/Section.h"
#include "app/widgets/shared/TextStyles.h"
#include "app/widgets/shared/ValueText.h"
#include "core/common/DateText.h"

#include <QCheckBox>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

namespace ambervale::app {

using namespace pairingparts;

namespace {

// The interval at which presence is read again even if the service has reported no change.
constexpr Seconds presenceRedraw{10.0};

// The 7-point presence dot: green while online, secondary otherwise.
class PresenceDot final : public QWidget {
public:
    explicit PresenceDot(QWidget* parent) : QWidget(parent) { setFixedSize(7, 7); }
    void setOnline(bool online) {
        online_ = online;
        update();
    }
    bool online() const { return online_; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        // The colour is looked up at each paint, so the dot follows a switch between the light and
        // dark palette.
        painter.setBrush(roleColor(online_ ? ColorRole::green : ColorRole::secondary, isDark(palette())));
        painter.drawEllipse(rect());
    }

private:
    bool online_ = false;
};

} // namespace

// One paired computer in the list. The constructor lays out the widgets with empty texts, and set
// fills them, so a row has to be set before it is shown or clicked. The handlers read mac_ at the
// moment of the click and so act on the record set last.
class PairedMacsTab::Row final : public QWidget {
public:
    Row(PairedMacsTab& tab, AppModel& model, const std::string& pairId, QWidget* parent)
        : QWidget(parent), tab_(tab), model_(model) {
        // The pair id is part of the object name and fixed for the row's life, which is why a row
        // must not be handed on to a computer with another pair id.
        setObjectName(qs("computers.mac." + pairId));
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(0, 4, 0, 4);
        row->setSpacing(10);
        const QFont title2 = textFont(TextStyle::title2);
        // Sizes the symbol from the height of the title font, so it scales with the text styles.
        row->addWidget(new SymbolLabel("laptopcomputer", ColorRole::secondary, QFontMetrics(title2).height(), this), 0,
                       Qt::AlignTop);
        auto* column = new QVBoxLayout;
        column->setSpacing(4);
        name_ = new ValueText(QString(), ValueText::Style::primary, Qt::ElideMiddle, this);
        name_->setObjectName(QStringLiteral("name"));
        name_->setFont(withWeight(textFont(TextStyle::body), QFont::DemiBold));
        column->addWidget(name_);
        auto* line = new QHBoxLayout;
        line->setSpacing(4);
        dot_ = new PresenceDot(this);
        line->addWidget(dot_, 0, Qt::AlignVCenter);
        presence_ = secondary(QString(), this, true);
        presence_->setObjectName(QStringLiteral("presence"));
        presence_->setWordWrap(false);
        line->addWidget(presence_);
        paired_ = secondary(QString(), this, true);
        paired_->setObjectName(QStringLiteral("paired"));
        paired_->setWordWrap(false);
        line->addWidget(paired_);
        line->addStretch(1);
        column->addLayout(line);
        allow_ = new QCheckBox(QStringLiteral("Let it bring sessions from this Mac without asking"), this);
        allow_->setObjectName(QStringLiteral("allowBring"));
        allow_->setFont(textFont(TextStyle::callout));
        // Meant for the user's own clicks; set blocks this signal while it copies the service's
        // value into the box.
        connect(allow_, &QCheckBox::toggled, this, [this](bool on) { model_.relay().setAllowPeerToBring(mac_, on); });
        column->addWidget(allow_);
        row->addLayout(column, 1);
        unpair_ = new QPushButton(QStringLiteral("Unpair\u2026"), this);
        unpair_->setObjectName(QStringLiteral("unpair"));
        QPalette palette = unpair_->palette();
        palette.setColor(QPalette::ButtonText, roleColor(ColorRole::red));
        unpair_->setPalette(palette);
        // The row does not unpair by itself. The tab asks first, and it sees to it that one sheet
        // is open at a time.
        connect(unpair_, &QPushButton::clicked, this, [this] { tab_.askUnpair(mac_); });
        row->addWidget(unpair_, 0, Qt::AlignTop);
    }

    // Brings the row up to date from the record and from the texts prepared for it. It runs on
    // every redraw, so it must have no effect beyond the row's own widgets.
    void set(const relay::PairedMac& mac, const pairing::macs::Row& face) {
        mac_ = mac;
        name_->setFullText(oneLine(face.name));
        dot_->setOnline(face.online);
        presence_->setText(qs(face.presence));
        paired_->setText(qs(face.paired));
        // setChecked emits toggled when the value changes. If the service's flag went from off to
        // on, the handler would send that same "on" straight back as though the user had clicked.
        const QSignalBlocker quiet(allow_);
        allow_->setChecked(face.allowPeerToBring);
        // The visible text is the same in every row, so assistive tools get a label of the row's
        // own.
        unpair_->setAccessibleName(oneLine(face.unpairLabel));
    }

private:
    PairedMacsTab& tab_;
    AppModel& model_;
    relay::PairedMac mac_;
    ValueText* name_;
    PresenceDot* dot_;
    QLabel* presence_;
    QLabel* paired_;
    QCheckBox* allow_;
    QPushButton* unpair_;
};

// Asks before unpairing and only reports the answer; the service call is made by whoever opened
// the sheet. Cancel and Escape both end in reject, which emits no unpairAsked.
UnpairSheet::UnpairSheet(const relay::PairedMac& mac, QWidget* parent) : QDialog(parent), mac_(mac) {
    setObjectName(QStringLiteral("computers.unpair"));
    setWindowModality(Qt::WindowModal);
    setFixedWidth(380);
    const QString title = oneLine(pairing::macs::unpairTitle(mac.peerName));
    setWindowTitle(title);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(12);
    QLabel* heading = headline(title, this);
    heading->setObjectName(QStringLiteral("title"));
    heading->setWordWrap(true);
    column->addWidget(heading);
    QLabel* body = plainLabel("Its sessions leave the Ambervale menu. To pair again you send a new invite.", this);
    body->setObjectName(QStringLiteral("body"));
    body->setWordWrap(true);
    body->setFont(textFont(TextStyle::callout));
    column->addWidget(body);
    auto* buttons = trailingRow();
    auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
    cancel->setObjectName(QStringLiteral("cancel"));
    // Return cancels, so a stray key press does not unpair.
    cancel->setDefault(true);
    auto* unpair = new QPushButton(QStringLiteral("Unpair"), this);
    unpair->setObjectName(QStringLiteral("unpair"));
    // In a dialog, push buttons are auto-default and take over the default role when they get the
    // focus. With that off, Return still goes to Cancel after tabbing to this button; Space or a
    // click is needed here.
    unpair->setAutoDefault(false);
    QPalette palette = unpair->palette();
    palette.setColor(QPalette::ButtonText, roleColor(ColorRole::red));
    unpair->setPalette(palette);
    buttons->addWidget(cancel);
    buttons->addWidget(unpair);
    column->addLayout(buttons);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(unpair, &QPushButton::clicked, this, [this] {
        // Emitted before accept, while the sheet is still open, because the receiver reads the
        // computer from the sheet.
        emit unpairAsked();
        accept();
    });
}

// Builds every part once: the introduction, a section for the two cases without a list, the list
// itself, and the invite row with the error line. Later changes only show, hide or fill them in
// redraw, so its first call has to wait until all of these widgets exist.
PairedMacsTab::PairedMacsTab(AppModel& model, QWidget* parent) : QWidget(parent), model_(model) {
    setObjectName(QStringLiteral("computers"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* form = new Form(this);
    outer->addWidget(form);

    Section* intro = form->addSection();
    QLabel* about = secondary(QStringLiteral("Pair your Macs to bring a Claude Code session from one to the other, "
                                             "with its conversation and project. Everything is locked on the Mac "
                                             "before it leaves it."),
                              intro->box());
    about->setObjectName(QStringLiteral("computers.intro"));
    intro->addRow(about);

    // Holds two alternatives, the missing-relay line and the empty-list hint. redraw shows at most
    // one of them and hides the whole section when there is a list.
    state_ = form->addSection();
    Section* state = state_;
    noRelay_ = plainLabel("This build of Ambervale has no relay set up.", state->box());
    noRelay_->setObjectName(QStringLiteral("computers.noRelay"));
    setForeground(noRelay_, ColorRole::secondary);
    state->addRow(noRelay_);
    empty_ = new QWidget(state->box());
    empty_->setObjectName(QStringLiteral("computers.empty"));
    auto* emptyColumn = new QVBoxLayout(empty_);
    emptyColumn->setContentsMargins(0, 10, 0, 10);
    emptyColumn->setSpacing(4);
    auto* symbol = new SymbolLabel("laptopcomputer.and.arrow.down", ColorRole::secondary,
                                   QFontMetrics(textFont(TextStyle::title2)).height(), empty_);
    symbol->setAlignment(Qt::AlignCenter);
    emptyColumn->addWidget(symbol, 0, Qt::AlignHCenter);
    QLabel* none = plainLabel("No paired Macs yet", empty_);
    none->setFont(withWeight(textFont(TextStyle::body), QFont::DemiBold));
    emptyColumn->addWidget(none, 0, Qt::AlignHCenter);
    QLabel* hint = secondary(QStringLiteral("Invite the other Mac with a link you send yourself."), empty_);
    hint->setAlignment(Qt::AlignCenter);
    emptyColumn->addWidget(hint);
    state->addRow(empty_);

    list_ = form->addSection(QStringLiteral("Paired Macs"));
    list_->setObjectName(QStringLiteral("computers.list"));
    // The rows get a box and layout of their own inside the section, so adding or removing them
    // leaves the form's other rows alone.
    auto* rowsBox = new QWidget(list_->box());
    auto* rowsLayout = new QVBoxLayout(rowsBox);
    rowsLayout->setContentsMargins(0, 0, 0, 0);
    rowsLayout->setSpacing(8);
    rows_ = KeyedRows<Row>(rowsLayout);
    list_->addRow(rowsBox);

    inviteRow_ = new QWidget(this);
    auto* inviteColumn = new QVBoxLayout(inviteRow_);
    inviteColumn->setContentsMargins(0, 0, 0, 0);
    inviteColumn->setSpacing(6);
    auto* inviteLine = trailingRow();
    auto* invite = new QPushButton(QStringLiteral("Invite a Mac\u2026"), inviteRow_);
    invite->setObjectName(QStringLiteral("computers.invite"));
    connect(invite, &QPushButton::clicked, this, [this] { model_.openInvite(); });
    inviteLine->addWidget(invite);
    inviteColumn->addLayout(inviteLine);
    error_ = errorMark(QString(), inviteRow_);
    error_->setObjectName(QStringLiteral("computers.error"));
    error_->label()->setFont(textFont(TextStyle::caption));
    inviteColumn->addWidget(error_);
    form->addWidget(inviteRow_);
    form->finish();

    // These three fields are the ones redraw reads from the service; changes to others, such as
    // the join state, are passed over.
    connect(&model_.relay(), &RelayService::changed, this, [this](RelayService::Field field) {
        if (field == RelayService::Field::paired || field == RelayService::Field::online ||
            field == RelayService::Field::lastError)
            redraw();
    });
    model_.scheduler().every(presenceRedraw, this, [this] { redraw(); });
    redraw();
}

// Opens the confirmation sheet for one computer. While unpairing_ holds a sheet, a further request
// is dropped and not queued.
void PairedMacsTab::askUnpair(const relay::PairedMac& mac) {
    if (unpairing_)
        return;
    auto* sheet = new UnpairSheet(mac, this);
    // The sheet frees itself once it closes, whichever button ended it.
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    unpairing_ = sheet;
    // The signal comes from the sheet itself, so the captured pointer is valid whenever this runs.
    connect(sheet, &UnpairSheet::unpairAsked, this, [this, sheet] { model_.relay().unpair(sheet->mac()); });
    // open returns at once and runs no event loop of its own; the answer arrives later through the
    // signal.
    sheet->open();
}

// Works out one of three bodies from whether a relay is set up and how many computers are paired,
// then sets each part's visibility from it. With a relay and no pairs, for example, the empty hint
// and the invite row show and the list is hidden. It can run at any time and as often as needed,
// since it sets everything from the current state.
void PairedMacsTab::redraw() {
    const RelayService& relay = model_.relay();
    const auto body = pairing::macs::body(Backend::hasRelay(model_.services().information), relay.paired().size());
    state_->setVisible(body != pairing::macs::Body::list);
    noRelay_->setVisible(body == pairing::macs::Body::noRelay);
    empty_->setVisible(body == pairing::macs::Body::empty);
    list_->setVisible(body == pairing::macs::Body::list);
    // Without a relay there is nothing to invite through. The error line sits in this row, so it
    // is hidden along with it.
    inviteRow_->setVisible(body != pairing::macs::Body::noRelay);
    error_->setText(relay.lastError() ? oneLine(*relay.lastError()) : QString());
    // Outside the list body the rows are synced against an empty list, so none stay behind hidden,
    // even if the service still holds pairs while no relay is set up.
    const std::vector<relay::PairedMac> shown =
        body == pairing::macs::Body::list ? relay.paired() : std::vector<relay::PairedMac>{};
    // The first function gives the key, the second makes a row for a computer that has none, and
    // the third fills it. Because the key is the pair id, a changed name or presence reaches the
    // same computer's row through set.
    rows_.sync(
        shown, [](const relay::PairedMac& mac) { return mac.pairId; },
        [this](const relay::PairedMac& mac) { return new Row(*this, model_, mac.pairId, list_->box()); },
        [&](Row& row, const relay::PairedMac& mac) {
            // Online state is asked for anew at each pass, which is how the timer's redraw keeps
            // the dot and the presence text current.
            row.set(mac, pairing::macs::row(mac, relay.isOnline(mac), abbreviatedDate(mac.pairedAt)));
        });
}

} // namespace ambervale::app
