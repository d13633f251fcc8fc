/*
 * Builds the details pane of one account, with a compound row for folders and another for the
 * photo. The widgets are made once in the constructor; afterwards ProfileDetail::update() works
 * out their contents anew from profile_ and the model, and hides a row that has nothing to show.
 * User actions go to the model or the user defaults, and the pane is redrawn when a watched field
 * changes. The Details toggle and the Create button also call update() themselves, as their state
 * is in none of those fields. A new version of the profile comes in through set().
 */
#include "app/widgets/accounts/ProfileDetail.h"

#include "app/viewmodels/ListTexts.h"
#include "app/widgets/shared/ColorRoles.h"
#include "app/widgets/shared/ColorSwatches.h"
#include "app/widgets/shared/Disclosure.h"
#include "app/widgets/shared/Icons.h"
#include "app/widgets/shared/Marks.h"
#include "app/widgets/shared/MenuWidgets.h"
#include "app/widgets/shared/ModelWatch.h"
#include "app/widgets/shared/PlainText.h"
#include "app/widgets/shared/Section.h"
#include "app/widgets/shared/SettingRow.h"
#include "app/widgets/shared/TextStyles.h"
#include "app/widgets/shared/TintedIcon.h"
#include "app/widgets/shared/ValueText.h"
#include "core/profiles/ProfileLaunchers.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QMimeData>
#include <QPainter>
#include <QPushButton>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

#include <filesystem>
#include <system_error>

namespace ambervale::app {

namespace {

// The badge, its frame and the ring share this side length, so the ring runs along the badge's
// edge.
constexpr int photoSize = 44;
constexpr int ringWidth = 3;

QString qs(const std::string& text) {
    return QString::fromStdString(text);
}

// A row's content: a horizontal stack with the given spacing.
QWidget* rowContent(int spacing, QHBoxLayout** layout) {
    // The widget has no parent yet; each caller hands it to a SettingRow. Its layout goes back
    // through the out parameter for the caller to fill.
    auto* content = new QWidget;
    *layout = new QHBoxLayout(content);
    (*layout)->setContentsMargins(0, 0, 0, 0);
    (*layout)->setSpacing(spacing);
    return content;
}

// The ring over the badge while a drag it takes is over it.
class Ring final : public QWidget {
public:
    // The ring covers the whole badge, so mouse events have to pass through it to the frame below.
    explicit Ring(QWidget* parent) : QWidget(parent) { setAttribute(Qt::WA_TransparentForMouseEvents); }
    void setOn(bool on) {
        on_ = on;
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        // The ring stays a visible widget the whole time; on_ alone decides whether anything is
        // painted.
        if (!on_)
            return;
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(roleColor(ColorRole::teal), ringWidth));
        painter.setBrush(Qt::NoBrush);
        // A pen is centred on its line, so half its width would fall outside the widget and be
        // clipped. Moving the ellipse in by 3 / 2.0 = 1.5 keeps the full stroke inside; integer
        // division would give 1 and lose half a pixel.
        const qreal inset = ringWidth / 2.0;
        painter.drawEllipse(QRectF(rect()).adjusted(inset, inset, -inset, -inset));
    }

private:
    bool on_ = false;
};

// An account the model holds no identity for gives nullopt, which the badge and the identity row
// both accept.
std::optional<profiles::AccountInfo> identityOf(const AppModel& model, const profiles::ClaudeProfile& profile) {
    auto found = model.accounts().find(profile.id());
    return found == model.accounts().end() ? std::nullopt : std::optional(found->second);
}

} // namespace

// Folder row.

FolderRow::FolderRow(AppModel& model, const std::string& label, QWidget* parent) : QWidget(parent), model_(model) {
    auto* column = new QHBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    QHBoxLayout* row = nullptr;
    QWidget* content = rowContent(4, &row);
    // Cut in the middle, a long path still shows where it starts and the folder it ends in.
    path_ = new ValueText(QString(), ValueText::Style::secondary, Qt::ElideMiddle, content);
    path_->setObjectName(QStringLiteral("path"));
    path_->setFont(textFont(TextStyle::monospacedCaption));
    row->addWidget(path_, 1);
    reveal_ = new QToolButton(content);
    reveal_->setObjectName(QStringLiteral("reveal"));
    reveal_->setAutoRaise(true);
    reveal_->setIcon(Icons::icon("arrow.right.circle", ColorRole::secondary));
    reveal_->setToolTip(plainToolTip(accountdetail::revealTooltip));
    row->addWidget(reveal_);
    auto* setting = new SettingRow(qs(label), 4, content, this);
    column->addWidget(setting);
    // target_ is read at the click, so this one connection serves whatever folder set() stores
    // later.
    connect(reveal_, &QToolButton::clicked, this, [this] { model_.reveal(target_); });
}

