/*
 * Shows the sessions of one account that could be cleaned up, grouped by kind, and has the model
 * archive or trash the ones ticked. The view holds all the choices (account, days, ticked and open
 * kinds, how and when to delete), and the kind rows pass clicks up to it and are drawn from it
 * again. A setter changes its field and then calls update(), which redraws everything from the
 * fields. When the account or the days change, reload() also asks the model for a new plan, whose
 * answer is stored and drawn later. run() hands the ticked part of the plan to the model, then
 * shows the outcome and reloads.
 */
#include "app/widgets/cleanup/CleanupView.h"

#include "app/widgets/shared/ColorRoles.h"
#include "app/widgets/shared/DefaultButton.h"
#include "app/widgets/shared/Icons.h"
#include "app/widgets/shared/KeyedRows.h"
#include "app/widgets/shared/ModelWatch.h"
#include "app/widgets/shared/Picker.h"
#include "app/widgets/shared/PlainText.h"
#include "app/widgets/shared/TextStyles.h"
#include "app/widgets/shared/ValueText.h"
#include "app/widgets/shared/Windows.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QShowEvent>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace ambervale::app {

namespace {

// Used for the window's layout and again in fitKinds() for the width at which the rows wrap. Both
// must use the same number, or the measured height of the rows would be wrong.
constexpr int margin = 20;
// The kind rows take their own height up to this; longer open lists scroll within it, so the
// window stays on the screen.
constexpr int kindsMaxHeight = 320;

QString qs(const std::string& text) {
    return QString::fromStdString(text);
}

// Starts empty; the callers set the text, some of them on every redraw.
QLabel* caption(QWidget* parent, ColorRole role = ColorRole::secondary) {
    auto* label = plainLabel(QString(), parent);
    label->setFont(textFont(TextStyle::caption));
    setForeground(label, role);
    return label;
}

} // namespace

