/*
 * Builds the bring window's two halves, a form and a progress view, once in the constructor and
 * afterwards only shows, hides and refills them. redraw() picks the half by looking up transferID_
 * among the relay service's transfers. Edits in the form land in choices_ and dest_; redrawForm()
 * passes the choices, with the other computer's project answer and token count, to
 * pairing::bring::form() and copies the result into the widgets. The first show proposes a folder
 * and an account and requests the project details. bringHere() hands everything to the relay
 * service, whose changed signal then drives the progress.
 */
#include "app/widgets/pairing/BringView.h"

#include "app/widgets/pairing/PairingParts.h"
#include "app/widgets/shared/ColorRoles.h"
#include "app/widgets/shared/DefaultButton.h"
#include "app/widgets/shared/Icons.h"
#include "app/widgets/shared/Marks.h"
#include "app/widgets/shared/ModelWatch.h"
#include "app/widgets/shared/PlainText.h"
#include "app/widgets/shared/TextStyles.h"
#include "app/widgets/shared/TintedIcon.h"
#include "app/widgets/shared/Windows.h"
#include "core/common/Paths.h"
#include "core/common/Text.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

namespace ambervale::app {

using namespace pairingparts;

namespace {

// A checkbox with its label beside it: a line and, under it, a caption.
struct CheckLine {
    QCheckBox* box;
    QLabel* line;
    QLabel* caption;
    QHBoxLayout* lineRow; // the line's row, for a spinner beside it
    // Parent of the box and both labels and owned by its own parent, so a CheckLine may go out of
    // scope once the needed pointers are copied out.
    QWidget* row;
};

// The text sits in separate labels because a QCheckBox cannot wrap its own text; clickThrough()
// ties both labels to the box. The children get the same object names in each row, so a lookup has
// to start from the row, which carries the unique name.
CheckLine checkLine(QWidget* parent, const char* name) {
    CheckLine c{};
    c.row = new QWidget(parent);
    c.row->setObjectName(QString::fromUtf8(name));
    auto* layout = new QHBoxLayout(c.row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    c.box = new QCheckBox(c.row);
    c.box->setObjectName(QStringLiteral("box"));
    // Top alignment keeps the box level with the first line when the text beside it wraps or has a
    // caption under it.
    layout->addWidget(c.box, 0, Qt::AlignTop);
    auto* lines = new QVBoxLayout;
    lines->setSpacing(2);
    c.lineRow = new QHBoxLayout;
    c.lineRow->setSpacing(6);
    c.line = plainLabel(QString(), c.row);
    c.line->setObjectName(QStringLiteral("line"));
    c.line->setWordWrap(true);
    c.lineRow->addWidget(c.line, 1);
    lines->addLayout(c.lineRow);
    c.caption = secondary(QString(), c.row, true);
    c.caption->setObjectName(QStringLiteral("caption"));
    clickThrough(c.line, c.box);
    clickThrough(c.caption, c.box);
    lines->addWidget(c.caption);
    layout->addLayout(lines, 1);
    return c;
}

// Every name on a line of its own, each name itself on one line.
QString tipLines(const std::vector<std::string>& names) {
    // Flattening each name before the join leaves the joining '\n' as the only line break, so a
    // name that contains one cannot pass for two entries.
    QStringList lines;
    for (const auto& name : names)
        lines << oneLine(name);
    return plainToolTip(lines.join('\n'));
}

} // namespace

BringView::BringView(AppModel& model, relay::RemoteSession session, relay::PairedMac mac, QWidget* parent)
    : QWidget(parent), model_(model), session_(std::move(session)), mac_(std::move(mac)) {
    setObjectName(QStringLiteral("bring"));
    setFixedWidth(contentWidth);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(10);

    // The form.
    form_ = new QWidget(this);
    form_->setObjectName(QStringLiteral("bring.form"));
    auto* formColumn = new QVBoxLayout(form_);
    formColumn->setContentsMargins(0, 0, 0, 0);
    formColumn->setSpacing(10);
    title_ = headline(QString(), form_);
    title_->setObjectName(QStringLiteral("bring.title"));
    title_->setWordWrap(true);
    formColumn->addWidget(title_);
    source_ = secondary(QString(), form_);
    source_->setObjectName(QStringLiteral("bring.source"));
    formColumn->addWidget(source_);

    CheckLine conversation = checkLine(form_, "bring.conversation");
    conversation.box->setChecked(true);
    // Ticked and disabled: the conversation is not optional, and no field of choices_ stands for
    // it, so no handler is connected.
    conversation.box->setEnabled(false);
    conversation.line->setText(QStringLiteral("Conversation, subagents"));
    conversation.caption->setText(QStringLiteral("Folder paths inside are updated for this Mac."));
    formColumn->addWidget(conversation.row);

    CheckLine project = checkLine(form_, "bring.project");
    project_ = project.box;
    projectLine_ = project.line;
    projectCaption_ = project.caption;
    projectSpinner_ = new Spinner(12, project.row);
    // checkLine() put the line at index 0, so the row becomes line, spinner, stretch. redrawForm()
    // finds the stretch as the last item; anything added after it would break that.
    project.lineRow->insertWidget(1, projectSpinner_);
    project.lineRow->addStretch(0);
    projectLineRow_ = project.lineRow;
    warning_ = warningMark(QString(), project.row);
    warning_->setObjectName(QStringLiteral("bring.warning"));
    warning_->label()->setFont(textFont(TextStyle::caption));
    // Reaches the column of texts that checkLine() made: item 0 of the row is the box, item 1 the
    // column. The casts are unchecked, so a change to the order or layout types in checkLine()
    // must be matched here. The warning then stands under the caption.
    static_cast<QVBoxLayout*>(static_cast<QHBoxLayout*>(project.row->layout())->itemAt(1)->layout())
        ->addWidget(warning_);
    // Stores the choice before redrawing, because redrawForm() sets the box from choices_ and
    // works out the other rows from it. Its own setChecked() is blocked and does not come back
    // here.
    connect(project_, &QCheckBox::toggled, this, [this](bool on) {
        choices_.includeProject = on;
        redraw();
    });
    formColumn->addWidget(project.row);

    folderRow_ = new QWidget(form_);
    folderRow_->setObjectName(QStringLiteral("bring.folderRow"));
    auto* folderLayout = new QHBoxLayout(folderRow_);
    folderLayout->setContentsMargins(0, 0, 0, 0);
    QLabel* folderLabel = plainLabel("Folder", folderRow_);
    folderLabel->setFixedWidth(60);
    setForeground(folderLabel, ColorRole::secondary);
    folderLayout->addWidget(folderLabel);
    folder_ = new QLineEdit(folderRow_);
    folder_->setObjectName(QStringLiteral("bring.folder"));
    // textEdited fires for the user's typing but not for setText(), so filling in the proposal
    // does not pass through here. No redraw is needed, since the form's content is worked out
    // without dest_.
    connect(folder_, &QLineEdit::textEdited, this, [this](const QString& text) { dest_ = text.toStdString(); });
    folderLayout->addWidget(folder_, 1);
    formColumn->addWidget(folderRow_);

    CheckLine secrets = checkLine(form_, "bring.secrets");
    secretsRow_ = secrets.row;
    secrets_ = secrets.box;
    secretsLine_ = secrets.line;
    secrets.caption->setText(QStringLiteral("Not sent unless ticked."));
    // The tick goes straight into choices_, which bringHere() reads when the transfer starts.
    connect(secrets_, &QCheckBox::toggled, this, [this](bool on) { choices_.includeSecrets = on; });
    formColumn->addWidget(secretsRow_);

    auto* accountRow = new QHBoxLayout;
    accountRow->addWidget(plainLabel("Open in", form_));
    account_ = new QComboBox(form_);
    account_->setObjectName(QStringLiteral("bring.account"));
    // The index is looked up in a fresh profiles() list, so the combo box must hold the same
    // accounts in the same order. An index of -1, meaning no selection, or one past the end leaves
    // the earlier choice as it was.
    connect(account_, &QComboBox::currentIndexChanged, this, [this](int index) {
        const auto offered = profiles();
        if (index >= 0 && std::size_t(index) < offered.size())
            choices_.profileID = offered[std::size_t(index)].id;
        redraw();
    });
    accountRow->addWidget(account_, 1);
    formColumn->addLayout(accountRow);

    CheckLine stop = checkLine(form_, "bring.stop");
    stop_ = stop.box;
    stopLine_ = stop.line;
    stop.caption->setText(QStringLiteral("Waits until it's idle. Archived there when its Claude next closes."));
    connect(stop_, &QCheckBox::toggled, this, [this](bool on) {
        choices_.stopOriginal = on;
        redraw();
    });
    formColumn->addWidget(stop.row);

    costRow_ = new QWidget(form_);
    auto* costLayout = new QVBoxLayout(costRow_);
    costLayout->setContentsMargins(0, 0, 0, 0);
    auto* divider = new QFrame(costRow_);
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Plain);
    setForeground(divider, ColorRole::separator);
    costLayout->addWidget(divider);
    costNote_ = secondary(QString(), costRow_, true);
    costNote_->setObjectName(QStringLiteral("bring.cost"));
    costLayout->addWidget(costNote_);
    formColumn->addWidget(costRow_);

