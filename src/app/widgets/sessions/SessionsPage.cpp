/*
 * Builds and refreshes a scrolling page: a messaging switch with its status, one section per
 * account with running and idle sessions, one section per paired computer, and the message
 * activity. Model and relay changes, plus a timer, lead to the update methods, which turn current
 * data into display values through the sessionspage functions and sync them into keyed rows. Rows
 * keep the identity given at construction and take the rest through set(), so a refresh reuses
 * them. Clicks go the other way, to the model or to the page. Which groups are open and which
 * lists are shown in full is kept by the page, not by the sections, and the sections read it back
 * on each refresh.
 */
#include "app/widgets/sessions/SessionsPage.h"

#include "app/services/relay/RelayService.h"
#include "app/viewmodels/ListTexts.h"
#include "app/widgets/shared/ColorRoles.h"
#include "app/widgets/shared/Disclosure.h"
#include "app/widgets/shared/Icons.h"
#include "app/widgets/shared/ModelWatch.h"
#include "app/widgets/shared/PlainText.h"
#include "app/widgets/shared/Section.h"
#include "app/widgets/shared/StateDot.h"
#include "app/widgets/shared/TextStyles.h"
#include "app/widgets/shared/TintedIcon.h"
#include "app/widgets/shared/ValueText.h"
#include "core/common/DateText.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QShowEvent>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace ambervale::app {