// The path to reveal and the text on display are separate values; only folder.path is used on
// disk.
void FolderRow::set(const accountdetail::Folder& folder) {
    target_ = folder.path;
    path_->setFullText(qs(folder.shown));
    reveal_->setAccessibleName(oneLine(folder.accessibleName));
    std::error_code error;
    // symlink_status() looks at the link itself, so a link whose target is gone still counts as
    // existing and can be revealed. A missing path turns the button off. The check runs at each
    // set(), and its error_code form reports a failed look-up without throwing.
    reveal_->setEnabled(std::filesystem::exists(std::filesystem::symlink_status(folder.path, error)));
}

// Photo row.

PhotoRow::PhotoRow(AppModel& model, const profiles::ClaudeProfile& profile, QWidget* parent)
    : QWidget(parent), model_(model), profile_(profile) {
    auto* column = new QHBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    QHBoxLayout* row = nullptr;
    QWidget* content = rowContent(10, &row);
    remove_ = new QPushButton(QStringLiteral("Remove"), content);
    remove_->setObjectName(QStringLiteral("removePhoto"));
    row->addWidget(remove_);
    auto* choose = new QPushButton(QStringLiteral("Choose…"), content);
    choose->setObjectName(QStringLiteral("choosePhoto"));
    row->addWidget(choose);
    // The frame has no layout: the badge and the ring are placed on top of each other by hand,
    // each filling it.
    badgeFrame_ = new QWidget(content);
    badgeFrame_->setObjectName(QStringLiteral("badge"));
    badgeFrame_->setFixedSize(photoSize, photoSize);
    badgeFrame_->setAcceptDrops(true);
    badgeFrame_->setToolTip(plainToolTip(accountdetail::photoTooltip));
    // The frame is a plain QWidget without signals for drags, so the row watches its events in
    // eventFilter().
    badgeFrame_->installEventFilter(this);
    row->addWidget(badgeFrame_);
    auto* setting = new SettingRow(QStringLiteral("Photo"), 10, content, this);
    column->addWidget(setting);
    // profile_ is read at the click, so the button acts on the profile last given to set().
    connect(remove_, &QPushButton::clicked, this, [this] { model_.removePhoto(profile_); });
    connect(choose, &QPushButton::clicked, this, &PhotoRow::choose);
    set(profile);
}

// Rebuilds the badge on every call, because the photo or the identity may have changed while the
// profile has not.
void PhotoRow::set(const profiles::ClaudeProfile& profile) {
    profile_ = profile;
    // Only a photo the model holds can be removed; without one the button is hidden.
    remove_->setVisible(model_.photos().contains(profile.id()));
    delete badge_;
    badge_ = new ProfileBadge(profile, identityOf(model_, profile), model_.photo(profile.id()), photoSize, false,
                              badgeFrame_);
    // The pointer has to reach the frame, which carries the tooltip.
    badge_->setAttribute(Qt::WA_TransparentForMouseEvents);
    badge_->setGeometry(0, 0, photoSize, photoSize);
    // A child added to a parent that is already visible stays hidden until it is shown.
    badge_->show();
    if (!ring_) {
        ring_ = new Ring(badgeFrame_);
        ring_->setGeometry(0, 0, photoSize, photoSize);
    }
    // The new badge was added above the ring, so the ring has to come back to the top each time.
    ring_->raise();
    ring_->show();
    // An update can arrive in the middle of a drag; the remembered state keeps the ring lit.
    static_cast<Ring*>(ring_)->setOn(targeted_);
}

// The state is stored even while there is no ring, and set() applies it once the ring is made.
void PhotoRow::setTargeted(bool on) {
    targeted_ = on;
    if (ring_)
        static_cast<Ring*>(ring_)->setOn(on);
}

namespace {

accountdetail::Drop dropOf(const QMimeData& data) {
    accountdetail::Drop drop;
    // Each URL keeps its place, with nullopt for one that is not a local file. A file dropped
    // together with a web link gives two entries, the second empty, so dropTake() can judge the
    // drop as a whole.
    for (const QUrl& url : data.urls())
        drop.urls.push_back(url.isLocalFile() ? std::optional(url.toLocalFile().toStdString()) : std::nullopt);
    // Only the presence of an image is noted here, as this also runs when a drag enters; the image
    // itself is fetched in take().
    drop.hasImage = data.hasImage();
    return drop;
}

} // namespace

