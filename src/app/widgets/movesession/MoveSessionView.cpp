/*
 * Shows a form for moving a session from one account to another and, once the move begins, its
 * progress in the form's place. The user's choices live in members: setters store them and call
 * update(), which redraws the page that applies from those members and the model. start() resets
 * the view and takes a waiting request, then reload() asks the model for the source account's
 * sessions, which arrive in a callback. move() passes the choices to the model, whose callbacks
 * add steps and then the result. A new source account must go through reload(), which also settles
 * the target and drops the old account's list.
 */
#include "app/widgets/movesession/MoveSessionView.h"

#include "app/widgets/shared/ColorRoles.h"
#include "app/widgets/shared/DefaultButton.h"
#include "app/widgets/shared/Icons.h"
#include "app/widgets/shared/ModelWatch.h"
#include "app/widgets/shared/Picker.h"
#include "app/widgets/shared/PlainText.h"
#include "app/widgets/shared/TextStyles.h"
#include "app/widgets/shared/ValueText.h"
#include "app/widgets/shared/Windows.h"

#include <QAbstractItemView>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QShowEvent>
#include <QSignalBlocker>
#include <QStyleOptionFocusRect>
#include <QVBoxLayout>

#include <algorithm>

namespace ambervale::app {

namespace {

constexpr int margin = 20;
// The widest an account picker may grow, so that one long name cannot push the other picker out of
// the row.
constexpr int accountPickerWidth = 230;

QString qs(const std::string& text) {
    return QString::fromStdString(text);
}

QLabel* wrapping(TextStyle style, ColorRole role, QWidget* parent) {
    auto* label = plainLabel(QString(), parent);
    label->setWordWrap(true);
    label->setFont(textFont(style));
    setForeground(label, role);
    return label;
}

QLabel* heading(QWidget* parent) {
    auto* label = plainLabel(QString(), parent);
    label->setFont(withWeight(textFont(TextStyle::callout), QFont::DemiBold));
    return label;
}

// A symbol and a wrapping text beside it, aligned at the top.
QWidget* markedLine(const char* symbol, ColorRole role, QLabel*& text, QWidget* parent) {
    auto* row = new QWidget(parent);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    const QFont body = textFont(TextStyle::body);
    // The symbol is sized from the font, so it stands about as tall as the first line of text: an
    // ascent of 12 gives 13.
    layout->addWidget(new SymbolLabel(symbol, role, QFontMetrics(body).ascent() + 1, row), 0, Qt::AlignTop);
    // The label goes back to the caller through the reference but is a child of the row, so it
    // must not be used after the row is deleted.
    text = plainLabel(QString(), row);
    text->setWordWrap(true);
    layout->addWidget(text, 1);
    return row;
}

// Makes a picker whose width does not follow its longest entry; long entries in its popup lose
// their middle, so both ends stay readable.
QComboBox* picker(const char* name, QWidget* parent) {
    auto* box = new QComboBox(parent);
    box->setObjectName(name);
    box->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    box->view()->setTextElideMode(Qt::ElideMiddle);
    return box;
}

// Gives the mode as the string id that a Choice carries in its value, so the two can be compared.
std::string raw(OriginalMode mode) {
    return std::string(id(mode));
}

} // namespace

// A radio-style row made of a checkable button with a symbol and two labels on it. It listens to
// toggled, not clicked, so the symbol also follows setChecked and the changes an exclusive group
// makes by itself.
ChoiceRow::ChoiceRow(QWidget* parent) : QAbstractButton(parent) {
    setCheckable(true);
    setCursor(Qt::PointingHandCursor);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 2, 0, 2);
    row->setSpacing(8);
    const QFont body = textFont(TextStyle::body);
    mark_ = new SymbolLabel("circle", ColorRole::secondary, QFontMetrics(body).ascent() + 2, this);
    row->addWidget(mark_, 0, Qt::AlignTop);
    auto* column = new QVBoxLayout();
    column->setSpacing(1);
    title_ = plainLabel(QString(), this);
    title_->setObjectName(QStringLiteral("title"));
    title_->setWordWrap(true);
    column->addWidget(title_);
    detail_ = wrapping(TextStyle::caption, ColorRole::secondary, this);
    detail_->setObjectName(QStringLiteral("detail"));
    column->addWidget(detail_);
    row->addLayout(column, 1);
    connect(this, &QAbstractButton::toggled, this, [this] { redraw(); });
}