    auto* buttons = trailingRow();
    auto* cancel = new QPushButton(QStringLiteral("Cancel"), form_);
    cancel->setObjectName(QStringLiteral("bring.cancel"));
    // Closes the window by its key; no transfer has been started from this page, so there is
    // nothing to call off.
    connect(cancel, &QPushButton::clicked, this, [] { Windows::close("bring"); });
    buttons->addWidget(cancel);
    bring_ = new QPushButton(QStringLiteral("Bring Here"), form_);
    bring_->setObjectName(QStringLiteral("bring.bring"));
    bring_->setDefault(true);
    connect(bring_, &QPushButton::clicked, this, &BringView::bringHere);
    buttons->addWidget(bring_);
    formColumn->addLayout(buttons);
    column->addWidget(form_);

    // The progress.
    progress_ = new QWidget(this);
    progress_->setObjectName(QStringLiteral("bring.progress"));
    auto* progressColumn = new QVBoxLayout(progress_);
    progressColumn->setContentsMargins(0, 0, 0, 0);
    progressColumn->setSpacing(10);
    progressTitle_ = headline(QString(), progress_);
    progressTitle_->setObjectName(QStringLiteral("bring.progressTitle"));
    progressTitle_->setWordWrap(true);
    progressColumn->addWidget(progressTitle_);
    auto* steps = new QWidget(progress_);
    steps->setObjectName(QStringLiteral("bring.steps"));
    stepsLayout_ = new QVBoxLayout(steps);
    stepsLayout_->setContentsMargins(0, 0, 0, 0);
    stepsLayout_->setSpacing(6);
    progressColumn->addWidget(steps);
    currentRow_ = new QWidget(progress_);
    auto* currentColumn = new QVBoxLayout(currentRow_);
    currentColumn->setContentsMargins(0, 0, 0, 0);
    currentColumn->setSpacing(4);
    auto* currentLine = new QHBoxLayout;
    currentLine->setSpacing(8);
    currentLine->addWidget(new Spinner(14, currentRow_));
    current_ = plainLabel(QString(), currentRow_);
    current_->setObjectName(QStringLiteral("bring.current"));
    current_->setWordWrap(true);
    currentLine->addWidget(current_, 1);
    currentColumn->addLayout(currentLine);
    fraction_ = new QProgressBar(currentRow_);
    fraction_->setObjectName(QStringLiteral("bring.fraction"));
    // A thousand steps for a fraction of 0 to 1, so the bar can move by a tenth of a percent.
    fraction_->setRange(0, 1000);
    fraction_->setTextVisible(false);
    currentColumn->addWidget(fraction_);
    progressColumn->addWidget(currentRow_);
    error_ = failedLabel(progress_);
    error_->setObjectName(QStringLiteral("bring.error"));
    progressColumn->addWidget(error_);
    auto* finishRow = trailingRow();
    finish_ = new QPushButton(QStringLiteral("Hide"), progress_);
    finish_->setObjectName(QStringLiteral("bring.finish"));
    finish_->setDefault(true);
    // Only the window closes. The relay service is not told anything, whichever text the button
    // carries at that moment.
    connect(finish_, &QPushButton::clicked, this, [] { Windows::close("bring"); });
    finishRow->addWidget(finish_);
    progressColumn->addLayout(finishRow);
    column->addWidget(progress_);

