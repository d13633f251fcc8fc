/*
 * Shows a form for adding a Claude account and, once the account exists, a page that confirms it
 * and offers to open it. Edits replace one shared request, and each replacement redraws the form
 * from the request, the typed name and the model. Creation is handed to the model with a callback,
 * which records the created name and asks for the profiles to be refreshed. The page is not stored
 * anywhere: it follows from looking up that recorded name among the model's profiles, so the
 * confirmation appears only once the list contains it. Changes to the watched model fields run the
 * same redraw.
 */
#include "app/widgets/newprofile/NewProfileView.h"

#include "app/widgets/shared/ColorRoles.h"
#include "app/widgets/shared/ColorSwatches.h"
#include "app/widgets/shared/DefaultButton.h"
#include "app/widgets/shared/Disclosure.h"
#include "app/widgets/shared/Marks.h"
#include "app/widgets/shared/ModelWatch.h"
#include "app/widgets/shared/PlainText.h"
#include "app/widgets/shared/Section.h"
#include "app/widgets/shared/SettingRow.h"
#include "app/widgets/shared/TextStyles.h"
#include "app/widgets/shared/TintedIcon.h"
#include "app/widgets/shared/ValueText.h"
#include "core/profiles/ProfileLaunchers.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QShortcut>
#include <QShowEvent>
#include <QToolButton>
#include <QVBoxLayout>

namespace ambervale::app {

namespace {

// The width is fixed and the margin applies on both sides, so a page's content gets 480 - 2 * 20 =
// 440 pixels.
constexpr int windowWidth = 480;
constexpr int margin = 20;

// Decodes as UTF-8, the counterpart of the toStdString calls that read the name field, so names
// with accents survive the round trip.
QString qs(const std::string& text) {
    return QString::fromStdString(text);
}

QLabel* wrapping(const QString& text, TextStyle style, ColorRole role, QWidget* parent) {
    auto* label = plainLabel(text, parent);
    label->setWordWrap(true);
    label->setFont(textFont(style));
    setForeground(label, role);
    return label;
}

// There is no default case, so a compiler that checks enum switches can point out a newly added
// option. A value outside the enumerators gets an empty name.
QString objectNameOf(newprofile::Option option) {
    switch (option) {
    case newprofile::Option::desktop:
        return QStringLiteral("newProfile.desktop");
    case newprofile::Option::code:
        return QStringLiteral("newProfile.code");
    case newprofile::Option::ownCopy:
        return QStringLiteral("newProfile.ownCopy");
    case newprofile::Option::seedCodeSetup:
        return QStringLiteral("newProfile.seedCodeSetup");
    case newprofile::Option::copyDesktopConnectors:
        return QStringLiteral("newProfile.copyDesktopConnectors");
    case newprofile::Option::isolateGitHub:
        return QStringLiteral("newProfile.isolateGitHub");
    }
    return {};
}

} // namespace

// The check box carries no text of its own, because the title is a separate label beside it; the
// accessible name gives screen readers that title. The box is aligned to the top so it stays level
// with the title when the detail wraps over several lines, and the text column takes all the
// remaining width.
OptionToggle::OptionToggle(const std::string& title, const std::string& detail, QWidget* parent) : QWidget(parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    box_ = new QCheckBox(this);
    box_->setObjectName(QStringLiteral("switch"));
    box_->setAccessibleName(qs(title));
    row->addWidget(box_, 0, Qt::AlignTop);
    auto* column = new QVBoxLayout();
    column->setSpacing(2);
    auto* titleLabel = plainLabel(qs(title), this);
    titleLabel->setObjectName(QStringLiteral("title"));
    column->addWidget(titleLabel);
    auto* detailLabel = wrapping(qs(detail), TextStyle::caption, ColorRole::secondary, this);
    detailLabel->setObjectName(QStringLiteral("detail"));
    column->addWidget(detailLabel);
    row->addLayout(column, 1);
}

void OptionToggle::mouseReleaseEvent(QMouseEvent* event) {
    // A click on the words switches too.
    if (event->button() == Qt::LeftButton && isEnabled() && rect().contains(event->pos()))
        box_->click();
    QWidget::mouseReleaseEvent(event);
}

PathRow::PathRow(const std::string& label, QWidget* parent) : QWidget(parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    // Eliding in the middle keeps both the start and the last component of a long path readable.
    value_ = new ValueText(QString(), ValueText::Style::secondary, Qt::ElideMiddle);
    value_->setObjectName(QStringLiteral("path"));
    value_->setFont(textFont(TextStyle::monospacedCaption));
    value_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    row->addWidget(new SettingRow(qs(label), 8, value_, this));
}

void PathRow::setPath(const std::string& path) {
    value_->setFullText(qs(path));
}

NewProfileView::NewProfileView(AppModel& model, QWidget* parent) : QWidget(parent), model_(model) {
    setObjectName("newProfile");
    // With the width fixed, the later adjustSize() calls change only the height.
    setFixedWidth(windowWidth);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);

