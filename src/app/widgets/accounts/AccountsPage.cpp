/*
 * Builds the two-pane accounts page and its removal sheet, with selection_ as the state both panes
 * are drawn from. A change of the model's profiles, accounts or photos, or a select() with a new
 * id, leads to update(), which first brings the list rows in line and then shows the matching
 * detail or the placeholder. A removal passes from askToRemove() through the sheet's signal to
 * remove(), then through two asynchronous answers. Each answer first checks that the page still
 * exists and that no later removal has begun.
 */
#include "app/widgets/accounts/AccountsPage.h"

#include "app/viewmodels/AccountsContent.h"
#include "app/widgets/accounts/ProfileDetail.h"
#include "app/widgets/shared/ColorRoles.h"
#include "app/widgets/shared/Icons.h"
#include "app/widgets/shared/MenuWidgets.h"
#include "app/widgets/shared/ModelWatch.h"
#include "app/widgets/shared/PlainText.h"
#include "app/widgets/shared/TextStyles.h"
#include "app/widgets/shared/ValueText.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QShowEvent>
#include <QSplitter>
#include <QStackedWidget>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

namespace ambervale::app {

namespace {

// Each list item carries its account id under this role; rows are matched by it, not by position
// or name.
constexpr int idRole = Qt::UserRole + 1;
constexpr int sheetMargin = 20;

QString qs(const std::string& text) {
    return QString::fromStdString(text);
}

// One row of the list: the badge, the display name and under it the kind.
class AccountRow final : public QWidget {
public:
    explicit AccountRow(QWidget* parent) : QWidget(parent) {
        row_ = new QHBoxLayout(this);
        row_->setContentsMargins(6, 4, 6, 4);
        row_->setSpacing(8);
        auto* column = new QVBoxLayout();
        column->setSpacing(0);
        name_ = new ValueText(QString(), ValueText::Style::primary, Qt::ElideRight, this);
        name_->setObjectName(QStringLiteral("name"));
        kind_ = new ValueText(QString(), ValueText::Style::secondary, Qt::ElideRight, this);
        kind_->setObjectName(QStringLiteral("kind"));
        kind_->setFont(textFont(TextStyle::caption));
        column->addWidget(name_);
        column->addWidget(kind_);
        row_->addLayout(column, 1);
    }
    // The texts are set on every call, but the badge is rebuilt only when something it was built
    // from has changed.
    void set(const profiles::ClaudeProfile& profile, const std::optional<profiles::AccountInfo>& identity,
             const std::optional<QImage>& photo, const accountspage::Row& face) {
        name_->setFullText(qs(face.name));
        kind_->setFullText(qs(face.kind));
        // On the first call badge_ is null, so the badge gets built. Comparing has_value() first
        // means photo_ is dereferenced only when both sides hold an image, and equal cache keys
        // mean the same image contents without comparing pixels.
        const bool same = badge_ && profile == profile_ && identity == identity_ &&
                          photo.has_value() == photo_.has_value() &&
                          (!photo || photo->cacheKey() == photo_->cacheKey());
        if (same)
            return;
        profile_ = profile;
        identity_ = identity;
        photo_ = photo;
        // Deleting the old badge also takes it out of the layout, so the new one at index 0 stands
        // alone to the left of the texts.
        delete badge_;
        badge_ = new ProfileBadge(profile, identity, photo, 20, false, this);
        row_->insertWidget(0, badge_);
    }

private:
    QHBoxLayout* row_;
    ValueText* name_;
    ValueText* kind_;
    ProfileBadge* badge_ = nullptr;
    profiles::ClaudeProfile profile_;
    std::optional<profiles::AccountInfo> identity_;
    std::optional<QImage> photo_;
};

} // namespace

// Removal sheet.

RemovalSheet::RemovalSheet(const profiles::ClaudeProfile& profile, QWidget* parent)
    : QDialog(parent), profile_(profile) {
    setObjectName("accounts.removal");
    setWindowModality(Qt::WindowModal);
    setFixedWidth(accountspage::sheetWidth);
    const auto face = accountspage::removalSheet(profile);
    setWindowTitle(oneLine(face.title));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(sheetMargin, sheetMargin, sheetMargin, sheetMargin);
    column->setSpacing(12);
    // The title and the folders name the account as the registry has it: they keep to the sheet's width.
    auto* title = wrapWithinRow(plainLabel(oneLine(face.title), this));
    title->setObjectName("title");
    title->setFont(textFont(TextStyle::headline));
    title->setToolTip(plainToolTip(face.title));
    column->addWidget(title);
    auto* body = plainLabel(face.body, this);
    body->setObjectName("body");
    body->setFont(textFont(TextStyle::callout));
    body->setWordWrap(true);
    column->addWidget(body);
    // A check box's title on one line, cut in the middle when the sheet is too narrow for it.
    auto option = [this](const std::string& text) {
        auto* box = new QCheckBox(this);
        const int indicator = style()->pixelMetric(QStyle::PM_IndicatorWidth, nullptr, box) +
                              style()->pixelMetric(QStyle::PM_CheckBoxLabelSpacing, nullptr, box);
        // What is left for the text: the sheet's width less both margins, the box with its gap,
        // and 4 pixels to spare. With an indicator of 16 and a spacing of 6, that is 460 - 40 - 22
        // - 4 = 394.
        const int room = accountspage::sheetWidth - 2 * sheetMargin - indicator - 4;
        // The text is measured and cut before it passes through literalMnemonic(); the tooltip and
        // the accessible name keep it uncut.
        box->setText(literalMnemonic(box->fontMetrics().elidedText(oneLine(text), Qt::ElideMiddle, room)));
        box->setToolTip(plainToolTip(text));
        box->setAccessibleName(oneLine(text));
        return box;
    };
    // A box is made only when the content offers the option. Otherwise its pointer stays null,
    // which options() and setBusy() allow for.
    if (face.trashDesktop) {
        trashDesktop_ = option(*face.trashDesktop);
        trashDesktop_->setObjectName("trashDesktop");
        column->addWidget(trashDesktop_);
    }
    if (face.trashCode) {
        trashCode_ = option(*face.trashCode);
        trashCode_->setObjectName("trashCode");
        column->addWidget(trashCode_);
    }
    auto* buttons = new QHBoxLayout();
    buttons->addStretch(1);
    cancel_ = new QPushButton(QStringLiteral("Cancel"), this);
    cancel_->setObjectName("cancel");
    // Push buttons in a dialog are auto-default unless told otherwise, and Enter would then press
    // one. With it off on both buttons, Enter presses neither.
    cancel_->setAutoDefault(false);
    remove_ = new QPushButton(QStringLiteral("Remove"), this);
    remove_->setObjectName("remove");
    // Destructive: no keyboard shortcut, not the default button.
    remove_->setAutoDefault(false);
    remove_->setDefault(false);
    QPalette palette = remove_->palette();
    palette.setColor(QPalette::ButtonText, roleColor(ColorRole::red));
    remove_->setPalette(palette);
    buttons->addWidget(cancel_);
    buttons->addWidget(remove_);
    column->addLayout(buttons);
    // The connection reaches the overridden reject(), so a click here meets the same busy check as
    // Escape.
    connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
    // The sheet removes nothing and stays open after this click; the page does the work and closes
    // it.
    connect(remove_, &QPushButton::clicked, this, [this] {
        if (!busy_)
            emit removeAsked();
    });
}

// A box that was not created counts as unticked, so an option that was not offered is not
// requested.
profiles::ProfileManager::RemoveOptions RemovalSheet::options() const {
    return {.trashDesktopData = trashDesktop_ && trashDesktop_->isChecked(),
            .trashCodeConfig = trashCode_ && trashCode_->isChecked()};
}

// Closing the window from its title bar comes through here as well. accept() does not, which is
// how the page closes a sheet that is still busy.
void RemovalSheet::reject() {
    // Escape, like "Cancel", waits until the removal has run.
    if (!busy_)
        QDialog::reject();
}

// busy_ is what holds back reject() and removeAsked(); disabling the controls also keeps the
// options as they were when the removal began.
void RemovalSheet::setBusy(bool busy) {
    busy_ = busy;
    cancel_->setEnabled(!busy);
    remove_->setEnabled(!busy);
    for (QCheckBox* option : {trashDesktop_, trashCode_})
        if (option)
            option->setEnabled(!busy);
}

// Page.

AccountsPage::AccountsPage(AppModel& model, std::optional<std::string> selecting, QWidget* parent)
    : QWidget(parent), model_(model), selecting_(std::move(selecting)) {
    setObjectName("accounts");
    auto* outer = new QHBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* split = new QSplitter(Qt::Horizontal, this);
    split->setObjectName("accounts.split");
    // Dragging the handle stops at the panes' minimum widths, 200 and 380, instead of folding one
    // away.
    split->setChildrenCollapsible(false);
    outer->addWidget(split);

    auto* left = new QWidget(split);
    left->setMinimumWidth(200);
    left->setMaximumWidth(260);
    auto* leftColumn = new QVBoxLayout(left);
    leftColumn->setContentsMargins(0, 0, 0, 0);
    leftColumn->setSpacing(0);
    list_ = new QListWidget(left);
    list_->setObjectName("accounts.list");
    list_->setSelectionMode(QAbstractItemView::SingleSelection);
    // Rows take the list's width and cut a long name instead of scrolling sideways.
    list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    leftColumn->addWidget(list_, 1);
    auto* bar = new QWidget(left);
    auto* barRow = new QHBoxLayout(bar);
    barRow->setContentsMargins(6, 6, 6, 6);
    auto* add = new QToolButton(bar);
    add->setObjectName("accounts.add");
    add->setAutoRaise(true);
    add->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    add->setIcon(Icons::icon("plus", ColorRole::primary));
    add->setText(QString::fromUtf8(accountspage::addTitle));
    add->setToolTip(plainToolTip(accountspage::addTooltip));
    barRow->addWidget(add);
    barRow->addStretch(1);
    minus_ = new QToolButton(bar);
    minus_->setObjectName("accounts.remove");
    minus_->setAutoRaise(true);
    minus_->setIcon(Icons::icon("minus", ColorRole::primary));
    minus_->setToolTip(plainToolTip(accountspage::removeTooltip));
    barRow->addWidget(minus_);
    leftColumn->addWidget(bar);

    pane_ = new QStackedWidget(split);
    pane_->setMinimumWidth(380);
    choose_ = plainLabel(QString::fromUtf8(accountspage::chooseAccount), pane_);
    choose_->setObjectName("accounts.choose");
    choose_->setAlignment(Qt::AlignCenter);
    setForeground(choose_, ColorRole::secondary);
    pane_->addWidget(choose_);
    split->addWidget(left);
    split->addWidget(pane_);
    // Extra width goes to index 1, the detail pane, while the list keeps its size.
    split->setStretchFactor(1, 1);
    split->setSizes({210, 570});

    connect(add, &QToolButton::clicked, this, [this] {
        model_.openWindow("new-profile");
        model_.activateApplication();
    });
    connect(minus_, &QToolButton::clicked, this, &AccountsPage::askToRemove);
    // What the user selects; the view making a row current by itself (on focus) selects nothing.
    connect(list_, &QListWidget::itemSelectionChanged, this, [this] {
        // updateList() selects rows too, and updatingList_ keeps those changes from being taken
        // for a user's choice. An emptied selection is ignored as well, so selection_ keeps its
        // id.
        const auto chosen = list_->selectedItems();
        if (updatingList_ || chosen.isEmpty())
            return;
        select(chosen.front()->data(idRole).toString().toStdString());
    });
    // Statuses, the last error and the notes are left out here, because ProfileDetail listens for
    // those itself.
    onFields(model_, this, {AppModel::Field::profiles, AppModel::Field::accounts, AppModel::Field::photos},
             [this] { update(); });
    update();
}

// updateDetail() stores nothing but a ProfileDetail in detail_, which makes this cast valid. The
// result is null while no account is shown.
ProfileDetail* AccountsPage::detail() const {
    return static_cast<ProfileDetail*>(detail_.data());
}

void AccountsPage::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // A spontaneous show event comes from the window system, for example when a minimised window
    // is restored, and triggers no new read.
    if (event->spontaneous())
        return;
    // From the list there is now, and again once the refresh has read the accounts afresh.
    select(accountspage::selectionOnShow(selection_, selecting_, model_.profiles()));
    // The answer may come after the page is destroyed, when the pointer has turned null. The
    // callback reads selection_ at that moment, so a choice made in the meantime is taken into
    // account.
    QPointer<AccountsPage> self(this);
    model_.refreshProfiles(true, [self] {
        if (self)
            self->select(accountspage::selectionOnShow(self->selection_, self->selecting_, self->model_.profiles()));
    });
}

