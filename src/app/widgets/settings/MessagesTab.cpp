/*
 * Builds the messaging settings and keeps them in step with the model's configuration. A user's
 * change copies the configuration, alters one field and hands the copy to setConfig; switches and
 * limits then persist at once, while the name goes through TrellNameSave, which waits out a pause.
 * In the other direction, the model's config signal leads to refresh, which fills the controls
 * without setting off their handlers. Account rows are rebuilt only when the ids or their order
 * change; other account changes update the rows in place.
 */
#include "app/widgets/settings/MessagesTab.h"

#include "app/model/AppModel.h"
#include "app/viewmodels/SettingsContent.h"
#include "app/widgets/settings/SettingsParts.h"
#include "app/widgets/shared/ColorRoles.h"
#include "app/widgets/shared/PlainText.h"
#include "app/widgets/shared/Section.h"
#include "app/widgets/shared/TextStyles.h"
#include "core/profiles/ProfileNaming.h"

#include <QCheckBox>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace ambervale::app {

namespace {

constexpr Seconds namePause{0.7};

QString qs(const std::string& text) {
    return QString::fromStdString(text);
}

// The spin box shows the stored value within its range; filling it never writes.
void fill(QSpinBox* box, double stored) {
    // A NaN passes through std::clamp unchanged, and converting it to int is undefined, so it
    // shows as the minimum. Other values are clamped and then cut to whole numbers: 24.5 within
    // the range shows as 24.
    const double shown =
        std::isnan(stored) ? box->minimum() : std::clamp(stored, double(box->minimum()), double(box->maximum()));
    // Unblocked, setValue would emit valueChanged and the limit handlers would save the clamped
    // number over the stored one.
    const QSignalBlocker quiet(box);
    box->setValue(static_cast<int>(shown));
}

} // namespace

TrellNameSave& TrellNameSave::of(AppModel& model) {
    // The constructor makes the instance a direct child of the model, so this lookup finds it
    // again and a reopened window shares the same pending save.
    if (auto* existing = model.findChild<TrellNameSave*>(QString(), Qt::FindDirectChildrenOnly))
        return *existing;
    return *new TrellNameSave(model);
}

TrellNameSave::TrellNameSave(AppModel& model) : QObject(&model), model_(model) {}

void TrellNameSave::saveSoon() {
    // Each call takes a new number and the waiting callback keeps its own. Two quick keystrokes
    // give 1 and 2; when the first callback runs it holds 1 against 2 and returns, so only the
    // second saves.
    const std::uint64_t mine = ++generation_;
    pending_ = true;
    model_.scheduler().after(namePause, this, [this, mine] {
        if (mine != generation_)
            return; // replaced or cancelled
        pending_ = false;
        save();
    });
}

void TrellNameSave::saveNow() {
    // Moving the number on makes a callback still waiting return early, so Return doesn't lead to
    // a second save when the pause ends.
    ++generation_;
    pending_ = false;
    save();
}

void TrellNameSave::save() {
    if (!settings::savesTrellName(model_.config().trellName))
        return;
    model_.persist();
}