    // An account added, renamed or removed while the window is open changes what the form can
    // offer, so the profiles are watched as well as the relay service.
    onFields(model_, this, {AppModel::Field::profiles}, [this] { redraw(); });
    // Three of the service's fields feed this window: the project answer, the token count and the
    // transfer list. Changes to others are ignored to save a redraw.
    connect(&model_.relay(), &RelayService::changed, this, [this](RelayService::Field field) {
        if (field == RelayService::Field::remoteInfo || field == RelayService::Field::remoteTokens ||
            field == RelayService::Field::transfers)
            redraw();
    });
    // "Bring Here" in the form, "Hide" or "Done" while it follows the transfer.
    defaultButtons(this, {bring_, finish_});
    // Sets which half is hidden before the window is first shown, which showsProgress() relies on.
    // The proposals are not in yet; propose() adds them at the first show and draws again.
    redraw();
}

// Built anew at each call from the model. The order matters: positions in this list are matched
// with positions in the account box, both when the user picks and when redrawForm() selects.
std::vector<pairing::bring::Account> BringView::profiles() const {
    std::vector<pairing::bring::Account> offered;
    for (const auto& profile : model_.profiles())
        if (profile.code)
            offered.push_back({profile.id(), profile.displayName()});
    return offered;
}

bool BringView::showsProgress() const {
    // Asks for the explicit hidden flag rather than isVisible(), which would be false for both
    // halves while the window itself is not on screen.
    return !progress_->isHidden();
}

// A widget gets a show event each time it reappears, so proposed_ limits the proposal to the first
// one. Without it, reopening would overwrite a folder or account the user had already chosen.
void BringView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (!proposed_)
        propose();
}