void AccountsPage::select(std::optional<std::string> id) {
    // An unchanged id costs nothing: a refresh that confirms the selection redraws nothing from
    // here.
    if (id == selection_)
        return;
    // The id is stored unchecked; the look-ups in update() deal with one that no account has.
    selection_ = std::move(id);
    update();
}

void AccountsPage::update() {
    updateList();
    updateDetail();
}

// Changes the list in place instead of refilling it, so accounts that stay keep their row widgets.
// After step i, items 0 to i match rows 0 to i. From A, B, C to A, C, D: A stays, C moves from 2
// to 1, D is inserted at 2, and B, pushed to the end, is deleted by the loop afterwards.
void AccountsPage::updateList() {
    const auto& profiles = model_.profiles();
    // rows[i] and profiles[i] must be the same account, since the loop below uses one index for
    // both.
    const auto rows = accountspage::rows(profiles);
    updatingList_ = true;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const QString id = qs(rows[i].id);
        int at = -1;
        // Items before i are already placed, so the search starts at i.
        for (int j = int(i); j < list_->count(); ++j)
            if (list_->item(j)->data(idRole).toString() == id) {
                at = j;
                break;
            }
        QListWidgetItem* item = nullptr;
        if (at < 0) {
            item = new QListWidgetItem();
            item->setData(idRole, id);
            // The item has to be in the list before setItemWidget() can attach a row to it.
            list_->insertItem(int(i), item);
            auto* row = new AccountRow(list_);
            row->setObjectName(qs("accounts.row." + rows[i].id));
            list_->setItemWidget(item, row);
        } else if (at != int(i)) {
            // Moving an item drops its widget: take the row along.
            auto* row = list_->itemWidget(list_->item(at));
            // Without a parent the row outlives takeItem(); setItemWidget() below gives it back to
            // the list.
            if (row)
                row->setParent(nullptr);
            item = list_->takeItem(at);
            list_->insertItem(int(i), item);
            if (row)
                list_->setItemWidget(item, row);
        } else {
            item = list_->item(int(i));
        }
        auto* row = static_cast<AccountRow*>(list_->itemWidget(item));
        auto identity = model_.accounts().find(rows[i].id);
        row->set(profiles[i], identity == model_.accounts().end() ? std::nullopt : std::optional(identity->second),
                 model_.photo(rows[i].id), rows[i]);
        // The view sizes items by their hint and not by the widget on top, so the height is read
        // from the row after its texts are set. The width of 0 asks for none, as the row follows
        // the list's width.
        item->setSizeHint(QSize(0, row->sizeHint().height()));
        // The item itself has no text, so a screen reader gets the name and kind from this role.
        item->setData(Qt::AccessibleTextRole, oneLine(rows[i].name + ", " + rows[i].kind));
    }
    // Items no row claimed have all ended up at the back. takeItem() hands over ownership, hence
    // the delete.
    while (list_->count() > int(rows.size()))
        delete list_->takeItem(list_->count() - 1);
    // The list shows the selection; a selection no account has shows none.
    QListWidgetItem* current = nullptr;
    // With nothing selected the loop does not run, so *selection_ is read only when it holds an
    // id.
    for (int i = 0; selection_ && i < list_->count(); ++i)
        if (list_->item(i)->data(idRole).toString() == qs(*selection_))
            current = list_->item(i);
    if (current)
        list_->setCurrentItem(current);
    else
        list_->clearSelection();
    // Reset only now, because setCurrentItem() and clearSelection() above can emit
    // itemSelectionChanged.
    updatingList_ = false;
    const auto* selected = accountspage::selected(profiles, selection_);
    const auto button = accountspage::removeButton(selected);
    minus_->setEnabled(button.enabled);
    minus_->setAccessibleName(oneLine(button.accessibleName));
}