// Fills the row from a choice. The click handlers of the view read value_ back to learn which
// choice was meant. The accessible name is set because the button has no text of its own to read
// out.
void ChoiceRow::set(const movesession::Choice& choice) {
    value_ = choice.value;
    setObjectName(qs(choice.value));
    title_->setText(qs(choice.title));
    detail_->setText(qs(choice.detail));
    setAccessibleName(qs(choice.title));
    redraw();
}

void ChoiceRow::redraw() {
    mark_->setSymbol(isChecked() ? "largecircle.fill.circle" : "circle",
                     isChecked() ? ColorRole::teal : ColorRole::secondary);
}

void ChoiceRow::paintEvent(QPaintEvent*) {
    // The row draws nothing of its own but the keyboard focus.
    if (!hasFocus())
        return;
    QPainter painter(this);
    QStyleOptionFocusRect option;
    // Copies the row's rectangle, palette and state into the option, so the style draws the frame
    // around the whole row.
    option.initFrom(this);
    style()->drawPrimitive(QStyle::PE_FrameFocusRect, &option, &painter, this);
}

namespace {

// The confirmation: a box on a light red ground whose words tick it too.
class ConfirmBox final : public QFrame {
public:
    // Creates the check box and the title and hands them back through the references, so the view
    // can fill them while the frame owns them. box_ keeps the same pointer for the mouse handler.
    ConfirmBox(QCheckBox*& box, QLabel*& title, QWidget* parent) : QFrame(parent) {
        setObjectName(QStringLiteral("moveSession.confirmBox"));
        // The dot in the object name is escaped, or the selector would read what follows as a
        // class. The name is needed because QLabel derives from QFrame: a bare QFrame rule would
        // give the labels inside the same ground and corners.
        setStyleSheet(QStringLiteral("QFrame#moveSession\\.confirmBox { background: rgba(255, 59, 48, 20); "
                                     "border-radius: 8px; }"));
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(10, 10, 10, 10);
        row->setSpacing(6);
        box = new QCheckBox(this);
        box->setObjectName(QStringLiteral("moveSession.confirm"));
        row->addWidget(box, 0, Qt::AlignTop);
        box_ = box;
        auto* column = new QVBoxLayout();
        column->setSpacing(2);
        auto* line = new QHBoxLayout();
        line->setSpacing(5);
        const QFont body = textFont(TextStyle::body);
        line->addWidget(
            new SymbolLabel("exclamationmark.triangle.fill", ColorRole::orange, QFontMetrics(body).ascent() + 1, this),
            0, Qt::AlignTop);
        title = plainLabel(QString(), this);
        title->setObjectName(QStringLiteral("moveSession.confirmTitle"));
        title->setWordWrap(true);
        title->setFont(withWeight(body, QFont::Medium));
        line->addWidget(title, 1);
        column->addLayout(line);
        auto* caption = wrapping(TextStyle::caption, ColorRole::secondary, this);
        caption->setText(QString::fromUtf8(movesession::confirmCaption));
        column->addWidget(caption);
        row->addLayout(column, 1);
    }

protected:
    void mouseReleaseEvent(QMouseEvent* event) override {
        // The labels ignore mouse events, so a release on the words arrives here. click() is used
        // rather than setChecked because it emits clicked, the signal the view listens to. A
        // release outside the frame does nothing.
        if (event->button() == Qt::LeftButton && rect().contains(event->pos()))
            box_->click();
        QFrame::mouseReleaseEvent(event);
    }

private:
    QCheckBox* box_ = nullptr;
};

} // namespace