namespace cleanupwidgets {

// One session of an open list: its title on one line, cut in the middle, and how long ago it was
// last active.
class LineRow final : public QWidget {
public:
    // The title takes all the spare width and is the part that gets cut, while the time beside it
    // keeps its natural width.
    explicit LineRow(QWidget* parent) : QWidget(parent) {
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(8);
        title_ = new ValueText(QString(), ValueText::Style::primary, Qt::ElideMiddle, this);
        title_->setObjectName(QStringLiteral("title"));
        title_->setFont(textFont(TextStyle::caption));
        row->addWidget(title_, 1);
        when_ = caption(this);
        when_->setObjectName(QStringLiteral("when"));
        row->addWidget(when_);
    }
    void set(const cleanup::Line& line) {
        title_->setFullText(qs(line.title));
        when_->setText(qs(line.when));
    }

private:
    ValueText* title_;
    QLabel* when_;
};

// One kind of clutter: its box with the title and count, its description, the stepper of
// "Sessions not used lately", Show / Hide, and the list while it is open.
class KindRowWidget final : public QWidget {
public:
    // Makes the child widgets once; set() later changes their contents and visibility. Object
    // names such as "box" and "list" repeat in each row, so a lookup by name has to start from the
    // row, whose own name carries the kind's id.
    KindRowWidget(CleanupView& view, cleanup::Kind kind, QWidget* parent) : QWidget(parent), view_(view), kind_(kind) {
        setObjectName(qs("cleanup.kind." + std::string(sessions::SessionCleanup::id(kind))));
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(4);
        auto* line = new QHBoxLayout();
        line->setSpacing(8);
        auto* label = new QVBoxLayout();
        label->setSpacing(1);
        auto* titleRow = new QHBoxLayout();
        titleRow->setSpacing(6);
        box_ = plainCheckBox(qs(std::string(sessions::SessionCleanup::title(kind))), this);
        box_->setObjectName(QStringLiteral("box"));
        titleRow->addWidget(box_);
        count_ = plainLabel(QString(), this);
        count_->setObjectName(QStringLiteral("count"));
        // Digits of one width: the fixed-pitch face at the callout size.
        count_->setFont(textFont(TextStyle::monospacedCallout));
        setForeground(count_, ColorRole::secondary);
        titleRow->addWidget(count_);
        titleRow->addStretch(1);
        label->addLayout(titleRow);
        description_ = caption(this);
        description_->setObjectName(QStringLiteral("description"));
        description_->setWordWrap(true);
        // Under the box's title: past its indicator and the gap beside it.
        description_->setContentsMargins(style()->pixelMetric(QStyle::PM_IndicatorWidth, nullptr, box_) +
                                             style()->pixelMetric(QStyle::PM_CheckBoxLabelSpacing, nullptr, box_),
                                         0, 0, 0);
        label->addWidget(description_);
        line->addLayout(label, 1);
        // Other kinds get no stepper and leave days_ null, which set() tests before using it.
        if (kind == cleanup::Kind::unused) {
            days_ = new QSpinBox(this);
            days_->setObjectName(QStringLiteral("days"));
            days_->setRange(cleanup::minDays, cleanup::maxDays);
            days_->setSingleStep(cleanup::dayStep);
            days_->setSuffix(QString::fromUtf8(cleanup::daysSuffix));
            days_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
            line->addWidget(days_, 0, Qt::AlignTop);
            // Connected after setRange(), which can itself change the value and emit valueChanged.
            // Connected earlier, that signal would reach the view while its constructor is still
            // running, and its update() would use widgets that do not exist yet.
            connect(days_, &QSpinBox::valueChanged, this, [this](int days) { view_.setUnusedDays(days); });
        }
        // A link: its text alone, no button face or padding, so it ends where the row does.
        toggle_ = new QToolButton(this);
        toggle_->setObjectName(QStringLiteral("toggle"));
        toggle_->setAutoRaise(true);
        toggle_->setToolButtonStyle(Qt::ToolButtonTextOnly);
        toggle_->setCursor(Qt::PointingHandCursor);
        toggle_->setFont(textFont(TextStyle::caption));
        toggle_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        QPalette p = toggle_->palette();
        p.setColor(QPalette::ButtonText, roleColor(ColorRole::teal));
        toggle_->setPalette(p);
        line->addWidget(toggle_, 0, Qt::AlignTop);
        column->addLayout(line);

        list_ = new QWidget(this);
        list_->setObjectName(QStringLiteral("list"));
        auto* listColumn = new QVBoxLayout(list_);
        listColumn->setContentsMargins(22, 0, 0, 0);
        listColumn->setSpacing(2);
        // The session rows get a container and layout of their own, so that adding and removing
        // them leaves the "more" line below them in place.
        auto* rows = new QWidget(list_);
        auto* rowsLayout = new QVBoxLayout(rows);
        rowsLayout->setContentsMargins(0, 0, 0, 0);
        rowsLayout->setSpacing(2);
        // The member starts with a null layout and gets its real one here, before the first set()
        // can call sync().
        lines_ = KeyedRows<LineRow>(rowsLayout);
        listColumn->addWidget(rows);
        more_ = caption(list_);
        more_->setObjectName(QStringLiteral("more"));
        listColumn->addWidget(more_);
        column->addWidget(list_);

        // clicked comes from the user, not from setChecked(), so a redraw that ticks the box does
        // not call back into the view.
        connect(box_, &QCheckBox::clicked, this, [this](bool on) { view_.setSelected(kind_, on); });
        connect(toggle_, &QToolButton::clicked, this,
                [this] { view_.setExpanded(kind_, !view_.expanded().contains(kind_)); });
    }