// Seeds the form from the session, the other computer and this computer's home folder. The project
// details are requested here and are picked up later through the changed signal; until then info()
// may have nothing and the form is drawn without them.
void BringView::propose() {
    proposed_ = true;
    model_.relay().requestInfo(session_, mac_);
    dest_ = pairing::bring::proposedFolder(session_, mac_, paths().home.string());
    choices_.profileID = pairing::bring::proposedAccount(profiles(), session_.profile);
    // Set by hand because redrawForm() never writes the folder field, which leaves the user's
    // typing and cursor undisturbed when answers arrive.
    folder_->setText(qs(dest_));
    redraw();
}

// Looks up the answer by the session's id and parses it on each call; nothing is cached here. No
// answer yet and an answer that does not parse both give nullopt, so the form cannot tell them
// apart.
std::optional<relay::SessionPackage::ProjectInfo> BringView::info() const {
    const auto& answers = model_.relay().remoteInfo();
    auto found = answers.find(session_.cliSessionId);
    if (found == answers.end())
        return std::nullopt;
    auto read = relay::SessionPackage::ProjectInfo::fromJson(found->second);
    if (!read.ok())
        return std::nullopt;
    return std::move(*read);
}

// An absent count gives nullopt, which stays distinct from a count of 0.
std::optional<std::int64_t> BringView::tokens() const {
    const auto& counts = model_.relay().remoteTokens();
    auto found = counts.find(session_.cliSessionId);
    return found == counts.end() ? std::nullopt : std::optional(found->second);
}

// The one entry point for refreshing the window, called after edits and after model or relay
// changes. Only the transfer's id is kept between calls; the transfer itself is looked up each
// time, so the progress shows the service's current state. With no id, or no transfer bearing it,
// the form shows.
void BringView::redraw() {
    const RelayService::Transfer* followed = nullptr;
    if (transferID_)
        for (const auto& t : model_.relay().transfers())
            if (t.id == *transferID_)
                followed = &t;
    form_->setVisible(!followed);
    progress_->setVisible(followed != nullptr);
    if (followed)
        redrawProgress(*followed);
    else
        redrawForm();
}