    // Form page.
    form_ = new QWidget(this);
    form_->setObjectName("newProfile.form");
    auto* column = new QVBoxLayout(form_);
    column->setContentsMargins(margin, margin, margin, margin);
    column->setSpacing(14);
    auto* header = new QVBoxLayout();
    header->setSpacing(4);
    auto* title = plainLabel("Add a Claude account", form_);
    title->setFont(withWeight(textFont(TextStyle::title2), QFont::DemiBold));
    header->addWidget(title);
    header->addWidget(wrapping("It gets its own Claude, with its own sign-in, chats, settings and tools.",
                               TextStyle::callout, ColorRole::secondary, form_));
    column->addLayout(header);

    auto* fields = new Form(form_);
    fields->setObjectName("newProfile.fields");
    // Kept as a member because updateForm() sets its height whenever the options open or close.
    fields_ = fields;
    // The form's own margin stands in for the page's: its sections span the window's width less 20.
    fields->column()->setContentsMargins(0, 0, 0, 0);
    Section* nameSection = fields->addSection();
    name_ = new QLineEdit(nameSection->box());
    name_->setObjectName("newProfile.name");
    name_->setPlaceholderText(QStringLiteral("Work, Personal, a client"));
    nameSection->addRow(QStringLiteral("Name"), name_);
    problem_ = errorMark(QString(), nameSection->box());
    problem_->setObjectName("newProfile.problem");
    problem_->label()->setFont(textFont(TextStyle::caption));
    // The problem and the hint quote the name, which can be long: they wrap within the form.
    wrapWithinRow(problem_->label());
    nameSection->addRow(problem_);
    hint_ = wrapWithinRow(wrapping(QString(), TextStyle::caption, ColorRole::secondary, nameSection->box()));
    hint_->setObjectName("newProfile.hint");
    nameSection->addRow(hint_);
    swatches_ = new ColorSwatches();
    swatches_->setObjectName("newProfile.swatches");
    colourRow_ = new SettingRow(QStringLiteral("Colour"), 8, swatches_, nameSection->box());
    colourRow_->setObjectName("newProfile.colour");
    nameSection->addRow(colourRow_);
    nameSection->setFooter(QStringLiteral("The colour tints this account's Claude in the Dock, so you can tell its "
                                          "window apart."));

    Section* optionsSection = fields->addSection();
    optionsToggle_ = new DisclosureButton(QStringLiteral("Options"), optionsSection->box());
    optionsToggle_->setObjectName("newProfile.options");
    optionsSection->addRow(optionsToggle_);
    optionsBody_ = new QWidget(optionsSection->box());
    optionsBody_->setObjectName("newProfile.optionsBody");
    auto* options = new QVBoxLayout(optionsBody_);
    options->setContentsMargins(0, 0, 0, 0);
    options->setSpacing(10);
    // Each handler builds a new request from the current one and passes it to setRequest(), which
    // writes the resulting state back to all the toggles, so one option may change others. The
    // option is captured by value because the row reference ends with the loop pass. Listening to
    // clicked rather than toggled matters: updateForm() calls setChecked(), which does not emit
    // clicked, so redrawing never feeds back into the request.
    for (const auto& row : newprofile::optionRows()) {
        auto* toggle = new OptionToggle(row.title, row.detail, optionsBody_);
        toggle->setObjectName(objectNameOf(row.option));
        toggles_[row.option] = toggle;
        options->addWidget(toggle);
        connect(toggle->box(), &QCheckBox::clicked, this,
                [this, option = row.option](bool on) { setRequest(newprofile::withOption(request_, option, on)); });
        // The warning is placed directly below the toggle it belongs to. It is created only when
        // this option turns up, and updateForm() uses it without a null check, so optionRows() has
        // to keep listing the option.
        if (row.option == newprofile::Option::copyDesktopConnectors) {
            connectorWarning_ = warningMark(QString::fromUtf8(newprofile::connectorWarning), optionsBody_);
            connectorWarning_->setObjectName("newProfile.connectorWarning");
            connectorWarning_->label()->setFont(textFont(TextStyle::caption));
            options->addWidget(connectorWarning_);
        }
    }
    preview_ = new QWidget(optionsBody_);
    preview_->setObjectName("newProfile.preview");
    previewRows_ = new QVBoxLayout(preview_);
    previewRows_->setContentsMargins(0, 4, 0, 0);
    previewRows_->setSpacing(4);
    // These labels are the keys by which updateForm() matches the preview's rows, so they must
    // equal the labels newprofile::preview() returns; a preview row with another label is not
    // shown. Their order here is also the order on screen, whatever order the preview uses.
    for (const char* label : {"Claude's data", "Launcher", "Code folder", "Command", "GitHub CLI"}) {
        auto* row = new PathRow(label, preview_);
        row->setObjectName(QStringLiteral("newProfile.path.") + QString::fromUtf8(label));
        paths_[label] = row;
        previewRows_->addWidget(row);
    }
    options->addWidget(preview_);
    optionsSection->addRow(optionsBody_);
    fields->finish();
    column->addWidget(fields);