// Builds both pages in one outer layout and connects them. The widgets start out empty, and
// update() at the end gives them their first content and hides the page that does not apply.
MoveSessionView::MoveSessionView(AppModel& model, QWidget* parent) : QWidget(parent), model_(model) {
    setObjectName("moveSession");
    setFixedWidth(movesession::windowWidth);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);

    // The form.
    form_ = new QWidget(this);
    form_->setObjectName("moveSession.form");
    auto* column = new QVBoxLayout(form_);
    column->setContentsMargins(margin, margin, margin, margin);
    column->setSpacing(14);
    auto* header = new QVBoxLayout();
    header->setSpacing(2);
    header_ = new ValueText(QString(), ValueText::Style::primary, Qt::ElideMiddle, form_);
    header_->setObjectName("moveSession.header");
    header_->setFont(withWeight(textFont(TextStyle::title3), QFont::DemiBold));
    header->addWidget(header_);
    facts_ = new ValueText(QString(), ValueText::Style::secondary, Qt::ElideMiddle, form_);
    facts_->setObjectName("moveSession.facts");
    facts_->setFont(textFont(TextStyle::callout));
    header->addWidget(facts_);
    column->addLayout(header);

    auto* accounts = new QHBoxLayout();
    accounts->setSpacing(10);
    from_ = picker("moveSession.from", form_);
    // Replaces the policy set by picker(): the account pickers fit their contents up to the cap,
    // whereas the session picker takes the rest of its row.
    from_->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    from_->setMaximumWidth(accountPickerWidth);
    accounts->addWidget(from_);
    accounts->addWidget(
        new SymbolLabel("arrow.right", ColorRole::secondary, QFontMetrics(textFont(TextStyle::body)).ascent(), form_));
    to_ = picker("moveSession.to", form_);
    to_->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    to_->setMaximumWidth(accountPickerWidth);
    accounts->addWidget(to_);
    accounts->addStretch(1);
    column->addLayout(accounts);

    auto* sessionRow = new QHBoxLayout();
    sessionRow->setSpacing(8);
    sessionRow->addWidget(plainLabel("Session", form_));
    session_ = picker("moveSession.session", form_);
    // With the policy from picker(), the box asks for the width of 20 characters however long the
    // titles are, and the stretch gives it what is left of the row.
    session_->setMinimumContentsLength(20);
    sessionRow->addWidget(session_, 1);
    column->addLayout(sessionRow);

    // Holds all that needs a chosen session and both accounts, so updateForm can hide it in one
    // step.
    details_ = new QWidget(form_);
    details_->setObjectName("moveSession.details");
    auto* details = new QVBoxLayout(details_);
    details->setContentsMargins(0, 0, 0, 0);
    details->setSpacing(14);
    cost_ = wrapping(TextStyle::caption, ColorRole::secondary, details_);
    cost_->setObjectName("moveSession.cost");
    details->addWidget(cost_);
    auto* divider = new QFrame(details_);
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Sunken);
    details->addWidget(divider);

    auto* originalBox = new QWidget(details_);
    originalBox->setObjectName("moveSession.original");
    auto* originalColumn = new QVBoxLayout(originalBox);
    originalColumn->setContentsMargins(0, 0, 0, 0);
    originalColumn->setSpacing(8);
    originalHeading_ = heading(originalBox);
    originalColumn->addWidget(originalHeading_);
    auto* originalRows = new QVBoxLayout();
    originalRows->setSpacing(8);
    originalColumn->addLayout(originalRows);
    // No rows are made here: updateForm syncs them with the choices that apply at the time and
    // puts new ones in originalGroup_, which allows one checked row at a time.
    originalRows_ = KeyedRows<ChoiceRow>(originalRows);
    originalGroup_ = new QButtonGroup(this);
    deleteBox_ = new QWidget(originalBox);
    deleteBox_->setObjectName("moveSession.deleteBox");
    auto* deleteColumn = new QVBoxLayout(deleteBox_);
    // The left margin of 24 sets the delete option in under the choice rows it belongs to.
    deleteColumn->setContentsMargins(24, 0, 0, 0);
    deleteColumn->setSpacing(2);
    delete_ = new QCheckBox(QString::fromUtf8(movesession::deleteTitle), deleteBox_);
    delete_->setObjectName("moveSession.delete");
    deleteColumn->addWidget(delete_);
    deleteCaption_ = wrapping(TextStyle::caption, ColorRole::secondary, deleteBox_);
    deleteCaption_->setObjectName("moveSession.deleteCaption");
    deleteColumn->addWidget(deleteCaption_);
    originalColumn->addWidget(deleteBox_);
    details->addWidget(originalBox);

    auto* afterBox = new QWidget(details_);
    afterBox->setObjectName("moveSession.after");
    auto* afterColumn = new QVBoxLayout(afterBox);
    afterColumn->setContentsMargins(0, 0, 0, 0);
    afterColumn->setSpacing(8);
    afterHeading_ = heading(afterBox);
    afterColumn->addWidget(afterHeading_);
    auto* afterRows = new QVBoxLayout();
    afterRows->setSpacing(8);
    afterColumn->addLayout(afterRows);
    afterRows_ = KeyedRows<ChoiceRow>(afterRows);
    afterGroup_ = new QButtonGroup(this);
    details->addWidget(afterBox);

    // This sets confirm_ and confirmTitle_ through the references, so it must run before confirm_
    // is connected below.
    details->addWidget(new ConfirmBox(confirm_, confirmTitle_, details_));
    column->addWidget(details_);

    // Room a taller frame gives goes below the content, above the buttons.
    column->addStretch(1);
    auto* buttons = new QHBoxLayout();
    buttons->addStretch(1);
    auto* cancel = new QPushButton(QStringLiteral("Cancel"), form_);
    cancel->setObjectName("moveSession.cancel");
    cancel->setAutoDefault(false);
    buttons->addWidget(cancel);
    move_ = new QPushButton(QStringLiteral("Move Session"), form_);
    move_->setObjectName("moveSession.move");
    move_->setDefault(true);
    buttons->addWidget(move_);
    column->addLayout(buttons);
    outer->addWidget(form_);

    // The progress view.
    progress_ = new QWidget(this);
    progress_->setObjectName("moveSession.progress");
    auto* progress = new QVBoxLayout(progress_);
    progress->setContentsMargins(margin, margin, margin, margin);
    progress->setSpacing(14);
    progressTitle_ = new ValueText(QString(), ValueText::Style::primary, Qt::ElideMiddle, progress_);
    progressTitle_->setObjectName("moveSession.progressTitle");
    progressTitle_->setFont(withWeight(textFont(TextStyle::title3), QFont::DemiBold));
    progress->addWidget(progressTitle_);
    auto* stepsBox = new QWidget(progress_);
    stepsBox->setObjectName("moveSession.steps");
    stepsLayout_ = new QVBoxLayout(stepsBox);
    stepsLayout_->setContentsMargins(0, 0, 0, 0);
    stepsLayout_->setSpacing(8);
    workingRow_ = new QWidget(stepsBox);
    workingRow_->setObjectName("moveSession.working");
    auto* working = new QHBoxLayout(workingRow_);
    working->setContentsMargins(0, 0, 0, 0);
    working->setSpacing(6);
    auto* spinner = new QProgressBar(workingRow_);
    // A range from 0 to 0 turns the bar into a busy indicator, as nothing tells how much of the
    // move is done.
    spinner->setRange(0, 0);
    spinner->setTextVisible(false);
    spinner->setFixedSize(40, 10);
    working->addWidget(spinner);
    auto* workingText = plainLabel("Working\u2026", workingRow_);
    setForeground(workingText, ColorRole::secondary);
    working->addWidget(workingText);
    working->addStretch(1);
    // This row and the failure row are added once and stay at the end of the layout;
    // updateProgress inserts the steps in front of them.
    stepsLayout_->addWidget(workingRow_);
    failureRow_ = markedLine("xmark.octagon.fill", ColorRole::red, failureText_, stepsBox);
    failureRow_->setObjectName("moveSession.failure");
    failureText_->setObjectName("moveSession.failureText");
    stepsLayout_->addWidget(failureRow_);
    progress->addWidget(stepsBox);
    progress->addStretch(1);
    auto* progressButtons = new QHBoxLayout();
    progressButtons->addStretch(1);
    back_ = new QPushButton(QStringLiteral("Back"), progress_);
    back_->setObjectName("moveSession.back");
    back_->setAutoDefault(false);
    progressButtons->addWidget(back_);
    done_ = new QPushButton(QStringLiteral("Done"), progress_);
    done_->setObjectName("moveSession.done");
    done_->setDefault(true);
    progressButtons->addWidget(done_);
    progress->addLayout(progressButtons);
    outer->addWidget(progress_);

    // activated, buttonClicked and clicked report the user's actions and not changes made in code.
    // That lets update() set the pickers and boxes without running the setters again, which would
    // call update() in turn.
    connect(from_, &QComboBox::activated, this, [this](int index) { setFromID(pickerKey(from_, index)); });
    connect(to_, &QComboBox::activated, this, [this](int index) { setToID(pickerKey(to_, index)); });
    connect(session_, &QComboBox::activated, this, [this](int index) { setSessionID(pickerKey(session_, index)); });
    // The cast holds because updateForm puts nothing but ChoiceRows in this group. The row's value
    // is turned back into a mode, and one that names no mode is ignored.
    connect(originalGroup_, &QButtonGroup::buttonClicked, this, [this](QAbstractButton* button) {
        if (auto mode = originalMode(static_cast<ChoiceRow*>(button)->value()))
            setOriginal(*mode);
    });
    connect(afterGroup_, &QButtonGroup::buttonClicked, this, [this](QAbstractButton* button) {
        if (auto then = afterMove(static_cast<ChoiceRow*>(button)->value()))
            setAfter(*then);
    });
    connect(delete_, &QCheckBox::clicked, this, [this](bool on) { setDeleteOriginal(on); });
    connect(confirm_, &QCheckBox::clicked, this, [this](bool on) { setConfirmed(on); });
    connect(cancel, &QPushButton::clicked, this, [] { Windows::close("move-session"); });
    connect(move_, &QPushButton::clicked, this, [this] { move(); });
    connect(back_, &QPushButton::clicked, this, [this] { back(); });
    connect(done_, &QPushButton::clicked, this, [] { Windows::close("move-session"); });
    defaultButtons(this, {move_, done_});

    // A change in these fields redraws the view but does not call reload(), so the session list
    // stays as last fetched and the user's choices stand.
    onFields(model_, this,
             {AppModel::Field::profiles, AppModel::Field::statuses, AppModel::Field::snapshot, AppModel::Field::usage,
              AppModel::Field::instances},
             [this] { update(); });
    // start() clears the request it has taken; the test keeps that change from starting the view a
    // second time.
    onFields(model_, this, {AppModel::Field::moveRequest}, [this] {
        if (model_.moveRequest())
            start();
    });
    update();
}