namespace {

QString qs(const std::string& text) {
    return QString::fromStdString(text);
}

// A button in the small control size: the smaller font, and only as wide as its title needs (a push
// button is otherwise at least 80 wide, whatever its title).
QPushButton* smallButton(const char* title, QWidget* parent) {
    auto* button = new QPushButton(QString::fromUtf8(title), parent);
    button->setFont(textFont(TextStyle::callout));
    button->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    const QFontMetrics metrics(button->font());
    // The font must be set before this, since the width is measured from it. A title 40 wide with
    // an average character of 6 gives 40 + 12 + 8 = 60. The width is fixed here once, so changing
    // the title later would need a new measurement.
    button->setFixedWidth(metrics.horizontalAdvance(button->text()) + 2 * metrics.averageCharWidth() + 8);
    return button;
}

// The link-style button that ends a cut list.
QPushButton* linkButton(QWidget* parent) {
    auto* button = new QPushButton(parent);
    button->setFlat(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setForeground(button, ColorRole::teal);
    QPalette p = button->palette();
    // A push button paints its title in the ButtonText role, so the palette entry is set as well
    // as the foreground.
    p.setColor(QPalette::ButtonText, roleColor(ColorRole::teal));
    button->setPalette(p);
    return button;
}

// A column of a name and a caption under it, each on one line; the caller adds it to its row.
struct TwoLines {
    ValueText* title;
    ValueText* caption;
};
// Appends the column to the row itself, with stretch 1, so callers must not add it again. Call
// order sets the layout: what was added to the row before stands to the left, and the column takes
// the width that the fixed widgets leave. The caller fills both texts later.
TwoLines twoLines(QHBoxLayout* row, QWidget* parent) {
    auto* stack = new QVBoxLayout();
    stack->setSpacing(1);
    auto* title = new ValueText(QString(), ValueText::Style::primary, Qt::ElideMiddle, parent);
    title->setObjectName(QStringLiteral("title"));
    auto* under = new ValueText(QString(), ValueText::Style::secondary, Qt::ElideRight, parent);
    under->setObjectName(QStringLiteral("caption"));
    under->setFont(textFont(TextStyle::caption));
    stack->addWidget(title);
    stack->addWidget(under);
    row->addLayout(stack, 1);
    return {title, under};
}

// A body of keyed rows inside a section.
QVBoxLayout* rowsBox(Section* section, int spacing = 8) {
    // Returns the layout rather than the box, because keyed rows are built on a layout. Callers
    // that need to hide the whole body reach the box through the layout's parentWidget().
    auto* box = new QWidget(section->box());
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    section->addRow(box);
    return layout;
}

} // namespace

namespace sessionswidgets {

// The "May message" switch of one session name in one account.
class MaySwitch final : public QCheckBox {
public:
    MaySwitch(AppModel& model, QWidget* parent)
        : QCheckBox(QString::fromUtf8(sessionspage::mayMessageTitle), parent), model_(model) {
        // Listens to clicked and not toggled: clicked comes only from the user, so the setChecked
        // calls in set() do not write back into the model.
        connect(this, &QCheckBox::clicked, this, [this](bool on) {
            // The account is looked up at the moment of the click, because the configuration may
            // have changed since set() stored the directory.
            const auto* account = model_.config().account(sessionsDir_);
            // The box has already flipped itself when the signal arrives, so it has to be put back
            // to off here, or it would show a permission that was not stored.
            if (!account) {
                // Not in the configuration: switching has no effect.
                setChecked(false);
                return;
            }
            // The pointer leads into the model's configuration, which the next call may change.
            // The copy stays valid whatever happens to the original.
            const auto copy = *account;
            model_.setAllowed(name_, copy, on);
        });
    }
    // Points the switch at another session name and account, and shows the given state. The
    // directory is the key for the account lookup on a click; running rows pass the record's
    // accountID for it, idle rows their section's key.
    void set(const std::string& sessionsDir, const std::string& name, const sessionspage::MayMessage& state,
             const std::string& accessibleName) {
        sessionsDir_ = sessionsDir;
        name_ = name;
        setChecked(state.on);
        setAccessibleName(oneLine(accessibleName));
    }

private:
    AppModel& model_;
    std::string sessionsDir_;
    std::string name_;
};

// One running session: a busy dot, name and detail, a Move button where moving is possible, and
// the messaging switch. The id given at construction only names the widget; everything shown comes
// from set(), which must run before the row is of use.
class RunningRow final : public QWidget {
public:
    RunningRow(AppModel& model, const std::string& id, QWidget* parent) : QWidget(parent), model_(model) {
        setObjectName(qs("sessions.running." + id));
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(8);
        dot_ = new StateDot(false, this);
        row->addWidget(dot_);
        auto lines = twoLines(row, this);
        name_ = lines.title;
        detail_ = lines.caption;
        row->addSpacing(8);
        move_ = smallButton("Move…", this);
        move_->setObjectName(QStringLiteral("move"));
        row->addWidget(move_);
        may_ = new MaySwitch(model, this);
        may_->setObjectName(QStringLiteral("may"));
        row->addWidget(may_);
        // Reads the members at click time, so it acts on what the last set() stored. The request
        // is set before the window opens, so that the window finds it there.
        connect(move_, &QPushButton::clicked, this, [this] {
            model_.setMoveRequest(MoveRequest{.from = from_, .session = session_});
            model_.openWindow("move-session");
            model_.activateApplication();
        });
    }
    void set(const messaging::SessionRecord& record, const sessionspage::RunningRow& face) {
        dot_->setBusy(face.busy);
        name_->setFullText(qs(face.name));
        detail_->setFullText(qs(face.detail));
        // A session that can't be moved has its button hidden, not disabled. The move fields below
        // are stored either way, but only a click on the visible button uses them.
        move_->setVisible(face.canMove);
        move_->setAccessibleName(oneLine(face.moveAccessibleName));
        from_ = face.moveFrom;
        session_ = face.moveSession;
        may_->set(record.accountID, record.name, face.mayMessage, face.mayMessageAccessibleName);
    }

private:
    AppModel& model_;
    StateDot* dot_;
    ValueText* name_;
    ValueText* detail_;
    QPushButton* move_;
    MaySwitch* may_;
    std::string from_;
    std::string session_;
};

// One session that is not running: its title, an Open button and the messaging switch. It keeps a
// whole copy of the session, because opening it passes the session on and not just its id.
class IdleRow final : public QWidget {
public:
    IdleRow(AppModel& model, const std::string& id, QWidget* parent) : QWidget(parent), model_(model) {
        setObjectName(qs("sessions.idle." + id));
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(8);
        title_ = new ValueText(QString(), ValueText::Style::secondary, Qt::ElideMiddle, this);
        title_->setObjectName(QStringLiteral("title"));
        row->addWidget(title_, 1);
        row->addSpacing(8);
        open_ = smallButton("Open", this);
        open_->setObjectName(QStringLiteral("open"));
        row->addWidget(open_);
        may_ = new MaySwitch(model, this);
        may_->setObjectName(QStringLiteral("may"));
        row->addWidget(may_);
        connect(open_, &QPushButton::clicked, this, [this] {
            // If the account has left the configuration since the last refresh, the click does
            // nothing. As in the switch, a copy of the account is passed, so the call does not
            // depend on the configuration staying as it is.
            if (const auto* account = model_.config().account(sessionsDir_)) {
                const auto copy = *account;
                model_.openInClaude(session_, copy);
            }
        });
    }
    void set(const std::string& sessionsDir, const sessions::AppSession& session, const sessionspage::IdleRow& face) {
        sessionsDir_ = sessionsDir;
        session_ = session;
        title_->setFullText(qs(face.title));
        open_->setAccessibleName(oneLine(face.openAccessibleName));
        // An idle session has no record name, so its title serves as the name that the permission
        // is stored under.
        may_->set(sessionsDir, session.title, face.mayMessage, face.mayMessageAccessibleName);
    }

private:
    AppModel& model_;
    ValueText* title_;
    QPushButton* open_;
    MaySwitch* may_;
    std::string sessionsDir_;
    sessions::AppSession session_;
};

// One account's section: its running sessions, then its "Not running" group.
class AccountSection final : public QWidget {
public:
    AccountSection(AppModel& model, SessionsPage& page, const std::string& sessionsDir, QWidget* parent)
        : QWidget(parent), model_(model), page_(page), key_(sessionsDir) {
        setObjectName(qs("sessions.account." + sessionsDir));
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(6);
        // The label comes from the configuration: one line, cut at its end.
        header_ = new ValueText(QString(), ValueText::Style::primary, Qt::ElideRight, this);
        header_->setObjectName(QStringLiteral("header"));
        header_->setFont(textFont(TextStyle::headline));
        column->addWidget(header_);
        section_ = new Section(QString(), this);
        column->addWidget(section_);
        auto* runningRows = rowsBox(section_);
        // Kept so that the whole body can be hidden at once when the account has no running
        // session.
        runningBox_ = runningRows->parentWidget();
        // The rows start on a null layout as a member default and get their real one here, since
        // the layout exists only now. set() must not run before this.
        running_ = KeyedRows<RunningRow>(runningRows);

        group_ = new DisclosureButton(QString(), section_->box());
        group_->setObjectName(QStringLiteral("group"));
        section_->addRow(group_);
        idleBox_ = new QWidget(section_->box());
        idleBox_->setObjectName(QStringLiteral("idleRows"));
        auto* idleColumn = new QVBoxLayout(idleBox_);
        // The left margin of 18 indents the idle rows and their link under the group's button.
        idleColumn->setContentsMargins(18, 0, 0, 0);
        idleColumn->setSpacing(8);
        // The rows get a box of their own inside the idle box, so that added or reordered rows
        // stay above the link that ends the list.
        auto* idleRows = new QWidget(idleBox_);
        auto* idleLayout = new QVBoxLayout(idleRows);
        idleLayout->setContentsMargins(0, 0, 0, 0);
        idleLayout->setSpacing(8);
        idle_ = KeyedRows<IdleRow>(idleLayout);
        idleColumn->addWidget(idleRows);
        more_ = linkButton(idleBox_);
        more_->setObjectName(QStringLiteral("more"));
        idleColumn->addWidget(more_, 0, Qt::AlignLeft);
        section_->addRow(idleBox_);
        // The section does not open itself: the page records the choice and then calls set() on
        // the sections, which shows or hides the rows.
        connect(group_, &QToolButton::toggled, this, [this](bool open) { page_.setGroupOpen(key_, open); });
        connect(more_, &QPushButton::clicked, this, [this] { page_.showAll(key_); });
    }