void BringView::redrawForm() {
    const auto offered = profiles();
    const auto face = pairing::bring::form(session_, mac_, info(), tokens(), offered, choices_);
    title_->setText(oneLine(face.title));
    source_->setText(oneLine(face.source));
    {
        // Setting the box would emit toggled, whose handler calls redraw() again; the blocker
        // makes this a plain copy from choices_ to the screen. The boxes below are treated the
        // same way.
        const QSignalBlocker quiet(project_);
        project_->setChecked(choices_.includeProject);
    }
    projectLine_->setText(oneLine(face.projectLine));
    projectSpinner_->setVisible(face.projectWaiting);
    // The spinner stands right after "Project"; a known project's line takes the width.
    projectLineRow_->setStretchFactor(projectLine_, face.projectWaiting ? 0 : 1);
    // The last item is the stretch added in the constructor. While waiting, the line has factor 0
    // and the stretch 1, so the spinner hugs the text; once the project is known they are 1 and 0,
    // and the text can use the full width before wrapping.
    projectLineRow_->setStretch(projectLineRow_->count() - 1, face.projectWaiting ? 1 : 0);
    projectCaption_->setText(qs(face.projectCaption));
    projectCaption_->setVisible(!face.projectCaption.empty());
    warning_->setText(face.warning ? oneLine(*face.warning) : QString());
    warning_->setToolTip(face.warningTip.empty() ? QString() : tipLines(face.warningTip));
    folderRow_->setVisible(face.showFolder);
    // The row is hidden when the form gives no text for it, but choices_.includeSecrets keeps its
    // value.
    secretsRow_->setVisible(face.secrets.has_value());
    if (face.secrets) {
        secretsLine_->setText(oneLine(*face.secrets));
        secretsLine_->setToolTip(tipLines(face.secretsTip));
    }
    {
        const QSignalBlocker quiet(secrets_);
        secrets_->setChecked(choices_.includeSecrets);
    }
    stopLine_->setText(oneLine(face.stopLabel));
    {
        const QSignalBlocker quiet(stop_);
        stop_->setChecked(choices_.stopOriginal);
    }
    {
        // Clearing a combo box and filling it again moves its current index to -1 and then to 0.
        // Unblocked, the handler would take that 0 as a pick and replace the chosen account with
        // the first one.
        const QSignalBlocker quiet(account_);
        QStringList entries;
        for (const auto& entry : face.accountEntries)
            entries << oneLine(entry);
        QStringList shown;
        for (int i = 0; i < account_->count(); ++i)
            shown << account_->itemText(i);
        // Refilled only when the texts differ, so a redraw for another reason, such as a token
        // count arriving, leaves the list alone.
        if (shown != entries) {
            account_->clear();
            account_->addItems(entries);
        }
        // Stays -1 when the chosen account is no longer offered, and the box then shows no
        // selection. With accounts a, b, c and c chosen, the index is 2; this needs accountEntries
        // to follow the order of the offered list.
        int chosen = -1;
        for (std::size_t i = 0; i < offered.size(); ++i)
            if (offered[i].id == choices_.profileID)
                chosen = int(i);
        account_->setCurrentIndex(chosen);
    }
    costRow_->setVisible(face.costNote.has_value());
    if (face.costNote)
        costNote_->setText(oneLine(*face.costNote));
    bring_->setEnabled(face.canBring);
}

void BringView::redrawProgress(const RelayService::Transfer& transfer) {
    const auto face = pairing::bring::progress(transfer.title, transfer.steps, transfer.current, transfer.fraction,
                                               transfer.error, transfer.finished);
    progressTitle_->setText(oneLine(face.title));
    // Steps only ever grow; rows already there keep their text.
    while (stepsLayout_->count() > int(face.steps.size())) {
        QLayoutItem* item = stepsLayout_->takeAt(stepsLayout_->count() - 1);
        if (QWidget* w = item->widget())
            w->deleteLater();
        delete item;
    }
    for (std::size_t i = 0; i < face.steps.size(); ++i) {
        TintedIcon* row = nullptr;
        if (int(i) < stepsLayout_->count()) {
            // The unchecked cast holds because only TintedIcon rows are ever added to
            // stepsLayout_. Reusing rows avoids rebuilding the list each time the progress moves.
            row = static_cast<TintedIcon*>(stepsLayout_->itemAt(int(i))->widget());
        } else {
            row = (new TintedIcon("checkmark.circle.fill", ColorRole::green, QString(), progress_))->wrapping();
            row->setObjectName(QStringLiteral("step"));
            stepsLayout_->addWidget(row);
        }
        row->title()->setText(oneLine(face.steps[i]));
    }
    currentRow_->setVisible(face.current.has_value());
    if (face.current)
        current_->setText(oneLine(*face.current));
    fraction_->setVisible(face.fraction.has_value());
    // Clamped before scaling, so a value outside 0 to 1 stays in the bar's range: 0.375 gives 375,
    // and 1.2 gives 1000. A missing fraction hides the bar and leaves its old value.
    if (face.fraction)
        fraction_->setValue(int(std::clamp(*face.fraction, 0.0, 1.0) * 1000));
    error_->setVisible(face.error.has_value());
    if (face.error)
        error_->title()->setText(oneLine(*face.error));
    finish_->setText(qs(face.button));
}

// The account is looked up again in the model, since it may have gone or lost its Claude Code part
// after it was chosen; then nothing starts. A transferID_ already set also stops it, so one window
// starts at most one transfer.
void BringView::bringHere() {
    const auto& all = model_.profiles();
    auto account = std::find_if(all.begin(), all.end(), [&](const profiles::ClaudeProfile& p) {
        return p.code && p.id() == choices_.profileID;
    });
    if (account == all.end() || transferID_)
        return;
    transferID_ = model_.relay().bring(session_, mac_,
                                       {.includeProject = choices_.includeProject,
                                        .includeSecrets = choices_.includeSecrets,
                                        .stopOriginal = choices_.stopOriginal,
                                        .dest = dest_},
                                       *account);
    // Needed even though the service reports changes: a signal raised inside bring() would arrive
    // before transferID_ is set and would still draw the form.
    redraw();
}

} // namespace ambervale::app