MoveSessionView::~MoveSessionView() = default;

// The width is fixed, while the height comes from the layout, which leaves hidden widgets out. The
// hint therefore changes when update() swaps the pages or hides the details.
QSize MoveSessionView::sizeHint() const {
    return {movesession::windowWidth, QWidget::sizeHint().height()};
}

QSize MoveSessionView::minimumSizeHint() const {
    return {movesession::windowWidth, QWidget::minimumSizeHint().height()};
}

void MoveSessionView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Spontaneous show events come from the window system, for instance when the window returns
    // from being minimised. They must not wipe the progress or the confirmation, so only a show
    // made by the program starts afresh.
    if (!event->spontaneous())
        start();
}

// Finds the chosen session in the current list, or gives null when no candidate has its id. The
// pointer leads into candidates_ and dies when the list is replaced, so callers look it up each
// time and do not store it.
const MoveCandidate* MoveSessionView::session() const {
    for (const auto& candidate : candidates_) {
        if (candidate.cliSessionId == sessionID_)
            return &candidate;
    }
    return nullptr;
}

void MoveSessionView::start() {
    // A request that comes while a move runs waits for Back or the next opening.
    if (working_)
        return;
    // The traces of the last move go and the confirmation must be given anew, while after_ and
    // deleteOriginal_ keep their last values.
    steps_.clear();
    failure_.reset();
    finished_ = false;
    confirmed_ = false;
    const std::optional<MoveRequest> request = model_.moveRequest();
    fromID_ = movesession::sourceAccount(request ? std::optional(request->from) : std::nullopt, fromID_,
                                         movesession::movable(model_.profiles()));
    reload(request ? request->session : std::nullopt);
    // The request has been used by now; left in the model, it would be applied again at the next
    // opening.
    if (request)
        model_.setMoveRequest(std::nullopt);
    update();
}