    error_ = errorMark(QString(), form_);
    error_->setObjectName("newProfile.error");
    error_->label()->setFont(textFont(TextStyle::caption));
    wrapWithinRow(error_->label());
    column->addWidget(error_);

    auto* buttons = new QHBoxLayout();
    buttons->addStretch(1);
    cancel_ = new QPushButton(QStringLiteral("Cancel"), form_);
    cancel_->setObjectName("newProfile.cancel");
    add_ = new QPushButton(QStringLiteral("Add Account"), form_);
    add_->setObjectName("newProfile.add");
    add_->setDefault(true);
    buttons->addWidget(cancel_);
    buttons->addWidget(add_);
    column->addLayout(buttons);
    outer->addWidget(form_);

    // Done page.
    done_ = new QWidget(this);
    done_->setObjectName("newProfile.done");
    auto* doneColumn = new QVBoxLayout(done_);
    doneColumn->setContentsMargins(margin, margin, margin, margin);
    doneColumn->setSpacing(14);
    auto* doneHeader = new QVBoxLayout();
    doneHeader->setSpacing(4);
    auto* doneTitle = new TintedIcon("checkmark.circle.fill", ColorRole::green, QString(), done_);
    doneTitle->setTitleFont(withWeight(textFont(TextStyle::title2), QFont::DemiBold));
    doneTitle->wrapping();
    wrapWithinRow(doneTitle->title());
    doneTitle_ = doneTitle->title();
    doneTitle_->setObjectName("newProfile.doneTitle");
    doneHeader->addWidget(doneTitle);
    doneLead_ = wrapping(QString(), TextStyle::body, ColorRole::secondary, done_);
    doneLead_->setObjectName("newProfile.doneLead");
    doneHeader->addWidget(doneLead_);
    doneColumn->addLayout(doneHeader);
    googleNote_ = wrapping(QString(), TextStyle::caption, ColorRole::secondary, done_);
    googleNote_->setObjectName("newProfile.googleNote");
    doneColumn->addWidget(googleNote_);
    notes_ = wrapWithinRow(wrapping(QString(), TextStyle::caption, ColorRole::secondary, done_));
    notes_->setObjectName("newProfile.notes");
    doneColumn->addWidget(notes_);
    auto* doneButtons = new QHBoxLayout();
    doneButtons->addStretch(1);
    closeButton_ = new QPushButton(done_);
    closeButton_->setObjectName("newProfile.close");
    openButton_ = new QPushButton(done_);
    openButton_->setObjectName("newProfile.open");
    openButton_->setDefault(true);
    doneButtons->addWidget(closeButton_);
    doneButtons->addWidget(openButton_);
    doneColumn->addLayout(doneButtons);
    doneColumn->addStretch(1);
    outer->addWidget(done_);
    done_->hide();

