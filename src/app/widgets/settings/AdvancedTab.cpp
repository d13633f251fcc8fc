/*
 * Builds the Advanced page and keeps it in step with the model. The constructor makes the widgets,
 * connects them and ends with a refresh, which fills in whatever depends on the model. A switch
 * writes its one setting into the model's configuration, has it saved and refreshes the page;
 * changes made elsewhere arrive through the model's changed signal and lead to the same refresh.
 * The path rows are the one part whose widgets come and go, and they are rebuilt when their ids,
 * labels or order differ from the last time. The doctor buttons run the command in a terminal and
 * report the result through the model's last error.
 */
#include "app/widgets/settings/AdvancedTab.h"

#include "app/model/AppModel.h"
#include "app/viewmodels/SettingsContent.h"
#include "app/widgets/settings/SettingsParts.h"
#include "app/widgets/shared/Marks.h"
#include "app/widgets/shared/PlainText.h"
#include "app/widgets/shared/Section.h"
#include "app/widgets/shared/SettingRow.h"
#include "app/widgets/shared/TextStyles.h"
#include "app/widgets/shared/ValueText.h"
#include "core/common/Paths.h"
#include "core/profiles/ProfileLaunchers.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include <filesystem>

namespace ambervale::app {

namespace {

constexpr int rowSpacing = 8;

QString qs(const std::string& text) {
    return QString::fromStdString(text);
}

// Gives settings::pathRows a plain function from path to shown text, which it takes as an
// argument.
std::string tilde(const std::string& path) {
    return tildify(path);
}

} // namespace

AdvancedTab::AdvancedTab(AppModel& model, QWidget* parent) : QWidget(parent), model_(model) {
    setObjectName(QStringLiteral("settings.advanced"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* form = new Form(this);
    outer->addWidget(form);

    Section* help = form->addSection(QStringLiteral("Help"));
    // Made without a title: refresh() sets it from the number of issues the setup checks found.
    checkSetup_ = plainButton(QString());
    checkSetup_->setObjectName(QStringLiteral("settings.advanced.checkSetup"));
    help->addRow(new SettingRow(QStringLiteral("Check that everything is set up right"), rowSpacing, checkSetup_));
    openLog_ = plainButton(QStringLiteral("Open Log"));
    openLog_->setObjectName(QStringLiteral("settings.advanced.openLog"));
    help->addRow(new SettingRow(QStringLiteral("What Ambervale did, line by line"), rowSpacing, openLog_));
    logText_ = plainCheckBox(QStringLiteral("Write message text to the log"));
    logText_->setObjectName(QStringLiteral("settings.advanced.logMessageText"));
    help->addRow(logText_);
    logWarning_ = warningMark(QStringLiteral("The log then holds everything your sessions send each other."));
    logWarning_->setObjectName(QStringLiteral("settings.advanced.logWarning"));
    logWarning_->label()->setFont(textFont(TextStyle::caption));
    help->addRow(logWarning_);

    Section* versions = form->addSection(QStringLiteral("Claude Code versions"));
    versions->setFooter(QStringLiteral("Messages between accounts rely on parts of Claude Code that aren't documented, "
                                       "so Ambervale checks each new version first."));
    // Cuts a list too long for the row at its start, so the versions at the end stay readable.
    tested_ = new ValueText(QString(), ValueText::Style::secondary, Qt::ElideLeft);
    tested_->setObjectName(QStringLiteral("settings.advanced.tested"));
    versions->addRow(new SettingRow(QStringLiteral("Tested"), rowSpacing, tested_));
    auto* untestedCell = new QWidget;
    auto* untestedLine = new QHBoxLayout(untestedCell);
    untestedLine->setContentsMargins(0, 0, 0, 0);
    untestedLine->setSpacing(rowSpacing);
    untested_ = new ValueText(QString(), ValueText::Style::secondary, Qt::ElideLeft, untestedCell);
    untested_->setObjectName(QStringLiteral("settings.advanced.untested"));
    untestedLine->addWidget(untested_, 1);
    trust_ = plainButton(QStringLiteral("Trust Them"), untestedCell);
    trust_->setObjectName(QStringLiteral("settings.advanced.trust"));
    untestedLine->addWidget(trust_);
    // Kept as a member so that refresh() can hide the label, the versions and the Trust button
    // together.
    untestedRow_ = new SettingRow(QStringLiteral("Running, not tested"), rowSpacing, untestedCell);
    versions->addRow(untestedRow_);
    pause_ = plainCheckBox(QStringLiteral("Pause messages when an untested Claude Code version appears"));
    pause_->setObjectName(QStringLiteral("settings.advanced.pauseOnUnknownVersion"));
    versions->addRow(pause_);
    autoTrust_ = plainCheckBox(QStringLiteral("Trust a new version by itself when it passes the compatibility check"));
    autoTrust_->setObjectName(QStringLiteral("settings.advanced.autoTrust"));
    autoTrust_->setToolTip(plainToolTip("Same peer protocol, every registry field present, and its sessions' inboxes "
                                        "answering. Nothing is sent to the sessions."));
    versions->addRow(autoTrust_);

    Section* where = form->addSection(QStringLiteral("Where things are"));
    // The path rows get a container and a layout of their own, so refresh() can delete and add
    // rows without touching the section around them.
    pathRows_ = new QWidget;
    pathColumn_ = new QVBoxLayout(pathRows_);
    pathColumn_->setContentsMargins(0, 0, 0, 0);
    pathColumn_->setSpacing(8);
    where->addRow(pathRows_);

    pellmoor_ = form->addSection(QStringLiteral("pellmoor"));
    pellmoor_->setFooter(QStringLiteral("The pellmoor command is installed too. Its accounts and Ambervale's are the "
                                        "same ones; these run it in Terminal."));
    auto* buttons = new QWidget;
    auto* buttonLine = new QHBoxLayout(buttons);
    buttonLine->setContentsMargins(0, 0, 0, 0);
    doctor_ = plainButton(QStringLiteral("Doctor"), buttons);
    doctor_->setObjectName(QStringLiteral("settings.advanced.doctor"));
    doctorFix_ = plainButton(QStringLiteral("Doctor --fix"), buttons);
    doctorFix_->setObjectName(QStringLiteral("settings.advanced.doctorFix"));
    buttonLine->addWidget(doctor_);
    buttonLine->addWidget(doctorFix_);
    buttonLine->addStretch(1);
    pellmoor_->addRow(buttons);
    form->finish();

    connect(checkSetup_, &QPushButton::clicked, this, [this] { model_.show("doctor"); });
    connect(openLog_, &QPushButton::clicked, this, [this] {
        // A log that does not exist yet opens nothing and reports nothing.
        std::error_code ec;
        const auto file = model_.logFile();
        // The overload taking an error code returns false, rather than throwing, when the file
        // can't be examined.
        if (std::filesystem::is_regular_file(file, ec))
            model_.open(file.string());
    });
    // Ties a check box to one bool of the configuration, named by a pointer to member, so the
    // three switches share one handler. Each toggle copies the configuration as it is at that
    // moment, changes the one field and hands the whole back, which keeps changes made to other
    // fields since the page was built. The new configuration is set before persist(), which takes
    // no argument and so relies on what the model already holds. The refresh then brings dependent
    // rows along: switching message text on shows the log warning.
    auto bindSwitch = [this](QCheckBox* box, bool messaging::TrellConfig::*field) {
        connect(box, &QCheckBox::toggled, this, [this, field](bool on) {
            auto config = model_.config();
            config.*field = on;
            model_.setConfig(std::move(config));
            model_.persist();
            refresh();
        });
    };
    bindSwitch(logText_, &messaging::TrellConfig::logMessageText);
    bindSwitch(pause_, &messaging::TrellConfig::pauseOnUnknownVersion);
    bindSwitch(autoTrust_, &messaging::TrellConfig::autoTrustCompatibleVersions);
    // Doesn't refresh by itself; the versions shown follow when the model announces a changed
    // configuration or snapshot.
    connect(trust_, &QPushButton::clicked, this, [this] { model_.trustCurrentVersions(); });
    connect(doctor_, &QPushButton::clicked, this, [this] { runPellmoor({"doctor"}); });
    connect(doctorFix_, &QPushButton::clicked, this, [this] { runPellmoor({"doctor", "--fix"}); });
    // These are the fields refresh() draws on: config for the switches, the tested versions and
    // the paths, snapshot for the untested versions and the socket path, doctorChecks for the
    // setup button's title, and cliPath for the pellmoor section. A row that shows something else
    // from the model needs its field added here.
    connect(&model, &AppModel::changed, this, [this](AppModel::Field field) {
        using F = AppModel::Field;
        if (field == F::config || field == F::snapshot || field == F::doctorChecks || field == F::cliPath)
            refresh();
    });
    // Has to stay last: the widget pointers have no initial values in the class, and refresh()
    // uses nearly all of them.
    refresh();
}

// Runs the pellmoor command with these arguments in a terminal. A null desktop means there is no
// terminal to use, and that is reported without trying. Success clears the last error, even one
// left by some other action; failure replaces it. This tab has no error line of its own, so the
// message shows wherever the model's last error is displayed, such as on the General tab.
void AdvancedTab::runPellmoor(std::vector<std::string> arguments) {
    const auto* desktop = model_.desktop();
    if (!desktop) {
        model_.setLastError(std::string("No terminal can be opened here."));
        return;
    }
    auto ran = profiles::ProfileManager::runCLIInTerminal(arguments, *desktop);
    if (!ran.ok())
        model_.setLastError(ran.error().message);
    else
        model_.setLastError(std::nullopt);
}

// Sets each changing part from the model's present state rather than from what changed, so it can
// be called at any time and repeatedly with the same result.
void AdvancedTab::refresh() {
    const auto& config = model_.config();
    const auto& snapshot = model_.snapshot();
    checkSetup_->setText(literalMnemonic(qs(settings::checkSetupTitle(model_.doctorIssues()))));
    showChecked(logText_, config.logMessageText);
    logWarning_->setVisible(config.logMessageText);
    tested_->setFullText(qs(settings::joinedVersions(config.trustedVersions)));
    // With no untested versions running, the whole row goes, and the Trust button with it.
    untestedRow_->setVisible(!snapshot.untrustedVersions.empty());
    std::vector<std::string> untested;
    for (const auto& entry : snapshot.untrustedVersions)
        untested.push_back(entry.text());
    untested_->setFullText(qs(settings::joinedVersions(untested)));
    showChecked(pause_, config.pauseOnUnknownVersion);
    showChecked(autoTrust_, config.autoTrustCompatibleVersions);

    // Path rows, rebuilt only when the set of rows changes.
    const auto rows = settings::pathRows(config, snapshot.socketPath, tilde);
    // A fingerprint of the rows: ids and labels in order, each ended by a newline. Rows x and y
    // labelled X and Y give "x\nX\ny\nY\n". The paths are left out on purpose of the comparison,
    // so a path that merely changes keeps its widgets and gets new text below.
    std::string order;
    for (const auto& row : rows)
        order += row.id + '\n' + row.label + '\n';
    if (order != pathOrder_) {
        pathOrder_ = order;
        // Deleting a row widget also takes it out of the column's layout. The map must be cleared
        // straight after, since its pointers would otherwise refer to deleted widgets.
        for (auto& [id, row] : paths_)
            delete row.first;
        paths_.clear();
        for (const auto& row : rows) {
            // Starts empty; the loop after the rebuild fills in the path, for new and kept rows
            // alike.
            auto* value = new ValueText(QString(), ValueText::Style::secondary, Qt::ElideMiddle);
            value->setObjectName(QStringLiteral("settings.advanced.path.") + qs(row.id));
            value->setFont(textFont(TextStyle::monospacedCaption));
            auto* settingRow = new SettingRow(qs(row.label), rowSpacing, value, pathRows_);
            pathColumn_->addWidget(settingRow);
            // Keyed by id, so ids have to be distinct: a second row with the same id would take
            // over the first one's entry, and the first would no longer be updated or deleted.
            paths_[row.id] = {settingRow, value};
        }
    }
    for (const auto& row : rows)
        if (auto found = paths_.find(row.id); found != paths_.end())
            found->second.second->setFullText(qs(row.path));

    // Without a known command path the section is hidden, footer and doctor buttons included.
    pellmoor_->setVisible(model_.cliPath().has_value());
}

} // namespace ambervale::app