// Settles all that hangs on the source account: the suggested target, the mode for the original
// and the session list. preselect names a session to choose once the list is there; until then the
// form shows either the earlier list or none.
void MoveSessionView::reload(const std::optional<std::string>& preselect) {
    const auto offered = movesession::movable(model_.profiles());
    const profiles::ClaudeProfile* from = movesession::profile(offered, fromID_);
    if (!from) {
        // With no source account there is nothing to ask for, and an answer still on its way must
        // not fill the cleared list.
        reloads_.forgetAll();
        candidates_.clear();
        return;
    }
    // Another account's sessions must not stay on offer while the new list loads, so they go at
    // once. On a reload of the same account the list and the choice stay until the answer replaces
    // them.
    if (candidatesOf_ != fromID_) {
        candidates_.clear();
        sessionID_.clear();
    }
    std::map<std::string, double> costs;
    for (const auto& p : offered)
        costs[p.id()] = model_.weekCost(p);
    // The target is settled again because the new source may be the account that was the target
    // until now.
    toID_ = movesession::suggestedTarget(fromID_, toID_, offered, model_.budgets(), costs);
    // The dereference needs originalAfterReload to return the id of a known mode, as originalMode
    // can come back empty.
    original_ = *originalMode(movesession::originalAfterReload(raw(original_), model_.desktopRunning(*from)));
    // Only the answer to the newest request counts. If the user goes from account A to B while A's
    // list loads, A's answer carries the older ticket and is dropped instead of showing up under
    // B.
    const auto ticket = reloads_.next();
    model_.moveCandidates(*from,
                          [self = QPointer(this), ticket, preselect, of = fromID_](std::vector<MoveCandidate> list) {
                              // The view is tested first, because reloads_ is part of it and
                              // cannot be read once the view is gone.
                              if (!self || !self->reloads_.isNewest(ticket))
                                  return;
                              // The ids are collected before the list is moved into candidates_,
                              // which leaves the local one unusable.
                              std::vector<std::string> ids;
                              for (const auto& c : list)
                                  ids.push_back(c.cliSessionId);
                              self->candidates_ = std::move(list);
                              // Set together with the list, so that the next reload() can tell
                              // whose sessions are on hand.
                              self->candidatesOf_ = of;
                              self->sessionID_ = movesession::chosenSession(preselect, ids);
                              self->update();
                              // Comes after update(), so whoever listens finds the form already
                              // showing the new list.
                              emit self->loaded();
                          });
}