    // Refreshes the section from one account's lists. Running rows come first; then the idle group
    // is worked out from the page's open and show-all sets, and is skipped as a whole when there
    // is none.
    void set(const sessionspage::AccountLists& lists, const sessionspage::MovedSessions& moved) {
        header_->setFullText(qs(sessionspage::accountHeader(lists.account)));
        const auto& config = model_.config();
        // Rows are matched by record id: a known id keeps its widget and is only filled again, a
        // new id gets a new row.
        running_.sync(
            lists.running, [](const messaging::SessionRecord& r) { return r.id(); },
            [this](const messaging::SessionRecord& r) { return new RunningRow(model_, r.id(), section_->box()); },
            [&](RunningRow& row, const messaging::SessionRecord& r) {
                row.set(r, sessionspage::running(r, model_.profiles(), config, moved));
            });
        // An account with idle sessions only: no empty row above its group.
        runningBox_->setVisible(!lists.running.empty());
        // The result carries the group's label, the rows to show and, if the list was cut, the
        // text of the link. It is empty when there is no group to show.
        const auto group = sessionspage::idle(lists, config, page_.showAllIdle());
        // A group that goes away is hidden, but its key is not taken out of the open set here, so
        // it comes back open if idle sessions appear again.
        const bool open = group && page_.openGroups().contains(key_);
        group_->setVisible(group.has_value());
        idleBox_->setVisible(open);
        // Without a group there is nothing to read below, as each later step dereferences it. Idle
        // rows from an earlier refresh are left as they were, inside the hidden box.
        if (!group)
            return;
        group_->setText(qs(group->label));
        group_->setOpen(open);
        // Takes as many idle sessions from the front as there are display rows: with 12 sessions
        // and 5 rows, the first 5. This needs the rows to follow the order of lists.idle and never
        // to outnumber it, or the end iterator would run past the list.
        const std::vector<sessions::AppSession> shown(lists.idle.begin(),
                                                      lists.idle.begin() + std::ptrdiff_t(group->rows.size()));
        // Pairs sessions with display rows by position. It relies on sync calling the last
        // function exactly once per session, in list order.
        std::size_t i = 0;
        idle_.sync(
            shown, [](const sessions::AppSession& s) { return s.sessionId; },
            [this](const sessions::AppSession& s) { return new IdleRow(model_, s.sessionId, idleBox_); },
            [&](IdleRow& row, const sessions::AppSession& s) { row.set(key_, s, group->rows[i++]); });
        more_->setVisible(group->more.has_value());
        if (group->more)
            more_->setText(qs(*group->more));
    }

private:
    AppModel& model_;
    SessionsPage& page_;
    // The account's sessions directory. It identifies the section in the page's list and is the
    // key for both the open groups and the lists shown in full.
    std::string key_;
    ValueText* header_;
    Section* section_;
    QWidget* runningBox_;
    KeyedRows<RunningRow> running_{nullptr};
    DisclosureButton* group_;
    QWidget* idleBox_;
    KeyedRows<IdleRow> idle_{nullptr};
    QPushButton* more_;
};

// One session reported by a paired computer, with a state mark, title, caption and the Bring Here
// button. It holds copies of the computer and the session, so a click between two refreshes
// doesn't rely on the lists it was filled from.
class RemoteRow final : public QWidget {
public:
    RemoteRow(AppModel& model, const std::string& id, QWidget* parent) : QWidget(parent), model_(model) {
        setObjectName(qs("sessions.remote." + id));
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(8);
        dot_ = new StateDot(false, this);
        row->addWidget(dot_);
        // Shares its place with the state dot: set() shows exactly one of the two. The fixed width
        // keeps the symbol in a narrow column of its own.
        inactive_ = new SymbolLabel("circle", ColorRole::secondary, textFont(TextStyle::caption2).pointSizeF(), this);
        inactive_->setFixedWidth(12);
        inactive_->setAlignment(Qt::AlignCenter);
        row->addWidget(inactive_);
        auto lines = twoLines(row, this);
        title_ = lines.title;
        caption_ = lines.caption;
        row->addSpacing(8);
        bring_ = smallButton("Bring Here\u2026", this);
        bring_->setObjectName(QStringLiteral("bring"));
        connect(bring_, &QPushButton::clicked, this, [this] { model_.openBring(session_, mac_); });
        row->addWidget(bring_);
    }
    void set(const relay::PairedMac& mac, const relay::RemoteSession& session, const sessionspage::RemoteRow& face) {
        mac_ = mac;
        session_ = session;
        // Only the inactive marker swaps the dot for the circle. The others keep the dot, which
        // then tells busy from not busy.
        const bool inactive = face.marker == sessionspage::Marker::inactive;
        inactive_->setVisible(inactive);
        dot_->setVisible(!inactive);
        dot_->setBusy(face.marker == sessionspage::Marker::busy);
        title_->setFullText(qs(face.title));
        caption_->setFullText(qs(face.caption));
        bring_->setAccessibleName(oneLine(face.bringAccessibleName));
    }

private:
    AppModel& model_;
    QPushButton* bring_;
    StateDot* dot_;
    SymbolLabel* inactive_;
    ValueText* title_;
    ValueText* caption_;
    relay::PairedMac mac_;
    relay::RemoteSession session_;
};

// One paired computer: a header with its name and presence, then its sessions.
class ComputerSection final : public QWidget {
public:
    ComputerSection(AppModel& model, SessionsPage& page, const std::string& pairId, QWidget* parent)
        : QWidget(parent), model_(model), page_(page), key_(pairId) {
        setObjectName(qs("sessions.computer." + pairId));
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(6);
        auto* header = new QHBoxLayout();
        header->setSpacing(6);
        const QFont headline = textFont(TextStyle::headline);
        header->addWidget(new SymbolLabel("laptopcomputer", ColorRole::primary, headline.pointSizeF() + 2, this));
        name_ = new ValueText(QString(), ValueText::Style::primary, Qt::ElideRight, this);
        name_->setObjectName(QStringLiteral("name"));
        name_->setFont(headline);
        // Without stretch on the name, the presence text follows right after it, and the stretch
        // at the end takes up the remaining width.
        header->addWidget(name_, 0);
        presence_ = plainLabel(QString(), this);
        presence_->setObjectName(QStringLiteral("presence"));
        presence_->setFont(textFont(TextStyle::body));
        setForeground(presence_, ColorRole::secondary);
        header->addWidget(presence_);
        header->addStretch(1);
        column->addLayout(header);
        section_ = new Section(QString(), this);
        column->addWidget(section_);
        empty_ = plainLabel(QString(), section_->box());
        empty_->setObjectName(QStringLiteral("empty"));
        setForeground(empty_, ColorRole::secondary);
        // The empty text, the rows and the link are all added once, in this order, and set() only
        // switches their visibility. That keeps their order fixed whatever a refresh shows.
        section_->addRow(empty_);
        auto* remoteRows = rowsBox(section_);
        rowsBox_ = remoteRows->parentWidget();
        rows_ = KeyedRows<RemoteRow>(remoteRows);
        more_ = linkButton(section_->box());
        more_->setObjectName(QStringLiteral("more"));
        section_->addRow(more_);
        connect(more_, &QPushButton::clicked, this, [this] { page_.showAll(key_); });
    }
    // Refreshes the section. The face is worked out beforehand from the same reported list, and
    // the two must match: row n of the face describes reported session n.
    void set(const relay::PairedMac& mac, const std::vector<relay::RemoteSession>& reported,
             const sessionspage::ComputerSection& face) {
        name_->setFullText(qs(face.name));
        presence_->setText(qs(face.presence));
        empty_->setVisible(face.empty.has_value());
        if (face.empty)
            empty_->setText(qs(*face.empty));
        rowsBox_->setVisible(!face.rows.empty());
        // Cuts the reported list to the length of the face, as for idle sessions: 20 reported and
        // 8 rows give the first 8. The face must not have more rows than there are reported
        // sessions.
        const std::vector<relay::RemoteSession> shown(reported.begin(),
                                                      reported.begin() + std::ptrdiff_t(face.rows.size()));
        std::size_t i = 0;
        rows_.sync(
            shown, [](const relay::RemoteSession& r) { return r.cliSessionId; },
            [this](const relay::RemoteSession& r) {
                // The object name joins the pair id and the session id, so the same session id
                // under two computers still gives two different names. The sync key needs only the
                // session id, because each section has its own rows.
                return new RemoteRow(model_, key_ + "." + r.cliSessionId, section_->box());
            },
            [&](RemoteRow& row, const relay::RemoteSession& r) { row.set(mac, r, face.rows[i++]); });
        more_->setVisible(face.more.has_value());
        if (face.more)
            more_->setText(qs(*face.more));
    }

private:
    AppModel& model_;
    SessionsPage& page_;
    std::string key_;
    ValueText* name_;
    QLabel* presence_;
    Section* section_;
    QLabel* empty_;
    QWidget* rowsBox_;
    KeyedRows<RemoteRow> rows_{nullptr};
    QPushButton* more_;
};

// One line of message activity: a tinted mark, the text and the time. All three are aligned to the
// top, so the mark and the time stay beside the first line when the text wraps.
class EventRow final : public QWidget {
public:
    EventRow(const std::string& id, QWidget* parent) : QWidget(parent) {
        setObjectName(qs("sessions.event." + id));
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(8);
        const QFont callout = textFont(TextStyle::callout);
        mark_ = new SymbolLabel("info.circle", ColorRole::secondary, QFontMetrics(callout).ascent() + 1, this);
        row->addWidget(mark_, 0, Qt::AlignTop);
        text_ = plainLabel(QString(), this);
        text_->setObjectName(QStringLiteral("text"));
        text_->setFont(callout);
        text_->setWordWrap(true);
        // At most two lines of it.
        text_->setMaximumHeight(QFontMetrics(callout).lineSpacing() * 2);
        // Ignoring the width hint lets a long text wrap in the space it is given, where it would
        // otherwise push the row wider.
        text_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        row->addWidget(text_, 1, Qt::AlignTop);
        row->addSpacing(8);
        time_ = plainLabel(QString(), this);
        time_->setObjectName(QStringLiteral("time"));
        time_->setFont(callout);
        setForeground(time_, ColorRole::secondary);
        row->addWidget(time_, 0, Qt::AlignTop);
    }
    void set(const sessionspage::EventRow& face) {
        // Maps the tint to a colour role; a tint other than green, orange or red falls through to
        // the secondary colour.
        const ColorRole role = face.mark.tint == sessionspage::Tint::green    ? ColorRole::green
                               : face.mark.tint == sessionspage::Tint::orange ? ColorRole::orange
                               : face.mark.tint == sessionspage::Tint::red    ? ColorRole::red
                                                                              : ColorRole::secondary;
        mark_->setSymbol(face.mark.symbol, role);
        text_->setText(oneLine(face.text));
        // The label is limited in height and may cut a long text, so the tooltip carries the whole
        // of it.
        text_->setToolTip(plainToolTip(face.text));
        time_->setText(qs(shortTime(face.date)));
    }

private:
    SymbolLabel* mark_;
    QLabel* text_;
    QLabel* time_;
};

} // namespace sessionswidgets

using namespace sessionswidgets;

// Builds each part once, in the order it appears on the page, and then connects the signals.
// Sections for accounts, computers and events start without rows; the update() at the end fills
// them, so it has to come after every widget and layout it touches.
SessionsPage::SessionsPage(AppModel& model, QWidget* parent) : QWidget(parent), model_(model) {
    setObjectName("sessions");
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* form = new Form(this);
    form->setObjectName("sessions.form");
    outer->addWidget(form);
    QWidget* content = form->widget();

    // Messaging: no header.
    Section* messaging = form->addSection();
    messaging->setObjectName("sessions.messagingSection");
    auto* switchBox = new QWidget(messaging->box());
    auto* switchColumn = new QVBoxLayout(switchBox);
    switchColumn->setContentsMargins(0, 0, 0, 0);
    switchColumn->setSpacing(2);
    messaging_ = new QCheckBox(QString::fromUtf8(sessionspage::switchTitle), switchBox);
    messaging_->setObjectName("sessions.messaging");
    switchColumn->addWidget(messaging_);
    // It names the trell's session name, which the user may have made long: it wraps within the row.
    help_ = wrapWithinRow(plainLabel(QString(), switchBox));
    help_->setObjectName("sessions.help");
    help_->setFont(textFont(TextStyle::caption));
    setForeground(help_, ColorRole::secondary);
    switchColumn->addWidget(help_);
    messaging->addRow(switchBox);
    auto* status = new TintedIcon("exclamationmark.triangle.fill", ColorRole::orange, QString(), messaging->box());
    status->setObjectName("sessions.status");
    status->wrapping();
    statusRow_ = status;
    // This is the icon row's own title label, not a new one. The text is set on it, while showing
    // and hiding is done on the whole row, so the triangle goes with it.
    status_ = wrapWithinRow(status->title());
    messaging->addRow(status);
    auto* buttonsBox = new QWidget(messaging->box());
    auto* buttons = new QHBoxLayout(buttonsBox);
    buttons->setContentsMargins(0, 0, 0, 0);
    auto* message = new QPushButton(QString::fromUtf8(sessionspage::messageTitle), buttonsBox);
    message->setObjectName("sessions.messageButton");
    auto* cleanUp = new QPushButton(QString::fromUtf8(sessionspage::cleanUpTitle), buttonsBox);
    cleanUp->setObjectName("sessions.cleanupButton");
    buttons->addWidget(message);
    buttons->addWidget(cleanUp);
    buttons->addStretch(1);
    messaging->addRow(buttonsBox);
    // Changes a copy of the configuration and hands it back whole, then persists it. Because only
    // clicked is connected, the setChecked in updateMessaging() does not come back here as another
    // save.
    connect(messaging_, &QCheckBox::clicked, this, [this](bool on) {
        auto config = model_.config();
        config.enabled = on;
        model_.setConfig(std::move(config));
        model_.persist();
    });
    // Both buttons open a window by its id. The id is captured as a string of its own, since the
    // loop's variables are gone by the time of a click.
    for (auto [button, id] : {std::pair{message, "messages"}, std::pair{cleanUp, "cleanup"}})
        connect(button, &QPushButton::clicked, this, [this, window = std::string(id)] {
            model_.openWindow(window);
            model_.activateApplication();
        });

    // No account with sessions.
    Section* none = form->addSection();
    none->setObjectName("sessions.noSessions");
    auto* noneText = plainLabel(QString::fromUtf8(sessionspage::noSessions), none->box());
    setForeground(noneText, ColorRole::secondary);
    none->addRow(noneText);
    noSessions_ = none;

    auto* accountsBox = new QWidget(content);
    accountsLayout_ = new QVBoxLayout(accountsBox);
    accountsLayout_->setContentsMargins(0, 0, 0, 0);
    accountsLayout_->setSpacing(18);
    accounts_ = KeyedRows<AccountSection>(accountsLayout_);
    form->addWidget(accountsBox);

    auto* computersBox = new QWidget(content);
    computersLayout_ = new QVBoxLayout(computersBox);
    computersLayout_->setContentsMargins(0, 0, 0, 0);
    computersLayout_->setSpacing(18);
    computers_ = KeyedRows<ComputerSection>(computersLayout_);
    form->addWidget(computersBox);

    // Message activity: a header of its own (a title and the counts), then the events.
    auto* activity = new QWidget(content);
    activity->setObjectName("sessions.activity");
    auto* activityColumn = new QVBoxLayout(activity);
    activityColumn->setContentsMargins(0, 0, 0, 0);
    activityColumn->setSpacing(6);
    auto* header = new QHBoxLayout();
    auto* title = plainLabel("Messages", activity);
    title->setFont(textFont(TextStyle::headline));
    header->addWidget(title);
    header->addStretch(1);
    counts_ = plainLabel(QString(), activity);
    counts_->setObjectName("sessions.counts");
    counts_->setFont(textFont(TextStyle::body));
    setForeground(counts_, ColorRole::secondary);
    header->addWidget(counts_);
    activityColumn->addLayout(header);
    auto* events = new Section(QString(), activity);
    noMessages_ = plainLabel("No messages yet.", events->box());
    noMessages_->setObjectName("sessions.noMessages");
    setForeground(noMessages_, ColorRole::secondary);
    events->addRow(noMessages_);
    eventsLayout_ = rowsBox(events);
    events_ = KeyedRows<EventRow>(eventsLayout_);
    activityColumn->addWidget(events);
    form->addWidget(activity);
    form->finish();

    // A change to one of these four fields refreshes the whole page, computers included. Relay
    // changes are handled apart, as they affect only the computers' sections.
    onFields(model_, this,
             {AppModel::Field::config, AppModel::Field::snapshot, AppModel::Field::profiles,
              AppModel::Field::sidebarSessions},
             [this] { update(); });
    connect(&model_.relay(), &RelayService::changed, this, [this](RelayService::Field field) {
        if (field == RelayService::Field::paired || field == RelayService::Field::online ||
            field == RelayService::Field::remoteSessions)
            updateComputers();
    });
    // A computer counts as online for a while after it was last seen, so time passing changes it too.
    presence_ = new QTimer(this);
    // Presence is worked out again every 5 seconds, so a computer that goes quiet may be shown as
    // online for up to about 5 seconds too long.
    presence_->setInterval(5000);
    connect(presence_, &QTimer::timeout, this, [this] { updateComputers(); });
    presence_->start();
    // This is the page's own update(), which refills the widgets. It hides QWidget::update(),
    // which would only schedule a repaint.
    update();
}

SessionsPage::~SessionsPage() = default;

// A spontaneous show event comes from the window system, for example when a minimized window is
// restored, and does not ask the relay again.
void SessionsPage::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Once per appearance; the answers come later and update the computers' sections.
    if (!event->spontaneous())
        model_.relay().refreshRemoteSessions();
}