    // Draws the row from what the view worked out and changes none of the view's choices. It runs
    // on every update() with an account shown, so it must give the same result when repeated.
    void set(const cleanup::KindRow& row, std::int64_t unusedDays) {
        box_->setChecked(row.checked);
        box_->setEnabled(row.enabled);
        count_->setText(qs(row.count));
        description_->setText(qs(row.description));
        if (days_) {
            // setValue() emits valueChanged when the number differs. Blocked here, so that drawing
            // the view's days does not come back as a call to setUnusedDays().
            const QSignalBlocker quiet(days_);
            days_->setValue(int(unusedDays));
        }
        // A row without toggle text has nothing to show or hide, so its link disappears; the old
        // text stays on the hidden button until a new one is set.
        toggle_->setVisible(row.toggle.has_value());
        if (row.toggle)
            toggle_->setText(qs(*row.toggle));
        list_->setVisible(row.expanded);
        // Rows are matched to sessions by id, so the ids within one kind's list need to be
        // distinct.
        lines_.sync(
            row.lines, [](const cleanup::Line& l) { return l.id; },
            [this](const cleanup::Line&) {
                // Shown at once, so that the rows count in the layout before the window first shows.
                auto* line = new LineRow(list_);
                line->setVisible(true);
                return line;
            },
            [](LineRow& r, const cleanup::Line& l) { r.set(l); });
        more_->setVisible(row.more.has_value());
        if (row.more)
            more_->setText(qs(*row.more));
    }

private:
    // The row is made inside this view and destroyed along with it. Ticks and open lists are kept
    // there, not here, so that one update() can redraw every row.
    CleanupView& view_;
    cleanup::Kind kind_;
    QCheckBox* box_;
    QLabel* count_;
    QLabel* description_;
    QSpinBox* days_ = nullptr;
    QToolButton* toggle_;
    QWidget* list_;
    KeyedRows<LineRow> lines_{nullptr};
    QLabel* more_;
};

} // namespace cleanupwidgets

using namespace cleanupwidgets;

