/*
 * Shows the notification settings and writes each change straight to the user defaults. The plain
 * switches are each bound to one key; the account switches instead share muted_, the set of ids
 * switched off, which is stored whole after each change. The parts below the master switch sit in
 * one container that is shown or hidden with it. A change of the model's profiles rebuilds the
 * account rows from muted_ without reading the defaults again.
 */
#include "app/widgets/settings/NotificationSections.h"

#include "app/model/AppModel.h"
#include "app/model/NotifyPrefs.h"
#include "app/widgets/shared/ColorRoles.h"
#include "app/widgets/shared/Icons.h"
#include "app/widgets/shared/PlainText.h"
#include "app/widgets/shared/ProfileColor.h"
#include "app/widgets/shared/Section.h"
#include "app/widgets/shared/TextStyles.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QVBoxLayout>

namespace ambervale::app {

namespace {

constexpr int dotSide = 8;
constexpr int dotSpacing = 6;
constexpr int lineSpacing = 2;

// A switch with its title, and below it the explanation in a smaller, secondary style.
QWidget* switchRow(QCheckBox* box, const char* explanation) {
    // The layout makes the box and the label children of the row, so whoever owns the row owns
    // both.
    auto* row = new QWidget;
    auto* column = new QVBoxLayout(row);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(lineSpacing);
    column->addWidget(box);
    auto* text = plainLabel(explanation);
    text->setWordWrap(true);
    setTextStyle(text, TextStyle::caption);
    setForeground(text, ColorRole::secondary);
    column->addWidget(text);
    return row;
}

QPixmap dot(const QColor& colour) {
    QPixmap pixmap(dotSide, dotSide);
    // A new pixmap's contents are undefined, so it is cleared before the circle is drawn; the
    // corners stay see-through.
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(colour);
    painter.drawEllipse(0, 0, dotSide, dotSide);
    return pixmap;
}

// A switch bound to a user default that counts as on when absent.
QCheckBox* boundSwitch(Defaults& defaults, const char* key, const char* title) {
    auto* box = new QCheckBox(QString::fromUtf8(title));
    // Set before the connection is made, so showing the default doesn't write it and an absent key
    // stays absent.
    box->setChecked(defaults.boolean(key).valueOr(true));
    // The handler keeps a reference to defaults and the bare key pointer, so both must outlive the
    // box. With no receiver given, the connection lasts as long as the box.
    QObject::connect(box, &QCheckBox::toggled, [&defaults, key](bool on) { (void)defaults.set(key, on); });
    return box;
}

} // namespace

NotificationSections::NotificationSections(AppModel& model, QWidget* parent) : QWidget(parent), model_(model) {
    Defaults& defaults = model_.defaults();
    // Needed before rebuildAccounts, which ticks the account switches by it.
    muted_ = NotifyPrefs::muted(defaults);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(18);
    enabled_ = boundSwitch(defaults, NotifyPrefs::enabledKey, "Session notifications");
    auto* master = new Section;
    master->addRow(switchRow(enabled_,
                             "Ambervale tells you when a Claude Code session finishes or waits for you, with its "
                             "account's name, and a click opens it in the right Claude."));
    layout->addWidget(master);

    details_ = new QWidget;
    auto* detailsLayout = new QVBoxLayout(details_);
    detailsLayout->setContentsMargins(0, 0, 0, 0);
    detailsLayout->setSpacing(18);

    auto* kinds = new Section;
    finished_ = boundSwitch(defaults, NotifyPrefs::finishedKey, "When a session finishes");
    waiting_ = boundSwitch(defaults, NotifyPrefs::waitingKey, "When a session needs your answer");
    skipFront_ = boundSwitch(defaults, NotifyPrefs::skipFrontKey, "Not while that Claude is in front");
    kinds->addRow(switchRow(finished_, "After it's worked at least 30 seconds, so quick replies stay quiet."));
    kinds->addRow(switchRow(waiting_, "When Claude Code reports it's waiting on you, such as for a permission."));
    kinds->addRow(switchRow(skipFront_, "You're already looking at it."));
    test_ = new QPushButton(QStringLiteral("Send Test Notifications"));
    connect(test_, &QPushButton::clicked, this, [this] { model_.sendTestNotifications(); });
    auto* buttonRow = new QWidget;
    auto* buttonLine = new QHBoxLayout(buttonRow);
    buttonLine->setContentsMargins(0, 0, 0, 0);
    buttonLine->addStretch(1);
    buttonLine->addWidget(test_);
    kinds->addRow(buttonRow);
    detailsLayout->addWidget(kinds);

    auto* accountsSection = new Section(QStringLiteral("Notify for"));
    auto* rows = new QWidget;
    accountRows_ = new QVBoxLayout(rows);
    accountRows_->setContentsMargins(0, 0, 0, 0);
    accountsSection->addRow(rows);
    // Kept as the root that accountSwitch searches.
    accounts_ = accountsSection;
    detailsLayout->addWidget(accountsSection);

    // Claude desktop announces its own sessions too, with one setting for every account.
    auto* twice = new Section;
    auto* warning = new QWidget;
    warning->setObjectName(QStringLiteral("notifications.claudeWarning"));
    auto* warningLine = new QHBoxLayout(warning);
    warningLine->setContentsMargins(0, 0, 0, 0);
    warningLine->setSpacing(6);
    warningLine->addWidget(new SymbolLabel("exclamationmark.triangle.fill", ColorRole::orange,
                                           textFont(TextStyle::callout).pointSizeF(), warning),
                           0, Qt::AlignTop);
    QLabel* warningText = plainLabel("Turn off Claude's own notifications, or you'll get two of each. All your "
                                     "Claudes share that one setting.",
                                     warning);
    warningText->setFont(textFont(TextStyle::callout));
    warningText->setWordWrap(true);
    warningLine->addWidget(warningText, 1, Qt::AlignTop);
    // The button is made only when the service supplies a way to open the settings. The handler
    // captures a copy of the callable, not the reference, so it doesn't depend on the model's
    // services staying unchanged.
    if (const auto& openSettings = model_.services().openNotificationSettings) {
        auto* open = plainButton(QStringLiteral("Open Notification Settings\u2026"), warning);
        open->setObjectName(QStringLiteral("notifications.openSettings"));
        connect(open, &QPushButton::clicked, this, [openSettings] { openSettings(); });
        warningLine->addWidget(open, 0, Qt::AlignTop);
    }
    twice->addRow(warning);
    detailsLayout->addWidget(twice);
    layout->addWidget(details_);
    layout->addStretch(1);

    // By now the layout has made details_ a child; shown without a parent, it would open as a
    // window of its own. The first state is set by hand because toggled fires only on a change.
    details_->setVisible(enabled_->isChecked());
    connect(enabled_, &QCheckBox::toggled, details_, &QWidget::setVisible);
    rebuildAccounts();
    connect(&model_, &AppModel::changed, this, [this](AppModel::Field field) {
        if (field == AppModel::Field::profiles)
            rebuildAccounts();
    });
}

void NotificationSections::rebuildAccounts() {
    // takeAt hands over the item and leaves its widget alive, so both are deleted here. It returns
    // null once the layout is empty, which ends the loop.
    while (QLayoutItem* item = accountRows_->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    for (const auto& profile : model_.profiles()) {
        if (!profile.code)
            continue;
        const std::string id = profile.id();
        auto* row = new QWidget;
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(0, 0, 0, 0);
        line->setSpacing(dotSpacing);
        auto* box = new QCheckBox;
        // accountSwitch finds the box by this name, so it must stay the bare id.
        box->setObjectName(QString::fromStdString(id));
        // The set holds the ids switched off, so an account not seen before starts ticked.
        box->setChecked(!muted_.contains(id));
        auto* colour = new QLabel;
        colour->setPixmap(dot(ProfileColor::color(profile)));
        // The account's name is outside text: plain, and no buddy that would take "&" for a shortcut.
        auto* name = plainLabel(profile.displayName(), row);
        line->addWidget(box);
        line->addWidget(colour, 0, Qt::AlignVCenter);
        line->addWidget(name, 0, Qt::AlignVCenter);
        line->addStretch(1);
        // The id is captured by value because the loop's profile reference ends before the handler
        // runs. Ids without a row stay in muted_, so an account that goes and comes back keeps its
        // setting.
        connect(box, &QCheckBox::toggled, this, [this, id](bool on) {
            if (on)
                muted_.erase(id);
            else
                muted_.insert(id);
            storeMuted();
        });
        accountRows_->addWidget(row);
    }
}

// Writes the full set in its sorted order. When the last muted account is ticked again, this
// stores an empty list in place of the old one.
void NotificationSections::storeMuted() {
    Json list = Json::array();
    for (const auto& id : muted_)
        list.push_back(id);
    (void)model_.defaults().set(NotifyPrefs::mutedKey, std::move(list));
}

QCheckBox* NotificationSections::accountSwitch(const std::string& accountID) const {
    return accounts_->findChild<QCheckBox*>(QString::fromStdString(accountID));
}

// isVisible would also be false while the window itself isn't shown; isHidden tells only what the
// master switch set.
bool NotificationSections::detailsShown() const {
    return !details_->isHidden();
}

} // namespace ambervale::app