// Takes the key of either kind of section, a sessions directory or a pair id, as both share one
// set. That is why it refreshes the whole page and not one list. A key that is already there
// changes nothing and causes no refresh.
void SessionsPage::showAll(const std::string& key) {
    if (showAllIdle_.insert(key).second)
        update();
}

void SessionsPage::setGroupOpen(const std::string& sessionsDir, bool open) {
    // True only if the set really changed: opening a group that is already open, or closing one
    // that isn't, gives false. This ends the round trip in which the refresh sets the button and
    // the button reports its state again.
    const bool changed = open ? openGroups_.insert(sessionsDir).second : openGroups_.erase(sessionsDir) > 0;
    if (changed)
        updateAccounts();
}

void SessionsPage::update() {
    updateMessaging();
    updateAccounts();
    updateComputers();
    updateActivity();
}

// Shows the stored switch state, the help text and the status line. Without a status line the row
// is hidden and keeps its old text, which doesn't show.
void SessionsPage::updateMessaging() {
    const auto& config = model_.config();
    messaging_->setChecked(config.enabled);
    // The name is reduced to one line before it goes into the help sentence, so a line break in it
    // can't split the text.
    help_->setText(qs(sessionspage::switchHelp(oneLine(config.trellName).toStdString())));
    const auto line = sessionspage::statusLine(model_.snapshot().status);
    statusRow_->setVisible(line.has_value());
    if (line) {
        status_->setText(oneLine(*line));
        status_->setToolTip(plainToolTip(*line));
    }
}