// Widgets first, then connections, then the first update(): update() uses nearly every widget
// pointer without a null test, so nothing may call it before they are all set.
CleanupView::CleanupView(AppModel& model, QWidget* parent) : QWidget(parent), model_(model) {
    setObjectName("cleanup");
    setFixedWidth(cleanup::windowWidth);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(margin, margin, margin, margin);
    column->setSpacing(14);

    auto* header = new QHBoxLayout();
    auto* title = plainLabel(cleanup::title, this);
    title->setObjectName("cleanup.title");
    title->setFont(withWeight(textFont(TextStyle::title3), QFont::DemiBold));
    header->addWidget(title);
    header->addStretch(1);
    picker_ = new QComboBox(this);
    picker_->setObjectName("cleanup.picker");
    picker_->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    header->addWidget(picker_);
    column->addLayout(header);

    body_ = new QWidget(this);
    body_->setObjectName("cleanup.body");
    auto* body = new QVBoxLayout(body_);
    body->setContentsMargins(0, 0, 0, 0);
    body->setSpacing(14);
    summary_ = plainLabel(QString(), body_);
    summary_->setObjectName("cleanup.summary");
    summary_->setWordWrap(true);
    summary_->setFont(textFont(TextStyle::callout));
    setForeground(summary_, ColorRole::secondary);
    body->addWidget(summary_);
    kindsScroll_ = new QScrollArea(body_);
    kindsScroll_->setObjectName("cleanup.kinds");
    kindsScroll_->setFrameShape(QFrame::NoFrame);
    // The column takes the width of the viewport, and with the horizontal bar off its descriptions
    // wrap instead of running out of sight.
    kindsScroll_->setWidgetResizable(true);
    kindsScroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    kindsScroll_->viewport()->setAutoFillBackground(false);
    kindsColumn_ = new QWidget(kindsScroll_);
    kindsColumn_->setAutoFillBackground(false);
    auto* kinds = new QVBoxLayout(kindsColumn_);
    kinds->setContentsMargins(0, 0, 0, 0);
    kinds->setSpacing(10);
    // The order of allKinds is the order on screen; the map is for finding the rows again in
    // update().
    for (cleanup::Kind kind : sessions::SessionCleanup::allKinds) {
        auto* row = new KindRowWidget(*this, kind, kindsColumn_);
        kinds_[kind] = row;
        kinds->addWidget(row);
    }
    kinds->addStretch(1);
    kindsScroll_->setWidget(kindsColumn_);
    // A list that opens or closes changes the rows' height.
    kindsColumn_->installEventFilter(this);
    body->addWidget(kindsScroll_);
    auto* divider = new QFrame(body_);
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Sunken);
    body->addWidget(divider);

    auto* choices = new QVBoxLayout();
    choices->setSpacing(12);
    auto* deleteBox = new QWidget(body_);
    auto* deleteColumn = new QVBoxLayout(deleteBox);
    deleteColumn->setContentsMargins(0, 0, 0, 0);
    deleteColumn->setSpacing(4);
    auto* deleteGroup = new QButtonGroup(this);
    const auto deletes = cleanup::deleteChoices();
    // The titles are taken by position: entry 0 must be the archive choice and entry 1 the trash
    // choice, since the click handlers below are tied to the buttons and not to the titles.
    archive_ = new QRadioButton(qs(deletes[0].title), deleteBox);
    archive_->setObjectName("cleanup.archive");
    trash_ = new QRadioButton(qs(deletes[1].title), deleteBox);
    trash_->setObjectName("cleanup.trash");
    for (QRadioButton* b : {archive_, trash_}) {
        deleteGroup->addButton(b);
        deleteColumn->addWidget(b);
    }
    choices->addWidget(deleteBox);
    whenBox_ = new QWidget(body_);
    whenBox_->setObjectName("cleanup.when");
    auto* whenColumn = new QVBoxLayout(whenBox_);
    whenColumn->setContentsMargins(0, 0, 0, 0);
    whenColumn->setSpacing(4);
    auto* whenGroup = new QButtonGroup(this);
    // Made without text, because both titles depend on the account; update() fills them in while
    // the box is shown.
    whenClosed_ = new QRadioButton(whenBox_);
    whenClosed_->setObjectName("cleanup.whenClosed");
    now_ = new QRadioButton(whenBox_);
    now_->setObjectName("cleanup.now");
    for (QRadioButton* b : {whenClosed_, now_}) {
        whenGroup->addButton(b);
        whenColumn->addWidget(b);
    }
    auto* note = caption(whenBox_);
    note->setObjectName("cleanup.whenNote");
    note->setWordWrap(true);
    note->setText(QString::fromUtf8(cleanup::whenNote));
    whenColumn->addWidget(note);
    choices->addWidget(whenBox_);
    body->addLayout(choices);
    // Height the wrapped texts leave over stays below the choices, not between the rows.
    body->addStretch(1);
    column->addWidget(body_);

    outcomeRow_ = new QWidget(this);
    outcomeRow_->setObjectName("cleanup.outcome");
    auto* outcome = new QHBoxLayout(outcomeRow_);
    outcome->setContentsMargins(0, 0, 0, 0);
    outcome->setSpacing(5);
    const QFont body_font = textFont(TextStyle::body);
    outcomeMark_ =
        new SymbolLabel("checkmark.circle.fill", ColorRole::green, QFontMetrics(body_font).ascent() + 1, outcomeRow_);
    outcomeMark_->setObjectName("cleanup.outcomeMark");
    outcome->addWidget(outcomeMark_, 0, Qt::AlignTop);
    outcomeText_ = plainLabel(QString(), outcomeRow_);
    outcomeText_->setObjectName("cleanup.outcomeText");
    outcomeText_->setWordWrap(true);
    outcome->addWidget(outcomeText_, 1);
    column->addWidget(outcomeRow_);

    // Room a taller frame gives goes below the content, above the buttons.
    column->addStretch(1);
    auto* buttons = new QHBoxLayout();
    buttons->addStretch(1);
    dismiss_ = new QPushButton(this);
    dismiss_->setObjectName("cleanup.dismiss");
    dismiss_->setAutoDefault(false);
    buttons->addWidget(dismiss_);
    cleanUp_ = new QPushButton(this);
    cleanUp_->setObjectName("cleanup.cleanUp");
    cleanUp_->setDefault(true);
    buttons->addWidget(cleanUp_);
    column->addLayout(buttons);

    // activated is emitted when the user picks an entry, not when code changes the index, so
    // refilling the picker in update() does not switch accounts.
    connect(picker_, &QComboBox::activated, this, [this](int index) { setProfileID(pickerKey(picker_, index)); });
    // How and when to delete are not part of the request for a plan, so these four handlers redraw
    // without calling reload().
    connect(archive_, &QRadioButton::clicked, this, [this] {
        toTrash_ = false;
        update();
    });
    connect(trash_, &QRadioButton::clicked, this, [this] {
        toTrash_ = true;
        update();
    });
    connect(whenClosed_, &QRadioButton::clicked, this, [this] {
        when_ = CleanupWhen::whenClosed;
        update();
    });
    connect(now_, &QRadioButton::clicked, this, [this] {
        when_ = CleanupWhen::now;
        update();
    });
    // Closes the window and nothing more: a cleanup under way is not cancelled, and working_ stays
    // set until its callback runs.
    connect(dismiss_, &QPushButton::clicked, this, [] { Windows::close("cleanup"); });
    connect(cleanUp_, &QPushButton::clicked, this, [this] { run(); });
    defaultButtons(this, {cleanUp_});

    // These changes redraw with the plan already held. A new plan is requested when the window
    // appears, the account or days change, or a run ends.
    onFields(model_, this, {AppModel::Field::profiles, AppModel::Field::statuses, AppModel::Field::sidebarSessions},
             [this] { update(); });
    // The setup checks preset an account and open the window again while it may be open already.
    onFields(model_, this, {AppModel::Field::cleanupProfile}, [this] {
        // A hidden window leaves the preset alone, and showEvent() picks it up through appear().
        // Since appear() clears the preset, a further notice caused by that finds it empty and
        // stops here.
        if (isVisible() && model_.cleanupProfile())
            appear();
    });
    update();
}