void MoveSessionView::setFromID(const std::string& id) {
    // Picking the same account again must not reload, since that could replace the session the
    // user has chosen.
    if (id == fromID_)
        return;
    fromID_ = id;
    reload(std::nullopt);
    update();
}

void MoveSessionView::setToID(const std::string& id) {
    toID_ = id;
    update();
}

void MoveSessionView::setSessionID(const std::string& id) {
    sessionID_ = id;
    update();
}

void MoveSessionView::setOriginal(OriginalMode mode) {
    original_ = mode;
    update();
}

void MoveSessionView::setAfter(AfterMove after) {
    after_ = after;
    update();
}

void MoveSessionView::setDeleteOriginal(bool on) {
    deleteOriginal_ = on;
    update();
}

void MoveSessionView::setConfirmed(bool on) {
    confirmed_ = on;
    update();
}

// Starts the move with the present choices. Accounts and session are looked up again, as the model
// may have changed since the form was drawn; if one is missing or a move is running, nothing
// happens. The confirmation is judged in updateForm, which enables the button.
void MoveSessionView::move() {
    const auto offered = movesession::movable(model_.profiles());
    const profiles::ClaudeProfile* from = movesession::profile(offered, fromID_);
    const profiles::ClaudeProfile* to = movesession::profile(offered, toID_);
    const MoveCandidate* candidate = session();
    if (!candidate || !from || !to || working_)
        return;
    // The view switches to progress before the model is called, so a step or result reported at
    // once is not wiped by this reset.
    working_ = true;
    steps_.clear();
    failure_.reset();
    update();
    // Both callbacks may outlive the view. The guarded pointer is null by then, and a late step or
    // result is dropped.
    QPointer<MoveSessionView> self(this);
    model_.performMove(
        *candidate, *from, *to, original_, deleteOriginal_, after_,
        [self](const std::string& step) {
            if (!self)
                return;
            self->steps_.push_back(step);
            self->update();
        },
        [self](Result<void> moved) {
            if (!self)
                return;
            if (moved)
                self->failure_.reset();
            else
                self->failure_ = moved.error().message;
            // finished_ is set after success and failure alike and keeps the progress page up;
            // failure_ alone tells the two apart.
            self->working_ = false;
            self->finished_ = true;
            self->update();
        });
}