void AccountsPage::updateDetail() {
    const auto* selected = accountspage::selected(model_.profiles(), selection_);
    if (!selected) {
        // deleteLater() lets a call still running inside the old pane return before the pane goes.
        if (detail_)
            detail_->deleteLater();
        // The pointer would clear by itself only once the widget is really deleted; until then
        // detail() would return a pane on its way out.
        detail_ = nullptr;
        pane_->setCurrentWidget(choose_);
        return;
    }
    // The same account keeps its widget and only receives the new values, so a copy being made
    // stays marked as running. Another account gets a new widget and inherits none of that state.
    if (ProfileDetail* shown = detail(); shown && shown->profile().id() == selected->id()) {
        shown->set(*selected);
        return;
    }
    if (detail_)
        detail_->deleteLater();
    auto* made = new ProfileDetail(model_, *selected, pane_);
    detail_ = made;
    pane_->addWidget(made);
    pane_->setCurrentWidget(made);
}

void AccountsPage::askToRemove() {
    const auto* selected = accountspage::selected(model_.profiles(), selection_);
    // The default account gets no sheet. While a sheet exists, sheet_ is not null and a second
    // click opens no other.
    if (!selected || selected->isDefault || sheet_)
        return;
    // A new sheet at every opening, so both options start unticked.
    auto* sheet = new RemovalSheet(*selected, this);
    // Closing deletes the sheet, which clears sheet_ and allows the next one.
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet_ = sheet;
    connect(sheet, &RemovalSheet::removeAsked, this, &AccountsPage::remove);
    sheet->open();
}

void AccountsPage::remove() {
    if (!sheet_)
        return;
    sheet_->setBusy(true);
    // Each removal takes the next number. If removal 2 starts while 1 is still running, the answer
    // to 1 finds 1 != 2 and is dropped, so it cannot close the newer sheet or change the
    // selection.
    const std::uint64_t run = ++removals_;
    QPointer<AccountsPage> self(this);
    model_.removeProfile(sheet_->profile(), sheet_->options(), [self, run](Result<std::vector<std::string>> removed) {
        if (!self || run != self->removals_)
            return;
        // Success and failure take the same path: the outcome goes into the notes and the error,
        // and the sheet closes either way.
        const auto feedback = accountspage::removalFeedback(removed, self->model_.lastNotes());
        self->model_.setLastNotes(feedback.lastNotes);
        self->model_.setLastError(feedback.lastError);
        // The sheet stays busy through this refresh, so the next selection is chosen from a list
        // read after the removal.
        self->model_.refreshProfiles(true, [self, run] {
            if (!self || run != self->removals_)
                return;
            if (self->sheet_)
                self->sheet_->accept();
            self->select(accountspage::selectionAfterRemoval(self->model_.profiles()));
        });
    });
}

} // namespace ambervale::app