CleanupView::~CleanupView() = default;

// The width is fixed, so just the height is taken from the layout.
QSize CleanupView::sizeHint() const {
    return {cleanup::windowWidth, QWidget::sizeHint().height()};
}

QSize CleanupView::minimumSizeHint() const {
    return {cleanup::windowWidth, QWidget::minimumSizeHint().height()};
}

// A spontaneous show comes from the window system, for example when a minimised window is
// restored. The plan and outcome are then left as they were; a show made by the program goes
// through appear().
void CleanupView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (!event->spontaneous())
        appear();
}

// Settles which account to show from the preset, the current account and those on offer, then
// always requests a new plan, because sessions may have changed while the window was closed.
void CleanupView::appear() {
    const auto preset = model_.cleanupProfile();
    const std::string shown = cleanup::shownAccount(preset, profileID_, cleanup::choosable(model_.profiles()));
    // Cleared once read, so that a preset counts for one opening and does not override the user's
    // own pick the next time.
    if (preset)
        model_.setCleanupProfile(std::nullopt);
    // An outcome belongs to the account it was reported for. It is dropped when another account is
    // shown and kept when the same one opens again.
    if (shown != profileID_) {
        profileID_ = shown;
        outcome_.reset();
    }
    reload();
    update();
}

// Picking the current account again does nothing, so its outcome stays. On a real change the id
// must be set before reload(), which looks the account up by it. Ticks, open lists and days carry
// over to the new account.
void CleanupView::setProfileID(const std::string& id) {
    if (id == profileID_)
        return;
    profileID_ = id;
    outcome_.reset();
    reload();
    update();
}