// Returns true once a photo has been handed to the model, and eventFilter() accepts or refuses the
// drop accordingly. It does not wait for the model to store it.
bool PhotoRow::take(const QMimeData& dropped) {
    const auto taken = accountdetail::dropTake(dropOf(dropped));
    switch (taken.kind) {
    case accountdetail::DropTake::Kind::file:
        model_.setPhoto(std::filesystem::path(taken.file), profile_);
        return true;
    case accountdetail::DropTake::Kind::image: {
        const QImage image = qvariant_cast<QImage>(dropped.imageData());
        // Data that announces an image may still not convert to one; the drop is then refused and
        // the current photo stays.
        if (image.isNull())
            return false;
        model_.setPhoto(image, profile_);
        return true;
    }
    case accountdetail::DropTake::Kind::none:
        break;
    }
    return false;
}

bool PhotoRow::eventFilter(QObject* watched, QEvent* event) {
    if (watched != badgeFrame_)
        return QWidget::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::DragEnter: {
        auto* drag = static_cast<QDragEnterEvent*>(event);
        // The same rule as in take() decides here, so the ring lights up only for a drag whose
        // drop would be tried.
        const bool accepted =
            accountdetail::dropTake(dropOf(*drag->mimeData())).kind != accountdetail::DropTake::Kind::none;
        if (accepted)
            drag->acceptProposedAction();
        else
            drag->ignore();
        setTargeted(accepted);
        // True ends the handling here; the frame itself does not see the event.
        return true;
    }
    case QEvent::DragLeave:
        setTargeted(false);
        return true;
    case QEvent::Drop: {
        auto* drop = static_cast<QDropEvent*>(event);
        // A drop ends the drag without a DragLeave, so the ring has to be switched off here as
        // well.
        setTargeted(false);
        if (take(*drop->mimeData()))
            drop->acceptProposedAction();
        else
            drop->ignore();
        return true;
    }
    default:
        return QWidget::eventFilter(watched, event);
    }
}

void PhotoRow::choose() {
    QPointer<PhotoRow> self(this);
    const std::string message = accountdetail::chooserMessage(profile_);
    // The profile is copied when the chooser opens, so the photo goes to that account whatever the
    // row shows by then. The pointer covers a row destroyed in the meantime, and an empty file
    // changes nothing.
    auto chosen = [self, profile = profile_](std::optional<std::filesystem::path> file) {
        if (self && file)
            self->model_.setPhoto(*file, profile);
    };
    model_.activateApplication();
    // When the services supply a chooser it takes the place of the Qt dialog, with the same
    // message and the same callback.
    if (const auto& ask = model_.services().choosePhoto) {
        ask(message, chosen);
        return;
    }
    // Not modal: the rest of the program goes on while the dialog is open.
    auto* dialog = new QFileDialog(window(), QString::fromStdString(message));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setFileMode(QFileDialog::ExistingFile);
    dialog->setNameFilter(QStringLiteral("Images (*.png *.jpg *.jpeg *.gif *.bmp *.webp *.tif *.tiff *.heic)"));
    // The dialog is the context object, so the connection lasts as long as the dialog and not the
    // row. Cancelling emits no fileSelected, and the photo stays as it is.
    connect(dialog, &QFileDialog::fileSelected, dialog,
            [chosen](const QString& file) { chosen(std::filesystem::path(file.toStdString())); });
    dialog->open();
}

// Details pane.