    // This also fires when close() clears a non-empty field, so updateForm() must cope with
    // running halfway through that reset.
    connect(name_, &QLineEdit::textChanged, this, [this] { updateForm(); });
    // Return reaches create() even while the add button is disabled, which is why create() checks
    // every condition itself.
    connect(name_, &QLineEdit::returnPressed, this, &NewProfileView::create);
    connect(add_, &QPushButton::clicked, this, &NewProfileView::create);
    connect(cancel_, &QPushButton::clicked, this, &NewProfileView::close);
    connect(closeButton_, &QPushButton::clicked, this, &NewProfileView::close);
    connect(swatches_, &ColorSwatches::chosen, this,
            [this](const std::optional<std::string>& colour) { setRequest(newprofile::withColor(request_, colour)); });
    connect(optionsToggle_, &QToolButton::toggled, this, &NewProfileView::setOptionsOpen);
    connect(openButton_, &QPushButton::clicked, this, [this] {
        // The profile is looked up again on each click instead of being kept from the last redraw,
        // since the model's list may have changed; if it is gone, the click does nothing. The
        // terminal branch also needs the model's desktop and writes its outcome to lastError: the
        // message on failure, nothing on success, which clears an earlier error.
        const auto* profile = newprofile::createdProfile(model_.profiles(), created_);
        if (!profile)
            return;
        if (opensDesktop_) {
            model_.openDesktop(*profile);
            return;
        }
        if (!model_.desktop())
            return;
        auto opened = profiles::ProfileManager::openTerminal(*profile, std::nullopt, std::nullopt, *model_.desktop());
        model_.setLastError(opened.ok() ? std::nullopt : std::optional(opened.error().message));
    });
    // Escape is "Cancel", "Later" or "Done"; Return is "Add Account" or the done page's open button.
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    connect(escape, &QShortcut::activated, this, &NewProfileView::close);
    defaultButtons(this, {add_, openButton_});
    // Profiles decide which page is shown, accounts and statuses feed the signed-in check, and the
    // last two fields supply the form's error and the done page's notes. A new model value read by
    // either page must be added here, or the page goes stale.
    onFields(model_, this,
             {AppModel::Field::profiles, AppModel::Field::accounts, AppModel::Field::statuses,
              AppModel::Field::lastError, AppModel::Field::lastNotes},
             [this] { update(); });
    // Fills the widgets for the first time. It has to come after both pages are built, because the
    // redraw touches members of each.
    update();
}

void NewProfileView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Spontaneous show events come from the window system, for example on restoring a minimised
    // window. Skipping them keeps an error the user has not read yet and leaves the focus where it
    // was.
    if (event->spontaneous())
        return;
    model_.setLastError(std::nullopt);
    name_->setFocus(Qt::OtherFocusReason);
}

void NewProfileView::setRequest(profiles::NewProfileRequest request) {
    // The request's name is not kept in step with typing; the field holds it until create() copies
    // it in.
    request_ = std::move(request);
    updateForm();
}

void NewProfileView::setOptionsOpen(bool open) {
    // Stored before the redraw, which reads it for the disclosure button, the body's visibility
    // and the form's height.
    options_ = open;
    updateForm();
}

void NewProfileView::create() {
    const std::string typed = name_->text().toStdString();
    // The name and its problem are worked out afresh from the field, in the same way as in
    // updateForm(), so the check here agrees with the state of the add button.
    const std::string name = newprofile::name(typed);
    const auto problem = newprofile::problem(name, model_.profiles());
    // Once: a second Return or click while it runs, or after it succeeded, does nothing.
    if (creating_ || created_ || !newprofile::canCreate(name, problem, request_))
        return;
    // The same processed name goes into the request and later into created_, so the lookup after
    // creation searches for what was actually requested. The flag is set before the model is
    // called, so a callback that ran at once would still clear it afterwards.
    request_.name = name;
    creating_ = true;
    updateForm();
    // Each creation takes the next number, and its answer counts only while that number is the
    // latest: if this run is 5 and creations_ has reached 6, the answer is dropped. The QPointer
    // becomes null when the view is destroyed, so a late answer never touches a deleted widget.
    const std::uint64_t run = ++creations_;
    QPointer<NewProfileView> self(this);
    model_.createProfile(request_, [self, run, name](Result<std::vector<std::string>> made) {
        if (!self || run != self->creations_)
            return;
        self->creating_ = false;
        // A failure leaves the typed name and the request untouched, so the user can correct
        // something and try again. With creating_ already cleared, the redraw unlocks the form.
        if (!made) {
            self->model_.setLastError(made.error().message);
            self->updateForm();
            return;
        }
        // The notes are stored and the error cleared before created_ is set, so the done page has
        // its notes when it first appears. The refresh follows because the page changes only when
        // the list holds the new profile. If it is not there yet at update(), the watch on the
        // profiles field redraws once it arrives.
        self->model_.setLastNotes(std::move(made).value());
        self->model_.setLastError(std::nullopt);
        self->created_ = name;
        self->model_.refreshProfiles(true);
        self->update();
    });
}

void NewProfileView::close() {
    // A creation that runs is not undone by closing: the window waits for it, then shows its outcome.
    if (creating_)
        return;
    // The fields are reset before the final update(), which then draws an empty form with the
    // options closed. Clearing created_ is what leads away from the done page.
    name_->clear();
    request_ = newprofile::initialRequest();
    created_.reset();
    options_ = false;
    update();
    // Closes the enclosing window, or the view itself when it is its own top-level window.
    if (QWidget* top = window(); top != this || isWindow())
        top->close();
}