// The days are part of the options the plan is made with, so a change needs a new plan and not
// just a redraw. An equal value returns early and saves the request.
void CleanupView::setUnusedDays(std::int64_t days) {
    if (days == options_.unusedDays)
        return;
    options_.unusedDays = days;
    reload();
    update();
}

// Ticking a kind filters the plan already held, through cleanup::chosen(), so no reload is needed.
void CleanupView::setSelected(cleanup::Kind kind, bool on) {
    if (on)
        selected_.insert(kind);
    else
        selected_.erase(kind);
    update();
}

void CleanupView::setExpanded(cleanup::Kind kind, bool on) {
    if (on)
        expanded_.insert(kind);
    else
        expanded_.erase(kind);
    update();
}

void CleanupView::reload() {
    // Kept in a local because the profile pointer found below may point into it; it has to stay in
    // scope for as long as that pointer is used.
    const auto offered = cleanup::choosable(model_.profiles());
    const profiles::ClaudeProfile* profile = cleanup::profile(offered, profileID_);
    if (!profile) {
        // With no account to show, earlier requests are forgotten so that a late answer does not
        // refill the plan emptied here.
        plans_.forgetAll();
        plan_ = {};
        return;
    }
    // Each request gets its own ticket, and an answer is used if its ticket is still the newest.
    // Three quick steps of the days make three requests; if the answer to the first arrives last,
    // it is dropped and the third one's plan stays.
    const auto ticket = plans_.next();
    model_.cleanupPlan(*profile, options_, [self = QPointer(this), ticket](cleanup::Plan plan) {
        // The view may be gone by the time the answer comes, which makes the QPointer null; that
        // has to be tested before plans_ is touched.
        if (!self || !self->plans_.isNewest(ticket))
            return;
        self->plan_ = std::move(plan);
        self->update();
        // Emitted after the redraw, so a listener finds the new plan on screen. Dropped answers
        // and a reload without an account do not emit it.
        emit self->planned();
    });
}

// Looks the account up again at the press, so one that is no longer offered is not cleaned up. A
// second press during a run returns at the working_ test.
void CleanupView::run() {
    const auto offered = cleanup::choosable(model_.profiles());
    const profiles::ClaudeProfile* profile = cleanup::profile(offered, profileID_);
    if (!profile || working_)
        return;
    // Set and drawn before the model is called, so the buttons show the run from its start and the
    // callback can clear the flag whenever it comes.
    working_ = true;
    update();
    // The sessions are picked out of the plan here, at the press; boxes ticked or cleared during
    // the run do not change what it works on.
    model_.runCleanup(cleanup::chosen(plan_, selected_), *profile, toTrash_, when_,
                      [self = QPointer(this)](CleanupOutcome done) {
                          if (!self)
                              return;
                          self->outcome_ = cleanup::Outcome{done.ok, std::move(done.message)};
                          self->working_ = false;
                          // The plan still lists the sessions from before the run, so a new one is
                          // requested. The update() after it shows the outcome at once, without
                          // waiting for that plan.
                          self->reload();
                          self->update();
                      });
}

// Qt sends LayoutRequest when something in the column changes its size needs. The event is passed
// on, so the column still does its own layout.
bool CleanupView::eventFilter(QObject* watched, QEvent* event) {
    if (watched == kindsColumn_ && event->type() == QEvent::LayoutRequest)
        fitKinds();
    return QWidget::eventFilter(watched, event);
}

void CleanupView::fitKinds() {
    // As tall as the rows at the window's content width, where their descriptions wrap, in the
    // fonts the style gives them (rows made before the window first shows are not polished yet).
    kindsColumn_->ensurePolished();
    // Applies pending layout changes first, so that lists just shown or hidden count in the height
    // measured below.
    kindsColumn_->layout()->activate();
    constexpr int width = cleanup::windowWidth - 2 * margin;
    // Wrapped text makes the height depend on the width, so sizeHint() alone could be wrong; it
    // serves when nothing in the column wraps.
    const int rows =
        kindsColumn_->hasHeightForWidth() ? kindsColumn_->heightForWidth(width) : kindsColumn_->sizeHint().height();
    // Rows of 250 in all give an area 250 high with nothing to scroll; rows of 500 give 320, and
    // the rest scrolls.
    kindsScroll_->setFixedHeight(std::min(rows, kindsMaxHeight));
}