// Gathers the lists of each configured account, lets sessionspage::accounts choose which to show,
// and shows the placeholder section when that leaves none. The sections are keyed by sessions
// directory, so a changed label keeps its section.
void SessionsPage::updateAccounts() {
    std::vector<sessionspage::AccountLists> all;
    for (const auto& account : model_.config().accounts)
        all.push_back({account, model_.sessions(account), model_.idleSidebarSessions(account)});
    const auto shown = sessionspage::accounts(all);
    noSessions_->setVisible(shown.empty());
    // Read once per refresh and passed to each section, so all running rows are judged against the
    // same set of moves.
    const auto moved = sessionspage::movedSessions(model_.defaults().raw("movedSessions"));
    accounts_.sync(
        shown, [](const sessionspage::AccountLists& l) { return l.account.sessionsDir; },
        [this](const sessionspage::AccountLists& l) {
            return new AccountSection(model_, *this, l.account.sessionsDir, accountsLayout_->parentWidget());
        },
        [&](AccountSection& section, const sessionspage::AccountLists& l) { section.set(l, moved); });
}

// Works out each computer's face first and then syncs the sections. It runs on relay changes, on
// the timer and as part of update().
void SessionsPage::updateComputers() {
    const auto& relay = model_.relay();
    // Stands in for computers that have reported nothing. The entries below keep its address, so
    // it has to be declared before them and live until sync is done.
    const std::vector<relay::RemoteSession> nothing;
    // Borrows the computer and its sessions through pointers and owns only the face. The entries
    // must not outlive this call, and the relay's lists must stay unchanged until sync has
    // finished.
    struct Computer {
        const relay::PairedMac* mac;
        const std::vector<relay::RemoteSession>* reported;
        sessionspage::ComputerSection face;
    };
    std::vector<Computer> computers;
    for (const auto& mac : relay.paired()) {
        auto found = relay.remoteSessions().find(mac.pairId);
        const auto& reported = found == relay.remoteSessions().end() ? nothing : found->second;
        // The show-all set is passed whole, and the computer's pair id is looked up in it like an
        // account's directory.
        computers.push_back(
            {&mac, &reported, sessionspage::computer(mac, reported, relay.isOnline(mac), showAllIdle_)});
    }
    computers_.sync(
        computers, [](const Computer& c) { return c.mac->pairId; },
        [this](const Computer& c) {
            return new ComputerSection(model_, *this, c.mac->pairId, computersLayout_->parentWidget());
        },
        [](ComputerSection& section, const Computer& c) { section.set(*c.mac, *c.reported, c.face); });
    computersLayout_->parentWidget()->setVisible(!computers.empty());
}

// Turns the snapshot's events and its forwarded and rejected counts into the header text and the
// rows. The empty text and the rows' box are switched separately, and events are matched by id, so
// a known event keeps its row.
void SessionsPage::updateActivity() {
    const auto& snapshot = model_.snapshot();
    const auto activity = sessionspage::activity(snapshot.events, snapshot.forwarded, snapshot.rejected);
    counts_->setText(qs(activity.counts));
    noMessages_->setVisible(activity.empty.has_value());
    eventsLayout_->parentWidget()->setVisible(!activity.rows.empty());
    events_.sync(
        activity.rows, [](const sessionspage::EventRow& r) { return r.id; },
        [this](const sessionspage::EventRow& r) { return new EventRow(r.id, eventsLayout_->parentWidget()); },
        [](EventRow& row, const sessionspage::EventRow& r) { row.set(r); });
}

} // namespace ambervale::app