// Goes back to the form after a failed move. After a success it does nothing, so the same form
// cannot be used to repeat a move that went through.
void MoveSessionView::back() {
    if (working_ || !failure_)
        return;
    steps_.clear();
    failure_.reset();
    finished_ = false;
    // A request that came during the move is taken now; the form otherwise stays as it was, its
    // confirmation still ticked.
    if (model_.moveRequest())
        return start();
    update();
}

// Puts the state on screen; the form shows only while working_ and finished_ are both false. Just
// the page that shows is filled, so the other may be out of date until its turn. The name hides
// QWidget::update, so a plain repaint needs the qualified call.
void MoveSessionView::update() {
    const bool showsProgress = working_ || finished_;
    form_->setVisible(!showsProgress);
    progress_->setVisible(showsProgress);
    if (showsProgress)
        updateProgress();
    else
        updateForm();
}

// Fills the form from the members and the model. The accounts and the session can be null here,
// when nothing is chosen or an account is no longer on offer, so each part tests what it uses.
void MoveSessionView::updateForm() {
    const auto offered = movesession::movable(model_.profiles());
    const profiles::ClaudeProfile* from = movesession::profile(offered, fromID_);
    const profiles::ClaudeProfile* to = movesession::profile(offered, toID_);
    const MoveCandidate* candidate = session();

    header_->setFullText(qs(movesession::header(candidate && from ? std::optional(candidate->title) : std::nullopt)));
    facts_->setVisible(candidate && from);
    if (candidate && from) {
        const double cost =
            movesession::weekCost(model_.usageRecords(candidate->cliSessionId, *from), model_.scheduler().now());
        facts_->setFullText(
            qs(movesession::facts(candidate->cwd, cost, model_.liveSession(candidate->cliSessionId, *from))));
    }

    // The source list has all offered accounts, the target list all but the source itself: with
    // accounts a, b and c and b as source, the targets are a and c.
    PickerEntries sources;
    PickerEntries targets;
    const auto budgets = model_.budgets();
    for (const auto& p : offered) {
        sources.emplace_back(p.id(), p.displayName());
        if (p.id() == fromID_)
            continue;
        // An account without an entry in budgets stays on offer; its label is made from an empty
        // budget.
        auto budget = budgets.find(p.id());
        targets.emplace_back(
            p.id(), movesession::budgetLabel(p, budget == budgets.end() ? std::nullopt : std::optional(budget->second),
                                             model_.weekCost(p)));
    }
    fillPicker(from_, sources, fromID_);
    fillPicker(to_, targets, toID_);

    PickerEntries sessions;
    for (const auto& c : candidates_)
        sessions.emplace_back(c.cliSessionId, movesession::sessionEntry(c.title, c.cwd));
    if (sessions.empty())
        sessions.emplace_back("", movesession::noSessions);
    fillPicker(session_, sessions, candidates_.empty() ? std::string() : sessionID_);
    session_->setEnabled(!candidates_.empty());

    const bool details = candidate && from && to;
    details_->setVisible(details);
    if (details) {
        const std::string fromName = from->displayName();
        const std::string toName = to->displayName();
        const auto records = model_.usageRecords(candidate->cliSessionId, *from);
        const auto line = movesession::firstReplyLine(toName, sessions::SessionMover::firstReplyCost(records));
        cost_->setVisible(line.has_value());
        if (line)
            cost_->setText(qs(*line));

        originalHeading_->setText(qs(movesession::originalHeading(fromName)));
        const auto originals =
            movesession::originalChoices(candidate->appRecord.has_value(), model_.desktopRunning(*from),
                                         model_.liveSessions(*from).size(), fromName);
        originalRows_.sync(
            originals, [](const movesession::Choice& c) { return c.value; },
            [this](const movesession::Choice&) {
                auto* row = new ChoiceRow(details_);
                originalGroup_->addButton(row);
                return row;
            },
            [this](ChoiceRow& row, const movesession::Choice& c) {
                row.set(c);
                // set() has just named the row after the bare value. The prefix is put on again
                // each time, so the rows of the two groups can be told apart.
                row.setObjectName(qs("moveSession.original." + c.value));
                row.setChecked(c.value == raw(original_));
            });
        // A mode no row offers (a terminal-only session has no "now") leaves every row clear.
        const bool offeredMode = std::any_of(originals.begin(), originals.end(),
                                             [&](const movesession::Choice& c) { return c.value == raw(original_); });
        if (!offeredMode) {
            // The checked button of an exclusive group refuses setChecked(false), so the sync
            // above cannot clear it. The group is made non-exclusive for the loop and then
            // exclusive again, so that later clicks work as before.
            originalGroup_->setExclusive(false);
            for (QAbstractButton* b : originalGroup_->buttons())
                b->setChecked(false);
            originalGroup_->setExclusive(true);
        }
        // Hiding the option does not change deleteOriginal_, so the tick is back when a mode that
        // shows it is chosen again.
        deleteBox_->setVisible(movesession::showsDelete(raw(original_)));
        delete_->setChecked(deleteOriginal_);
        deleteCaption_->setText(qs(movesession::deleteCaption(fromName)));

        afterHeading_->setText(qs(movesession::afterHeading(toName)));
        // What is offered depends on the target account, so these rows can change when the user
        // picks another target.
        afterRows_.sync(
            movesession::afterChoices(model_.desktopRunning(*to), toName),
            [](const movesession::Choice& c) { return c.value; },
            [this](const movesession::Choice&) {
                auto* row = new ChoiceRow(details_);
                afterGroup_->addButton(row);
                return row;
            },
            [this](ChoiceRow& row, const movesession::Choice& c) {
                row.set(c);
                row.setObjectName(qs("moveSession.after." + c.value));
                row.setChecked(c.value == id(after_));
            });
        confirmTitle_->setText(qs(movesession::confirmTitle(toName)));
        confirm_->setChecked(confirmed_);
    }
    // Stands outside the block above, so the button is also brought up to date when the details
    // are hidden.
    move_->setEnabled(movesession::canMove(candidate != nullptr, to != nullptr, confirmed_));
}