// Entries carry the account's id as their key, which the picker's handler reads back, so the
// choice does not depend on an entry's position or text.
void CleanupView::updatePicker(const std::vector<profiles::ClaudeProfile>& offered) {
    PickerEntries entries;
    for (const auto& p : offered)
        entries.emplace_back(p.id(), cleanup::pickerEntry(p));
    fillPicker(picker_, entries, profileID_);
}

// Redraws the whole window from the fields and can be called at any time after construction. It
// hides QWidget::update(), so a plain repaint has to be asked for under that qualified name. It
// must not call the setters, which call it.
void CleanupView::update() {
    const auto offered = cleanup::choosable(model_.profiles());
    updatePicker(offered);
    const profiles::ClaudeProfile* profile = cleanup::profile(offered, profileID_);
    body_->setVisible(profile != nullptr);
    if (profile) {
        // An account missing from the sidebar's counts is summarised with 0 listed sessions.
        std::size_t listed = 0;
        if (auto it = model_.sidebarListed().find(profile->id()); it != model_.sidebarListed().end())
            listed = it->second;
        summary_->setText(qs(cleanup::summary(*profile, listed)));
        // Read once, so that the times in all the rows are reckoned from the same moment.
        const TimePoint now = model_.scheduler().now();
        for (auto& [kind, row] : kinds_)
            row->set(cleanup::kindRow(kind, plan_, selected_, expanded_, now), options_.unusedDays);
        // The checked button of an exclusive group ignores setChecked(false). Going from archive
        // to trash, this line therefore has no effect, and the next one checks trash, which
        // unchecks archive.
        archive_->setChecked(!toTrash_);
        trash_->setChecked(toTrash_);
        const bool running = model_.desktopRunning(*profile);
        // The choice of when is offered while the account's desktop app runs. When it is hidden,
        // when_ keeps its value, and run() still passes it on.
        whenBox_->setVisible(running);
        if (running) {
            const auto when = cleanup::whenChoices(*profile);
            // An ampersand in a button's text marks a shortcut key in Qt, so titles that may
            // contain one go through literalMnemonic() to be shown as written.
            whenClosed_->setText(literalMnemonic(oneLine(when[0].title)));
            now_->setText(literalMnemonic(oneLine(when[1].title)));
            whenClosed_->setChecked(when_ == CleanupWhen::whenClosed);
            now_->setChecked(when_ == CleanupWhen::now);
        }
    }
    // Measured after the rows have their new contents, so the height is right at once and need not
    // wait for the LayoutRequest event.
    fitKinds();
    outcomeRow_->setVisible(outcome_.has_value());
    if (outcome_) {
        const ColorRole role = outcome_->ok ? ColorRole::green : ColorRole::red;
        outcomeMark_->setSymbol(outcome_->ok ? "checkmark.circle.fill" : "xmark.octagon.fill", role);
        outcomeText_->setText(oneLine(outcome_->message));
        setForeground(outcomeText_, role);
    }
    // The number of chosen sessions, the run and the last outcome together decide both labels and
    // whether cleaning can start. This is done outside the account test, so the buttons have their
    // text even when the body is hidden.
    const auto buttons = cleanup::buttons(cleanup::chosen(plan_, selected_).size(), working_, outcome_);
    dismiss_->setText(qs(buttons.dismiss));
    cleanUp_->setText(qs(buttons.cleanUp));
    cleanUp_->setEnabled(buttons.cleanUpEnabled);
}

} // namespace ambervale::app