ProfileDetail::ProfileDetail(AppModel& model, profiles::ClaudeProfile profile, QWidget* parent)
    : QWidget(parent), model_(model), profile_(std::move(profile)) {
    setObjectName("accounts.detail");
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* form = new Form(this);
    outer->addWidget(form);

    warnings_ = form->addSection();
    warnings_->setObjectName("accounts.warnings");
    auto* warningBox = new QWidget(warnings_->box());
    // One row of the section holds all the warnings, so update() can empty and refill this column
    // without touching the section.
    warningRows_ = new QVBoxLayout(warningBox);
    warningRows_->setContentsMargins(0, 0, 0, 0);
    warningRows_->setSpacing(6);
    warnings_->addRow(warningBox);

    // The account section's header is the display name, which comes from the registry: one line,
    // cut when it does not fit.
    auto* accountColumn = new QWidget(this);
    auto* accountLayout = new QVBoxLayout(accountColumn);
    accountLayout->setContentsMargins(0, 0, 0, 0);
    accountLayout->setSpacing(6);
    header_ = new ValueText(QString(), ValueText::Style::primary, Qt::ElideRight, accountColumn);
    header_->setObjectName("accounts.header");
    header_->setFont(textFont(TextStyle::headline));
    accountLayout->addWidget(header_);
    account_ = new Section(QString(), accountColumn);
    account_->setObjectName("accounts.account");
    accountLayout->addWidget(account_);
    form->addWidget(accountColumn);
    photo_ = new PhotoRow(model_, profile_, account_->box());
    photo_->setObjectName("accounts.photo");
    account_->addRow(photo_);

    auto* identity = new QWidget;
    auto* identityColumn = new QVBoxLayout(identity);
    identityColumn->setContentsMargins(0, 0, 0, 0);
    identityColumn->setSpacing(1);
    identityName_ = new ValueText(QString(), ValueText::Style::primary, Qt::ElideMiddle, identity);
    identityName_->setObjectName("name");
    identityName_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    identitySummary_ = new ValueText(QString(), ValueText::Style::secondary, Qt::ElideMiddle, identity);
    identitySummary_->setObjectName("summary");
    identitySummary_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    identitySummary_->setFont(textFont(TextStyle::caption));
    identityColumn->addWidget(identityName_);
    identityColumn->addWidget(identitySummary_);
    identity_ = new SettingRow(QStringLiteral("Claude account"), 8, identity, account_->box());
    identity_->setObjectName("accounts.identity");
    account_->addRow(identity_);

    // Reused below: each rowContent() call points it at the layout of the row just made.
    QHBoxLayout* row = nullptr;
    QWidget* desktop = rowContent(8, &row);
    desktopState_ = new ValueText(QString(), ValueText::Style::secondary, Qt::ElideMiddle, desktop);
    desktopState_->setObjectName("state");
    desktopButton_ = new QPushButton(desktop);
    desktopButton_->setObjectName("open");
    row->addWidget(desktopState_);
    row->addWidget(desktopButton_);
    desktop_ = new SettingRow(QStringLiteral("Claude for Mac"), 8, desktop, account_->box());
    desktop_->setObjectName("accounts.desktop");
    account_->addRow(desktop_);
    // Like the other buttons here, this reads profile_ at the click, so a profile replaced through
    // set() is the one that opens.
    connect(desktopButton_, &QPushButton::clicked, this, [this] { model_.openDesktop(profile_); });

    swatches_ = new ColorSwatches();
    colour_ = new SettingRow(QStringLiteral("Dock colour"), 8, swatches_, account_->box());
    colour_->setObjectName("accounts.colour");
    account_->addRow(colour_);
    // The choice goes only to the model; the mark on the swatches is set in update() from what
    // colourRow() returns.
    connect(swatches_, &ColorSwatches::chosen, this,
            [this](const std::optional<std::string>& colour) { model_.setColor(colour, profile_); });

    QWidget* code = rowContent(8, &row);
    command_ = new ValueText(QString(), ValueText::Style::secondary, Qt::ElideMiddle, code);
    command_->setObjectName("command");
    command_->setFont(textFont(TextStyle::monospacedCallout));
    auto* terminal = new QPushButton(QString::fromUtf8(accountdetail::openInTerminal), code);
    terminal->setObjectName("openInTerminal");
    row->addWidget(command_);
    row->addWidget(terminal);
    code_ = new SettingRow(QStringLiteral("Claude Code"), 8, code, account_->box());
    code_->setObjectName("accounts.code");
    account_->addRow(code_);
    connect(terminal, &QPushButton::clicked, this, [this] {
        // Opening the terminal needs the desktop object, which is dereferenced below; without one
        // the click does nothing.
        if (!model_.desktop())
            return;
        auto opened = profiles::ProfileManager::openTerminal(profile_, std::nullopt, std::nullopt, *model_.desktop());
        // Success clears an earlier error too. The last error is a watched field, so the pane
        // shows the result without a call to update().
        model_.setLastError(opened.ok() ? std::nullopt : std::optional(opened.error().message));
    });

    // Details.
    Section* more = form->addSection();
    more->setObjectName("accounts.detailsSection");
    detailsToggle_ = new DisclosureButton(QStringLiteral("Details"), more->box());
    detailsToggle_->setObjectName("accounts.detailsToggle");
    more->addRow(detailsToggle_);
    details_ = new QWidget(more->box());
    details_->setObjectName("accounts.details");
    auto* detailsColumn = new QVBoxLayout(details_);
    // The left margin of 18 sets these rows in under the toggle.
    detailsColumn->setContentsMargins(18, 0, 0, 0);
    detailsColumn->setSpacing(8);
    dataFolder_ = new FolderRow(model_, "Data folder", details_);
    dataFolder_->setObjectName("accounts.folder.data");
    detailsColumn->addWidget(dataFolder_);
    QWidget* copy = rowContent(8, &row);
    copyText_ = new ValueText(QString(), ValueText::Style::secondary, Qt::ElideMiddle, copy);
    copyText_->setObjectName("state");
    create_ = new QPushButton(QStringLiteral("Create"), copy);
    create_->setObjectName("create");
    create_->setToolTip(plainToolTip(accountdetail::createTooltip));
    row->addWidget(copyText_);
    row->addWidget(create_);
    copy_ = new SettingRow(QStringLiteral("Own copy of Claude"), 8, copy, details_);
    copy_->setObjectName("accounts.copy");
    detailsColumn->addWidget(copy_);
    launcher_ = new FolderRow(model_, "Launcher", details_);
    launcher_->setObjectName("accounts.folder.launcher");
    detailsColumn->addWidget(launcher_);
    configFolder_ = new FolderRow(model_, "Config folder", details_);
    configFolder_->setObjectName("accounts.folder.config");
    detailsColumn->addWidget(configFolder_);
    gitHub_ = new FolderRow(model_, "GitHub CLI", details_);
    gitHub_->setObjectName("accounts.folder.gitHub");
    detailsColumn->addWidget(gitHub_);
    addedText_ = new ValueText(QString(), ValueText::Style::secondary, Qt::ElideMiddle);
    added_ = new SettingRow(QStringLiteral("Added"), 8, addedText_, details_);
    added_->setObjectName("accounts.added");
    detailsColumn->addWidget(added_);
    more->addRow(details_);
    // The open state lives in the user defaults and not in this widget, so the pane made for the
    // next account opens the same way. update() reads the stored value back and applies it to the
    // toggle and the rows.
    connect(detailsToggle_, &QToolButton::toggled, this, [this](bool open) {
        (void)model_.defaults().set(accountdetail::detailsOpenKey, open);
        update();
    });
    connect(create_, &QPushButton::clicked, this, [this] {
        // Once at a time; the button stays off until the copy is made and the profiles are re-read.
        if (adopting_)
            return;
        // Set before the model is asked, so that update() turns the button off at once and a
        // second click finds the flag.
        adopting_ = true;
        update();
        // Selecting another account replaces this pane while the copy is still being made; the
        // callback then finds a null pointer and does nothing.
        QPointer<ProfileDetail> self(this);
        model_.adoptCopy(profile_, [self] {
            if (!self)
                return;
            self->adopting_ = false;
            self->update();
        });
    });

    error_ = errorMark(QString(), this);
    error_->setObjectName("accounts.error");
    error_->label()->setFont(textFont(TextStyle::caption));
    // The error, the notes and the warnings quote folders and names from outside: they wrap within
    // the pane and never widen it.
    wrapWithinRow(error_->label());
    form->addWidget(error_);
    notes_ = wrapWithinRow(plainLabel(QString(), this));
    notes_->setObjectName("accounts.notes");
    notes_->setFont(textFont(TextStyle::caption));
    form->addWidget(notes_);
    form->finish();

    // The profiles field is not among these: AccountsPage watches it and passes a changed profile
    // to set().
    onFields(model_, this,
             {AppModel::Field::statuses, AppModel::Field::accounts, AppModel::Field::photos, AppModel::Field::lastError,
              AppModel::Field::lastNotes},
             [this] { update(); });
    update();
}