void MoveSessionView::updateProgress() {
    const MoveCandidate* candidate = session();
    progressTitle_->setFullText(
        qs(movesession::progressTitle(candidate ? std::optional(candidate->title) : std::nullopt)));
    // Steps only ever come in order, so the rows are added as they come and dropped on a new move.
    while (stepRows_.size() > steps_.size()) {
        // Deleting a row also takes it out of the layout. After a new move has emptied steps_,
        // three old rows all go here, the last one first.
        delete stepRows_.back();
        stepRows_.pop_back();
    }
    // Begins at the number of rows already there: with two rows and three steps, just index 2 is
    // made. The texts of existing rows are not compared, so steps_ may only be added to at the end
    // or emptied.
    for (std::size_t i = stepRows_.size(); i < steps_.size(); ++i) {
        QLabel* text = nullptr;
        QWidget* row = markedLine("checkmark.circle.fill", ColorRole::green, text, stepsLayout_->parentWidget());
        row->setObjectName(qs("moveSession.step." + std::to_string(i)));
        text->setText(qs(steps_[i]));
        // Index i lies after the earlier steps and before the working and failure rows.
        stepsLayout_->insertWidget(int(i), row);
        stepRows_.push_back(row);
    }
    workingRow_->setVisible(working_);
    failureRow_->setVisible(failure_.has_value());
    if (failure_)
        failureText_->setText(oneLine(*failure_));
    // Back needs a failure, Done just the end of the move; while a move runs, Back is hidden and
    // Done disabled.
    back_->setVisible(failure_.has_value() && !working_);
    done_->setEnabled(!working_);
}

} // namespace ambervale::app