MessagesTab::MessagesTab(AppModel& model, QWidget* parent) : QWidget(parent), model_(model) {
    setObjectName(QStringLiteral("settings.messages"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* form = new Form(this);
    outer->addWidget(form);

    Section* first = form->addSection();
    enabled_ = plainCheckBox(QStringLiteral("Sessions can message each other"));
    enabled_->setObjectName(QStringLiteral("settings.messages.enabled"));
    first->addRow(enabled_);
    first->setFooter(QStringLiteral("Which sessions may do so is ticked in the Ambervale window, under Sessions."));

    nameSection_ = form->addSection();
    name_ = new QLineEdit;
    name_->setObjectName(QStringLiteral("settings.messages.trellName"));
    nameSection_->addRow(QStringLiteral("Name sessions write to"), name_);

    accounts_ = form->addSection(QStringLiteral("Accounts that take part"));
    accountRows_ = new QWidget;
    accountColumn_ = new QVBoxLayout(accountRows_);
    accountColumn_->setContentsMargins(0, 0, 0, 0);
    accountColumn_->setSpacing(8);
    accounts_->addRow(accountRows_);

    Section* limits = form->addSection(QStringLiteral("Limits"));
    // The label and box parameters are references to the member pointers, so each call fills in
    // the fields that refresh uses later. The range is set before the handlers are connected, so
    // it can't trigger a save.
    auto stepperRow = [limits](QLabel*& label, QSpinBox*& box, int low, int high, const char* name) {
        auto* row = new QWidget;
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(0, 0, 0, 0);
        label = plainLabel(QString(), row);
        label->setObjectName(QStringLiteral("settings.messages.%1Label").arg(QLatin1String(name)));
        line->addWidget(label, 1);
        box = new QSpinBox(row);
        box->setObjectName(QStringLiteral("settings.messages.%1").arg(QLatin1String(name)));
        box->setRange(low, high);
        box->setSingleStep(1);
        // With tracking on, typing 12 would report 1 and then 12, and each report would be saved.
        box->setKeyboardTracking(false);
        line->addWidget(box);
        limits->addRow(row);
    };
    stepperRow(perMinuteLabel_, perMinute_, int(settings::minMessagesPerMinute), int(settings::maxMessagesPerMinute),
               "maxMessagesPerMinute");
    stepperRow(hoursLabel_, hours_, int(settings::minReplyMemoryHours), int(settings::maxReplyMemoryHours),
               "replyMemoryHours");
    form->finish();

    connect(enabled_, &QCheckBox::toggled, this, [this](bool on) {
        auto config = model_.config();
        config.enabled = on;
        model_.setConfig(std::move(config));
        model_.persist();
    });
    // textEdited fires only for the user's edits, not for the setText in refresh, so showing a
    // name from the model doesn't start a save.
    connect(name_, &QLineEdit::textEdited, this, [this](const QString& text) {
        auto config = model_.config();
        config.trellName = text.toStdString();
        model_.setConfig(std::move(config));
        TrellNameSave::of(model_).saveSoon();
    });
    connect(name_, &QLineEdit::returnPressed, this, [this] { TrellNameSave::of(model_).saveNow(); });
    // A step moves the stored value by one (a typed value is taken as it is), so a stored value the
    // box cannot show (a hand-edited 500, 24.5 hours) steps from what is stored.
    connect(perMinute_, &QSpinBox::valueChanged, this, [this](int value) {
        auto config = model_.config();
        // What the box showed before the change, worked out as fill does. A stored 500 above the
        // maximum shows as the maximum, so one step down gives -1 and moves the 500 itself; a
        // difference other than 1 or -1 stores the box's value.
        const std::int64_t shown =
            std::clamp(config.maxMessagesPerMinute, settings::minMessagesPerMinute, settings::maxMessagesPerMinute);
        const std::int64_t delta = value - shown;
        config.maxMessagesPerMinute = delta == 1 || delta == -1
                                          ? settings::stepMessagesPerMinute(config.maxMessagesPerMinute, int(delta))
                                          : value;
        model_.setConfig(std::move(config));
        model_.persist();
        // A step may leave the stored value outside the range, so the box is filled again from
        // what is stored.
        refresh();
    });
    connect(hours_, &QSpinBox::valueChanged, this, [this](int value) {
        auto config = model_.config();
        const double stored = config.replyMemoryHours;
        // The cut to int must match fill: a stored 24.5 shows as 24, so a step to 25 gives 1 and
        // is applied to 24.5. NaN counts as the minimum, as it is shown.
        const int shown = std::isnan(stored)
                              ? hours_->minimum()
                              : int(std::clamp(stored, settings::minReplyMemoryHours, settings::maxReplyMemoryHours));
        const int delta = value - shown;
        config.replyMemoryHours =
            delta == 1 || delta == -1 ? settings::stepReplyMemoryHours(stored, delta) : double(value);
        model_.setConfig(std::move(config));
        model_.persist();
        refresh();
    });
    connect(&model, &AppModel::changed, this, [this](AppModel::Field field) {
        if (field == AppModel::Field::config)
            refresh();
    });
    refresh();
}

QCheckBox* MessagesTab::accountSwitch(const std::string& id) const {
    auto row = rows_.find(id);
    return row == rows_.end() ? nullptr : row->second.toggle;
}

// Changed labels, switches and allow lists don't cause a rebuild; refresh handles those. This also
// keeps a switch alive while its own toggled signal runs, since its change leaves the ids alone.
void MessagesTab::rebuildAccounts() {
    const auto& accounts = model_.config().accounts;
    std::string order;
    // The newline ends each id, so that "ab", "c" and "a", "bc" give different strings.
    for (const auto& account : accounts)
        order += account.id() + '\n';
    if (order == rowOrder_)
        return;
    rowOrder_ = order;
    // Deleting a row's widget also deletes its switch and label and takes it out of the layout, so
    // the pointers in rows_ dangle until the clear below.
    for (auto& [id, row] : rows_)
        delete row.widget;
    rows_.clear();
    for (const auto& account : accounts) {
        auto* widget = new QWidget(accountRows_);
        auto* column = new QVBoxLayout(widget);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(4);
        auto* toggle = plainCheckBox(oneLine(qs(profiles::ProfileNaming::titleCase(account.label))), widget);
        toggle->setObjectName(QStringLiteral("settings.messages.account.") + qs(account.id()));
        column->addWidget(toggle);
        QLabel* allowed = plainLabel(QString(), widget);
        allowed->setObjectName(toggle->objectName() + QStringLiteral(".allowed"));
        allowed->setFont(textFont(TextStyle::caption));
        allowed->setWordWrap(true);
        // At most two lines.
        allowed->setMaximumHeight(QFontMetrics(allowed->font()).lineSpacing() * 2 + 2);
        setForeground(allowed, ColorRole::secondary);
        column->addWidget(allowed);
        accountColumn_->addWidget(widget);
        // Copied for the handler, which runs after the loop's account reference has ended and
        // looks the account up again in the current configuration.
        const std::string id = account.id();
        connect(toggle, &QCheckBox::toggled, this, [this, id](bool on) {
            auto config = model_.config();
            for (auto& entry : config.accounts)
                if (entry.id() == id)
                    entry.enabled = on;
            model_.setConfig(std::move(config));
            model_.persist();
        });
        rows_[id] = Row{widget, toggle, allowed};
    }
}

void MessagesTab::refresh() {
    const auto& config = model_.config();
    showChecked(enabled_, config.enabled);
    // While the user types, the field already holds what the configuration holds.
    if (name_->text().toStdString() != config.trellName)
        name_->setText(qs(config.trellName));
    nameSection_->setFooter(qs(settings::trellNameFooter(config.trellName)));

    rebuildAccounts();
    for (const auto& account : config.accounts) {
        auto row = rows_.find(account.id());
        if (row == rows_.end())
            continue;
        row->second.toggle->setText(literalMnemonic(oneLine(qs(profiles::ProfileNaming::titleCase(account.label)))));
        showChecked(row->second.toggle, account.enabled);
        const auto line = settings::mayMessageLine(account.allowedSessions);
        row->second.allowed->setVisible(line.has_value());
        row->second.allowed->setText(line ? oneLine(qs(*line)) : QString());
        row->second.allowed->setToolTip(line ? plainToolTip(settings::mayMessageTooltip(account.allowedSessions))
                                             : QString());
    }

    perMinuteLabel_->setText(qs(settings::messagesPerMinuteLabel(config.maxMessagesPerMinute)));
    hoursLabel_->setText(qs(settings::replyMemoryLabel(config.replyMemoryHours)));
    fill(perMinute_, double(config.maxMessagesPerMinute));
    fill(hours_, config.replyMemoryHours);
}

} // namespace ambervale::app
