/*
 * Builds the General page: the login, sign-in and wrong-account switches, the update settings with
 * their status line, the notification sections and an error line. Each switch passes its new value
 * straight to whoever owns the setting, which is the model, its return links or its updater.
 * Changes come back through the signals of those same three objects, and each leads to refresh(),
 * which reads everything again. For the update line, the updater's state is first turned into
 * plain inputs, from which the settings functions derive the text and the button's title.
 */
#include "app/widgets/settings/GeneralTab.h"

#include "app/model/AppModel.h"
#include "app/services/links/ReturnLinks.h"
#include "app/services/updates/Updater.h"
#include "app/viewmodels/SettingsContent.h"
#include "app/widgets/settings/NotificationSections.h"
#include "app/widgets/settings/SettingsParts.h"
#include "app/widgets/shared/ColorRoles.h"
#include "app/widgets/shared/Marks.h"
#include "app/widgets/shared/PlainText.h"
#include "app/widgets/shared/Section.h"
#include "app/widgets/shared/TextStyles.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

namespace ambervale::app {

namespace {

// Copies what the updater knows into a plain value, so the wording can be worked out without the
// updater itself.
settings::UpdateInputs updateInputs(const Updater& updater) {
    using S = settings::UpdateInputs::State;
    settings::UpdateInputs in;
    in.currentVersion = updater.currentVersion();
    const auto& state = updater.state();
    // The kinds map one to one and there is no default branch, which lets compilers that check
    // enum switches point out a kind added later. Until it gets a case here, such a kind would
    // leave the state at its initial value.
    switch (state.kind) {
    case Updater::State::Kind::idle:
        in.state = S::idle;
        break;
    case Updater::State::Kind::checking:
        in.state = S::checking;
        break;
    case Updater::State::Kind::upToDate:
        in.state = S::upToDate;
        break;
    case Updater::State::Kind::available:
        in.state = S::available;
        break;
    case Updater::State::Kind::downloading:
        in.state = S::downloading;
        break;
    case Updater::State::Kind::failed:
        in.state = S::failed;
        break;
    }
    // Version and text are copied whatever the kind is; it is up to the reader of these inputs to
    // use the one that fits the state.
    in.availableVersion = state.version;
    in.failure = state.text;
    // Filled independently of the state, so an update found earlier is still passed on while, say,
    // a new check is running. With nothing found, the field stays unset.
    if (const auto& found = updater.found())
        in.found = settings::UpdateInputs::Found{found->version, found->ready};
    return in;
}

} // namespace

GeneralTab::GeneralTab(AppModel& model, QWidget* parent) : QWidget(parent), model_(model) {
    setObjectName(QStringLiteral("settings.general"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* form = new Form(this);
    outer->addWidget(form);

    Section* first = form->addSection();
    launch_ = plainCheckBox(QStringLiteral("Open Ambervale at login"));
    launch_->setObjectName(QStringLiteral("settings.general.launchAtLogin"));
    first->addRow(launch_);
    returnLinks_ = plainCheckBox(QStringLiteral("Bring sign-ins back to the right Claude"));
    returnLinks_->setObjectName(QStringLiteral("settings.general.returnLinks"));
    // The row is kept, not just the check box, so that refresh() can hide the switch together with
    // its explanation.
    returnLinksRow_ =
        explainedSwitch(returnLinks_, QStringLiteral("When you connect a plugin or sign in, the browser returns to the "
                                                     "Claude you started from. Your browser then asks to open "
                                                     "Ambervale, which passes it on."));
    first->addRow(returnLinksRow_);
    autoFix_ = plainCheckBox(QStringLiteral("Reopen a Claude opened from the wrong Dock icon"));
    autoFix_->setObjectName(QStringLiteral("settings.general.autoFix"));
    first->addRow(explainedSwitch(autoFix_, QStringLiteral("If an account's Claude starts on the Default account "
                                                           "instead, quit it within a minute and reopen it on the "
                                                           "right one.")));

    Section* updates = form->addSection(QStringLiteral("Updates"));
    autoCheck_ = plainCheckBox(QStringLiteral("Check for updates automatically"));
    autoCheck_->setObjectName(QStringLiteral("settings.general.autoCheck"));
    updates->addRow(autoCheck_);
    autoInstall_ = plainCheckBox(QStringLiteral("Install updates automatically"));
    autoInstall_->setObjectName(QStringLiteral("settings.general.autoInstall"));
    updates->addRow(autoInstall_);
    auto* statusRow = new QWidget;
    auto* row = new QHBoxLayout(statusRow);
    row->setContentsMargins(0, 0, 0, 0);
    updateLine_ = plainLabel(QString(), statusRow);
    updateLine_->setObjectName(QStringLiteral("settings.general.updateLine"));
    updateLine_->setFont(textFont(TextStyle::callout));
    updateLine_->setWordWrap(true);
    setForeground(updateLine_, ColorRole::secondary);
    // The label alone stretches, so a long status wraps in the width that the two buttons leave.
    row->addWidget(updateLine_, 1, Qt::AlignVCenter);
    // Has no title yet; refresh() gives it one or hides it, depending on the updater's state.
    updateButton_ = plainButton(QString(), statusRow);
    updateButton_->setObjectName(QStringLiteral("settings.general.updateButton"));
    row->addWidget(updateButton_, 0, Qt::AlignVCenter);
    checkNow_ = plainButton(QStringLiteral("Check Now"), statusRow);
    checkNow_->setObjectName(QStringLiteral("settings.general.checkNow"));
    row->addWidget(checkNow_, 0, Qt::AlignVCenter);
    updates->addRow(statusRow);

    // Gets the model directly and looks after itself: refresh() below doesn't touch it.
    form->addWidget(new NotificationSections(model));

    error_ = errorMark(QString());
    error_->setObjectName(QStringLiteral("settings.general.error"));
    error_->label()->setFont(textFont(TextStyle::caption));
    form->addWidget(error_);
    form->finish();

    connect(launch_, &QCheckBox::toggled, this, [this](bool on) {
        model_.setLaunchAtLogin(on);
        // A change the system refused shows its real state again; the model announces only changes.
        showChecked(launch_, model_.launchAtLogin());
    });
    connect(returnLinks_, &QCheckBox::toggled, this, [this](bool on) { model_.returnLinks().setOn(on); });
    connect(autoFix_, &QCheckBox::toggled, this, [this](bool on) { model_.setAutoFixWrongAccount(on); });
    // Refreshes at once because the install switch is enabled or disabled by this setting.
    connect(autoCheck_, &QCheckBox::toggled, this, [this](bool on) {
        model_.updater().setAutoCheck(on);
        refresh();
    });
    connect(autoInstall_, &QCheckBox::toggled, this, [this](bool on) { model_.updater().setAutoInstall(on); });
    connect(updateButton_, &QPushButton::clicked, this, [this] { model_.updater().runUpdateAction(); });
    connect(checkNow_, &QPushButton::clicked, this, [this] { model_.updater().check(true, false); });
    // Launch at login, the last error and the wrong-account setting are shown directly. Profiles
    // and accounts are listed so that the number of return-link accounts, which decides whether
    // that row shows, is read again.
    connect(&model, &AppModel::changed, this, [this](AppModel::Field field) {
        using F = AppModel::Field;
        if (field == F::launchAtLogin || field == F::lastError || field == F::profiles ||
            field == F::autoFixWrongAccount || field == F::accounts)
            refresh();
    });
    // The updater and the return links announce their own changes, separately from the model's
    // signal, so each needs its own connection.
    connect(&model.updater(), &Updater::changed, this, &GeneralTab::refresh);
    connect(&model.returnLinks(), &ReturnLinks::onChanged, this, &GeneralTab::refresh);
    // Gives the page its first contents, and so comes after every widget it uses has been made.
    refresh();
}

// Reads the present state from the model, the return links and the updater, and sets the widgets
// to match. It ignores which signal brought it here, so extra calls do no more than repeat the
// work.
void GeneralTab::refresh() {
    showChecked(launch_, model_.launchAtLogin());
    // Choosing the right Claude matters only from two accounts up: with none or one the row is
    // hidden, with two it appears. The switch keeps its stored state while hidden.
    returnLinksRow_->setVisible(model_.returnLinks().accounts().size() >= 2);
    showChecked(returnLinks_, model_.returnLinks().on());
    showChecked(autoFix_, model_.autoFixWrongAccount());
    const Updater& updater = model_.updater();
    showChecked(autoCheck_, updater.autoCheck());
    showChecked(autoInstall_, updater.autoInstall());
    // Only the enabled state follows automatic checking. The check mark still shows the stored
    // install setting, so it is there again when checking is switched back on.
    autoInstall_->setEnabled(updater.autoCheck());
    const auto in = updateInputs(updater);
    updateLine_->setText(QString::fromStdString(settings::updateText(in)));
    // No title means there is nothing to do about updates just now, so the button is hidden rather
    // than left without text.
    if (auto title = settings::updateButton(in)) {
        updateButton_->setText(literalMnemonic(QString::fromStdString(*title)));
        updateButton_->show();
    } else {
        updateButton_->hide();
    }
    // With no error the text is set to empty, which removes a message from an earlier failure.
    error_->setText(QString::fromStdString(model_.lastError().value_or("")));
}

} // namespace ambervale::app