void ProfileDetail::set(const profiles::ClaudeProfile& profile) {
    // The page calls this on each of its own updates, so an equal profile is the common case and
    // skips the redraw.
    if (profile == profile_)
        return;
    profile_ = profile;
    update();
}

void ProfileDetail::update() {
    const auto status = accountdetail::statusOf(model_.statuses(), profile_);

    const auto warnings = accountdetail::warnings(status);
    // The warning widgets are rebuilt only when the texts differ, as update() also runs for
    // changes that have nothing to do with them.
    if (warnings != warningTexts_) {
        warningTexts_ = warnings;
        // takeAt(0) hands over the first entry until none is left. The layout item and its widget
        // are separate objects, so both are deleted.
        while (QLayoutItem* item = warningRows_->takeAt(0)) {
            delete item->widget();
            delete item;
        }
        for (const auto& text : warnings) {
            auto* warning = new TintedIcon("exclamationmark.triangle.fill", ColorRole::orange, QString(),
                                           warningRows_->parentWidget());
            warning->wrapping();
            wrapWithinRow(warning->title());
            warning->title()->setText(oneLine(text));
            warning->title()->setToolTip(plainToolTip(text));
            warningRows_->addWidget(warning);
        }
    }
    warnings_->setVisible(!warnings.empty());

    header_->setFullText(qs(profile_.displayName()));
    // Passed on even when the profile is unchanged, since this is how a new photo or identity
    // reaches the badge.
    photo_->set(profile_);

    const auto identity = accountdetail::identityRow(profile_, identityOf(model_, profile_));
    // Rows are hidden and not removed, so they keep their place in the section. A hidden row may
    // still hold old texts, which are replaced before it shows again.
    identity_->setVisible(identity.has_value());
    if (identity) {
        identityName_->setFullText(qs(identity->name));
        // The name of an account that is not signed in is drawn in the secondary colour.
        setForeground(identityName_, identity->signedIn ? ColorRole::primary : ColorRole::secondary);
        identitySummary_->setVisible(identity->summary.has_value());
        identitySummary_->setFullText(qs(identity->summary.value_or("")));
    }

    const auto desktop = accountdetail::desktopRow(profile_, status);
    desktop_->setVisible(desktop.has_value());
    if (desktop) {
        desktopState_->setFullText(qs(desktop->state));
        desktopButton_->setText(qs(desktop->button));
    }

    const auto colour = accountdetail::colourRow(profile_, status);
    // Two separate conditions: without a value the whole row is gone, while a value with enabled
    // off shows the colour but takes no choice.
    colour_->setVisible(colour.has_value());
    if (colour) {
        swatches_->setSelection(colour->color);
        swatches_->setEnabled(colour->enabled);
    }

    const auto code = accountdetail::codeRow(profile_);
    code_->setVisible(code.has_value());
    if (code) {
        // The command can be missing while the row stays, which leaves the terminal button on its
        // own.
        command_->setVisible(code->command.has_value());
        command_->setFullText(qs(code->command.value_or("")));
    }

    // A value that is missing or cannot be read counts as closed.
    const bool open = model_.defaults().boolean(accountdetail::detailsOpenKey).valueOr(false);
    detailsToggle_->setOpen(open);
    details_->setVisible(open);
    const auto details = accountdetail::details(profile_, status);
    // An absent folder only hides its row; the old target stays in it but cannot be clicked.
    auto showFolder = [](FolderRow* row, const std::optional<accountdetail::Folder>& folder) {
        row->setVisible(folder.has_value());
        if (folder)
            row->set(*folder);
    };
    showFolder(dataFolder_, details.dataFolder);
    copy_->setVisible(details.copy.has_value());
    if (details.copy) {
        copyText_->setFullText(qs(details.copy->text));
        create_->setVisible(details.copy->canCreate);
        // Every update sets this again, so one that arrives while the copy is being made does not
        // turn the button back on.
        create_->setEnabled(!adopting_);
    }
    showFolder(launcher_, details.launcher);
    showFolder(configFolder_, details.configFolder);
    showFolder(gitHub_, details.gitHub);
    added_->setVisible(details.added.has_value());
    addedText_->setFullText(qs(details.added.value_or("")));

    // The error belongs to the model and not to this account, so it stays on display when another
    // account is selected.
    error_->setText(oneLine(model_.lastError().value_or("")));
    error_->label()->setToolTip(plainToolTip(model_.lastError().value_or("")));
    // One line per note, whatever a note quotes.
    QStringList lines;
    // Each note is flattened before the lines are joined, so a line break inside a note cannot
    // pass for the start of another: two notes always give two lines.
    for (const auto& line : bulletLines(model_.lastNotes()))
        lines << oneLine(line);
    notes_->setVisible(!lines.empty());
    notes_->setText(lines.join(u'\n'));
    notes_->setToolTip(plainToolTip(lines.join(u'\n')));
}

} // namespace ambervale::app