void NewProfileView::update() {
    // The page is filled before it is shown, so the resize in showPage() measures the new content.
    // If the created profile later leaves the model's list, the lookup fails and the form comes
    // back.
    if (const auto* profile = newprofile::createdProfile(model_.profiles(), created_)) {
        updateDone(*profile);
        showPage(done_);
    } else {
        updateForm();
        showPage(form_);
    }
}

// One page at a time, the other hidden, so the window fits the page shown: the short done page does
// not keep the open form's height around it.
void NewProfileView::showPage(QWidget* page) {
    form_->setVisible(page == form_);
    done_->setVisible(page == done_);
    adjustSize();
}

// Redraws the whole form from the current state and can run at any time, any number of times. It
// writes only to widgets, never to the request or the model.
void NewProfileView::updateForm() {
    const std::string typed = name_->text().toStdString();
    const std::string name = newprofile::name(typed);
    const auto problem = newprofile::problem(name, model_.profiles());
    problem_->setText(oneLine(problem.value_or("")));
    const auto hint = newprofile::hint(name, typed, problem);
    // The label is hidden as well as emptied, since an empty visible label would still take up
    // space in the section.
    hint_->setVisible(hint.has_value());
    hint_->setText(oneLine(hint.value_or("")));

    swatches_->setSelection(request_.color);
    colourRow_->setEnabled(newprofile::colourEnabled(request_));
    for (auto& [option, toggle] : toggles_) {
        toggle->box()->setChecked(newprofile::isOn(request_, option));
        // Disabling the whole toggle greys its words along with the box and also stops clicks on
        // the words, which check isEnabled().
        toggle->setEnabled(newprofile::isEnabled(request_, option));
    }
    connectorWarning_->setVisible(newprofile::showsConnectorWarning(request_));

    const auto rows = newprofile::preview(request_, name, model_.environment());
    preview_->setVisible(!rows.empty());
    // All path rows are hidden first, then those in the preview are filled and shown. For a
    // preview of only Launcher and Command, these two appear and the other three stay hidden, so
    // no path from an earlier request remains visible.
    for (auto& [label, row] : paths_)
        row->hide();
    for (const auto& row : rows)
        if (auto found = paths_.find(row.label); found != paths_.end()) {
            found->second->setPath(row.path);
            found->second->show();
        }

    optionsToggle_->setOpen(options_);
    optionsBody_->setVisible(options_);
    // The height depends only on whether the options are open, so a hint or warning that comes and
    // goes while typing does not make the fields jump. It must be set before the adjustSize()
    // below.
    fields_->setFixedHeight(newprofile::formHeight(options_));

    error_->setText(oneLine(model_.lastError().value_or("")));
    // While a creation runs, adding and cancelling are both disabled, matching the early returns
    // in create() and close(). The name becomes read-only rather than disabled, so the field keeps
    // the keyboard focus and is ready for typing if the creation fails.
    add_->setEnabled(!creating_ && newprofile::canCreate(name, problem, request_));
    cancel_->setEnabled(!creating_);
    name_->setReadOnly(creating_);
    adjustSize();
}

void NewProfileView::updateDone(const profiles::ClaudeProfile& profile) {
    const auto page = newprofile::done(profile, newprofile::signedIn(profile, model_.accounts(), model_.statuses()),
                                       model_.lastNotes());
    doneTitle_->setText(oneLine(page.title));
    doneLead_->setText(qs(page.lead));
    googleNote_->setVisible(page.googleNote.has_value());
    googleNote_->setText(qs(page.googleNote.value_or("")));
    QStringList notes;
    // Each note goes through oneLine before the notes are joined with line breaks, so the breaks
    // between them separate notes: notes a and b give two lines.
    for (const auto& note : page.notes)
        notes << oneLine(note);
    notes_->setVisible(!notes.empty());
    notes_->setText(notes.join(u'\n'));
    closeButton_->setText(qs(page.closeTitle));
    openButton_->setVisible(page.openTitle.has_value());
    // A push button treats an ampersand as a shortcut marker, so a title containing R&D has to go
    // through literalMnemonic to be shown as written. Without an open title the button is hidden
    // and its text emptied.
    openButton_->setText(literalMnemonic(oneLine(page.openTitle.value_or(""))));
    // Remembered for the open button's click handler, which chooses between the desktop app and a
    // terminal. It therefore matches the title currently on the button.
    opensDesktop_ = page.opensDesktop;
    adjustSize();
}

} // namespace ambervale::app
