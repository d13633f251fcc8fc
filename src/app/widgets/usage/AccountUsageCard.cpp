/*
 * Draws one account's usage as a card: title and cost, token figures, weekly budget, a prompt to
 * move a session, and a breakdown by project and model. The constructor builds the widgets once
 * with empty figures; set then stores the profile and figures and passes them to the update
 * helpers, which read those members and the model. The usagecard functions decide wording, tints
 * and which parts show, and the code here only applies their answers. Submitting a budget or a
 * palette change reruns the budget part alone, and the project toggle reruns the breakdown alone.
 */
#include "app/widgets/usage/AccountUsageCard.h"

#include "app/viewmodels/UsageCardContent.h"
#include "app/widgets/shared/ColorRoles.h"
#include "app/widgets/shared/Icons.h"
#include "app/widgets/shared/KeyedRows.h"
#include "app/widgets/shared/Marks.h"
#include "app/widgets/shared/MenuWidgets.h"
#include "app/widgets/shared/PlainText.h"
#include "app/widgets/shared/ProfileColor.h"
#include "app/widgets/shared/TextStyles.h"
#include "app/widgets/shared/ValueText.h"
#include "core/usage/UsageFormat.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QPushButton>
#include <QShowEvent>
#include <QVBoxLayout>

namespace ambervale::app {

namespace {

QString qs(const std::string& text) {
    return QString::fromStdString(text);
}

// The shared label builder: callers pass empty text for labels that are filled later and keep the
// returned pointer. The parent owns the label.
QLabel* styled(const QString& text, TextStyle style, ColorRole role, QWidget* parent) {
    auto* label = plainLabel(text, parent);
    label->setFont(textFont(style));
    setForeground(label, role);
    return label;
}

QLabel* heading(const char* text, QWidget* parent) {
    auto* label = styled(QString::fromUtf8(text), TextStyle::caption, ColorRole::secondary, parent);
    label->setFont(withWeight(textFont(TextStyle::caption), QFont::DemiBold));
    return label;
}

// Builds the button for both forms of the move prompt. Both copies have the same object name, so a
// lookup has to start from the strip or from the button row to tell them apart.
QPushButton* moveButton(QWidget* parent) {
    auto* button = new QPushButton(QString::fromUtf8(usagecard::moveTitle), parent);
    button->setObjectName(QStringLiteral("move"));
    button->setFont(textFont(TextStyle::callout));
    button->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // In a dialog, Enter pressed in a line edit can trigger an auto-default button; switching that
    // off keeps submitting a budget from also starting a move.
    button->setAutoDefault(false);
    return button;
}

} // namespace

// A row of the breakdown: the label cut in the middle, the tokens and the cost in their columns,
// and behind them a bar as long as the row's share of the card's cost.
class UsageBreakdownRow final : public QWidget {
public:
    // The label takes the stretch while tokens and cost have fixed widths, so the figures line up
    // from row to row however long the labels are.
    explicit UsageBreakdownRow(QWidget* parent) : QWidget(parent) {
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(4, 2, 4, 2);
        row->setSpacing(6);
        label_ = new ValueText(QString(), ValueText::Style::primary, Qt::ElideMiddle, this);
        label_->setObjectName(QStringLiteral("label"));
        label_->setFont(textFont(TextStyle::callout));
        row->addWidget(label_, 1);
        tokens_ = styled({}, TextStyle::callout, ColorRole::secondary, this);
        tokens_->setObjectName(QStringLiteral("tokens"));
        tokens_->setFixedWidth(60);
        tokens_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        row->addWidget(tokens_);
        cost_ = styled({}, TextStyle::callout, ColorRole::primary, this);
        cost_->setObjectName(QStringLiteral("cost"));
        cost_->setFixedWidth(70);
        cost_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        row->addWidget(cost_);
    }

    // Can be called repeatedly on the same row. The labels repaint themselves when their text
    // changes; the bar is painted by the row, so a new length or colour needs an explicit update.
    void set(const usagecard::Row& face, const QColor& color) {
        setObjectName(qs(face.key));
        label_->setFullText(oneLine(face.label));
        // The model id in full: the label shows its display name.
        if (!face.help.empty())
            label_->setToolTip(plainToolTip(face.help));
        tokens_->setText(qs(face.tokens));
        cost_->setText(qs(face.cost));
        if (face.bar != bar_ || color != color_) {
            bar_ = face.bar;
            color_ = color;
            update();
        }
    }
    double bar() const { return bar_; }

protected:
    // Qt paints a parent before its children, so the bar lies behind the text. With a width of 300
    // and a bar of 0.25 the fill is 75 pixels wide; a share of zero or less paints nothing.
    void paintEvent(QPaintEvent*) override {
        if (bar_ <= 0)
            return;
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QColor fill = color_;
        fill.setAlphaF(0.12f);
        painter.setPen(Qt::NoPen);
        painter.setBrush(fill);
        painter.drawRoundedRect(QRectF(0, 0, width() * bar_, height()), 3, 3);
    }

private:
    ValueText* label_;
    QLabel* tokens_;
    QLabel* cost_;
    // Zero until the first call to set, so a new row paints no bar.
    double bar_ = 0;
    QColor color_;
};

// Builds the sections from top to bottom, including those that may later be hidden. No figures or
// badge appear until set is called; the profile given here supplies the object name.
AccountUsageCard::AccountUsageCard(AppModel& model, const profiles::ClaudeProfile& profile, QWidget* parent)
    : QFrame(parent), model_(model), profile_(profile) {
    setObjectName(qs("usage.card." + profile.id()));
    column_ = new QVBoxLayout(this);
    column_->setContentsMargins(12, 12, 12, 12);
    column_->setSpacing(10);

    // 1. Title row.
    titleRow_ = new QWidget(this);
    auto* title = new QHBoxLayout(titleRow_);
    title->setContentsMargins(0, 0, 0, 0);
    title->setSpacing(8);
    name_ = new ValueText(QString(), ValueText::Style::primary, Qt::ElideRight, titleRow_);
    name_->setObjectName(QStringLiteral("name"));
    name_->setFont(textFont(TextStyle::headline));
    title->addWidget(name_, 1);
    cost_ = styled({}, TextStyle::headline, ColorRole::primary, titleRow_);
    cost_->setObjectName(QStringLiteral("cost"));
    title->addWidget(cost_);
    column_->addWidget(titleRow_);

    // 2. Token figures.
    auto* statsRow = new QHBoxLayout();
    statsRow->setSpacing(14);
    // Called with empty totals just to get the labels. The value labels are stored in the order
    // stats returns them, and set fills them by index, so that order must not depend on the
    // totals.
    for (const auto& [label, count] : usagecard::stats({})) {
        auto* stat = new QVBoxLayout();
        stat->setSpacing(0);
        auto* value = styled({}, TextStyle::body, ColorRole::primary, this);
        value->setObjectName(qs("stat." + label));
        stats_.push_back(value);
        stat->addWidget(value);
        stat->addWidget(styled(qs(label), TextStyle::caption2, ColorRole::secondary, this));
        statsRow->addLayout(stat);
    }
    statsRow->addStretch(1);
    column_->addLayout(statsRow);

    // 3. Weekly budget.
    auto* budget = new QWidget(this);
    budget->setObjectName(QStringLiteral("budget"));
    budget->setToolTip(plainToolTip(usagecard::budgetHelp));
    auto* budgetColumn = new QVBoxLayout(budget);
    budgetColumn->setContentsMargins(0, 0, 0, 0);
    budgetColumn->setSpacing(4);
    auto* budgetRow = new QHBoxLayout();
    budgetRow->setSpacing(6);
    budgetRow->addWidget(
        styled(QString::fromUtf8(usagecard::budgetTitle), TextStyle::callout, ColorRole::primary, budget));
    budgetRow->addWidget(styled(QStringLiteral("$"), TextStyle::callout, ColorRole::secondary, budget));
    budgetField_ = new QLineEdit(budget);
    budgetField_->setObjectName(QStringLiteral("budget.field"));
    budgetField_->setPlaceholderText(QString::fromUtf8(usagecard::budgetPlaceholder));
    budgetField_->setFixedWidth(84);
    budgetField_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    budgetRow->addWidget(budgetField_);
    budgetRow->addStretch(1);
    weekLine_ = styled({}, TextStyle::callout, ColorRole::secondary, budget);
    weekLine_->setObjectName(QStringLiteral("budget.week"));
    budgetRow->addWidget(weekLine_);
    budgetColumn->addLayout(budgetRow);
    bar_ = new QProgressBar(budget);
    bar_->setObjectName(QStringLiteral("budget.bar"));
    // QProgressBar takes whole numbers, so a range of 1000 gives steps of a tenth of a percent;
    // updateBudget scales its fraction to match.
    bar_->setRange(0, 1000);
    bar_->setTextVisible(false);
    bar_->setFixedHeight(6);
    budgetColumn->addWidget(bar_);
    column_->addWidget(budget);
    // Only Return submits. Leaving the field stores nothing, and the typed text stays until the
    // card is next shown.
    connect(budgetField_, &QLineEdit::returnPressed, this, &AccountUsageCard::submitBudget);

    // 4. Move prompt: the strip near or over the budget, else the small button alone.
    strip_ = new QWidget(this);
    strip_->setObjectName(QStringLiteral("move.strip"));
    // Asks Qt to paint the stylesheet background that updateBudget gives this plain widget.
    strip_->setAttribute(Qt::WA_StyledBackground);
    auto* stripRow = new QHBoxLayout(strip_);
    stripRow->setContentsMargins(8, 8, 8, 8);
    stripRow->setSpacing(8);
    stripRow->addWidget(new SymbolLabel("arrow.left.arrow.right", ColorRole::orange, 14, strip_));
    stripText_ = styled({}, TextStyle::callout, ColorRole::primary, strip_);
    stripText_->setObjectName(QStringLiteral("move.text"));
    stripText_->setWordWrap(true);
    stripRow->addWidget(stripText_, 1);
    auto* stripButton = moveButton(strip_);
    stripRow->addWidget(stripButton);
    column_->addWidget(strip_);
    buttonRow_ = new QWidget(this);
    buttonRow_->setObjectName(QStringLiteral("move.row"));
    auto* buttonRow = new QHBoxLayout(buttonRow_);
    buttonRow->setContentsMargins(0, 0, 0, 0);
    buttonRow->addStretch(1);
    auto* rowButton = moveButton(buttonRow_);
    // Replaces the callout font from moveButton, making the standalone button smaller than the one
    // in the strip.
    rowButton->setFont(textFont(TextStyle::caption));
    buttonRow->addWidget(rowButton);
    column_->addWidget(buttonRow_);
    connect(stripButton, &QPushButton::clicked, this, &AccountUsageCard::move);
    connect(rowButton, &QPushButton::clicked, this, &AccountUsageCard::move);

    // 5. Breakdown, or the text that stands in for it.
    breakdown_ = new QWidget(this);
    breakdown_->setObjectName(QStringLiteral("breakdown"));
    auto* breakdownColumn = new QVBoxLayout(breakdown_);
    breakdownColumn->setContentsMargins(0, 0, 0, 0);
    breakdownColumn->setSpacing(2);
    auto* line = new QFrame(breakdown_);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    setForeground(line, ColorRole::separator);
    breakdownColumn->addWidget(line);
    breakdownColumn->addWidget(heading(usagecard::projectsHeading, breakdown_));
    auto* projects = new QWidget(breakdown_);
    projects->setObjectName(QStringLiteral("projects"));
    auto* projectColumn = new QVBoxLayout(projects);
    projectColumn->setContentsMargins(0, 0, 0, 0);
    projectColumn->setSpacing(0);
    // The project rows get a box and layout of their own, holding nothing else, so syncing them
    // does not have to step around the heading or the toggle.
    projectRows_ = std::make_unique<KeyedRows<UsageBreakdownRow>>(projectColumn);
    projectBox_ = projects;
    breakdownColumn->addWidget(projects);
    toggle_ = new QPushButton(breakdown_);
    toggle_->setObjectName(QStringLiteral("toggle"));
    toggle_->setFlat(true);
    toggle_->setCursor(Qt::PointingHandCursor);
    toggle_->setFont(textFont(TextStyle::caption));
    toggle_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setForeground(toggle_, ColorRole::teal);
    breakdownColumn->addWidget(toggle_, 0, Qt::AlignLeft);
    // The choice is kept in the card and set does not reset it, so an expanded project list stays
    // expanded when new figures arrive.
    connect(toggle_, &QPushButton::clicked, this, [this] {
        showAllProjects_ = !showAllProjects_;
        updateBreakdown();
    });
    auto* modelsHeading = heading(usagecard::modelsHeading, breakdown_);
    modelsHeading->setContentsMargins(0, 4, 0, 0);
    breakdownColumn->addWidget(modelsHeading);
    auto* models = new QWidget(breakdown_);
    models->setObjectName(QStringLiteral("models"));
    auto* modelColumn = new QVBoxLayout(models);
    modelColumn->setContentsMargins(0, 0, 0, 0);
    modelColumn->setSpacing(0);
    modelRows_ = std::make_unique<KeyedRows<UsageBreakdownRow>>(modelColumn);
    modelBox_ = models;
    breakdownColumn->addWidget(models);
    column_->addWidget(breakdown_);
    empty_ = styled(QString::fromUtf8(usagecard::emptyPeriod), TextStyle::callout, ColorRole::secondary, this);
    empty_->setObjectName(QStringLiteral("empty"));
    column_->addWidget(empty_);

    // 6. Replies without a price.
    unpriced_ = warningMark(QString(), this);
    unpriced_->setObjectName(QStringLiteral("unpriced"));
    unpriced_->label()->setFont(textFont(TextStyle::caption));
    column_->addWidget(unpriced_);
}

// Defined in this file because destroying the row containers needs the full definition of
// UsageBreakdownRow, which is found here.
AccountUsageCard::~AccountUsageCard() = default;

// Refreshes the card for a new profile state or new figures. The budget field's text is left
// alone, so a refresh does not wipe out what the user is typing; only its accessible name follows
// the profile.
void AccountUsageCard::set(const profiles::ClaudeProfile& profile, const usagepage::Figures& figures,
                           std::size_t usageAccounts) {
    // The three members are assigned first because the helpers below take no arguments and would
    // otherwise work from the previous profile and figures.
    profile_ = profile;
    figures_ = figures;
    usageAccounts_ = usageAccounts;
    updateBadge();
    name_->setFullText(oneLine(profile.displayName()));
    cost_->setText(qs(usage::UsageFormat::dollars(figures.totals.cost)));
    const auto counts = usagecard::stats(figures.totals);
    // Stops at the shorter of the two lists, so a mismatch cannot index past either end.
    for (std::size_t i = 0; i < counts.size() && i < stats_.size(); ++i)
        stats_[i]->setText(qs(counts[i].second));
    budgetField_->setAccessibleName(oneLine(usagecard::budgetAccessibleName(profile.displayName())));
    updateBudget();
    updateBreakdown();
    const auto unpriced = usagecard::unpricedLine(figures.totals);
    unpriced_->setText(unpriced ? qs(*unpriced) : QString());
}

// Looks the budget up in the model on each call instead of caching it. No entry gives nullopt,
// which stays distinct from a stored budget of 0.
std::optional<double> AccountUsageCard::storedBudget() const {
    const auto budgets = model_.budgets();
    const auto found = budgets.find(profile_.id());
    return found == budgets.end() ? std::nullopt : std::optional(found->second);
}

// Rebuilds the badge only when the account or the photo differs from what the current one was made
// with, so routine refreshes leave the widget in place.
void AccountUsageCard::updateBadge() {
    const auto accounts = model_.accounts();
    const auto found = accounts.find(profile_.id());
    const auto account = found == accounts.end() ? std::nullopt : std::optional(found->second);
    const auto photo = model_.photo(profile_.id());
    // The cache key changes when the image's contents do, so comparing keys detects a new photo
    // without comparing pixels or keeping a copy of the old one.
    const auto photoKey = photo ? std::optional(photo->cacheKey()) : std::nullopt;
    if (badge_ && account == badgeAccount_ && photoKey == badgePhoto_)
        return;
    // On the first call this deletes a null pointer, which does nothing. Later, deleting the old
    // badge also takes it out of the title layout, and the new one goes in at index 0, left of the
    // name.
    delete badge_;
    badge_ = new ProfileBadge(profile_, account, photo, 22, false, titleRow_);
    static_cast<QHBoxLayout*>(titleRow_->layout())->insertWidget(0, badge_);
    badgeAccount_ = account;
    badgePhoto_ = photoKey;
}

// Derives the week line, the bar and the move prompt from the stored budget and the week's cost.
// It works from members and the model alone, so it can run at any time after set, not just when
// figures arrive.
void AccountUsageCard::updateBudget() {
    const auto stored = storedBudget();
    const usagecard::Budget face = usagecard::budget(stored, figures_.weekCost);
    weekLine_->setText(qs(face.weekLine));
    bar_->setVisible(face.bar.has_value());
    if (face.bar) {
        // Adding 0.5 before the cast rounds to the nearest step: 0.4567 becomes 456.7, then 457.2,
        // then 457. A plain cast would give 456.
        bar_->setValue(int(face.bar->value * 1000 + 0.5));
        const QColor tint = face.bar->tint == usagecard::Tint::red      ? roleColor(ColorRole::red)
                            : face.bar->tint == usagecard::Tint::orange ? roleColor(ColorRole::orange)
                                                                        : ProfileColor::color(profile_);
        // The tint goes in as the palette's highlight colour, which styles such as Fusion use for
        // the filled part. The property keeps the same colour readable from outside.
        QPalette palette = bar_->palette();
        palette.setColor(QPalette::Highlight, tint);
        bar_->setPalette(palette);
        bar_->setProperty("tint", tint);
    }
    const usagecard::MovePrompt prompt = usagecard::movePrompt(stored, figures_.weekCost, usageAccounts_);
    // Near and over show the strip, button shows the small button row, and any other kind hides
    // both; the two are never shown together.
    const bool strip = prompt.kind == usagecard::Prompt::near || prompt.kind == usagecard::Prompt::over;
    strip_->setVisible(strip);
    buttonRow_->setVisible(prompt.kind == usagecard::Prompt::button);
    stripText_->setText(qs(prompt.text));
    QColor wash = roleColor(ColorRole::orange);
    wash.setAlphaF(0.12f);
    // In a stylesheet a bare dot would start a class selector, so the dot in the object name is
    // escaped. HexArgb keeps the 12% alpha, which the default colour name would drop, leaving a
    // solid orange strip.
    strip_->setStyleSheet(
        QStringLiteral("#move\\.strip { background: %1; border-radius: 6px; }").arg(wash.name(QColor::HexArgb)));
}

// Shows either the breakdown or the empty-period text, depending on whether there are project
// rows. The rows are synced even when the breakdown is hidden, so those from an earlier period do
// not linger in it.
void AccountUsageCard::updateBreakdown() {
    const usagecard::Breakdown face =
        usagecard::breakdown(figures_.projects, figures_.models, figures_.totals.cost, showAllProjects_);
    const bool used = !face.projects.empty();
    breakdown_->setVisible(used);
    empty_->setVisible(!used);
    const QColor color = ProfileColor::color(profile_);
    // Both lists share these steps: the key identifies a row, the second function makes a widget
    // inside the right box, and the third fills it with the profile's colour.
    auto sync = [&color](KeyedRows<UsageBreakdownRow>& keyed, QWidget* box, const std::vector<usagecard::Row>& rows) {
        keyed.sync(
            rows, [](const usagecard::Row& r) { return r.key; },
            [box](const usagecard::Row&) { return new UsageBreakdownRow(box); },
            [&color](UsageBreakdownRow& row, const usagecard::Row& r) { row.set(r, color); });
    };
    sync(*projectRows_, projectBox_, face.projects);
    sync(*modelRows_, modelBox_, face.models);
    toggle_->setVisible(face.toggle.has_value());
    // QPushButton treats an ampersand as a shortcut marker, so the text goes through
    // literalMnemonic first.
    if (face.toggle)
        toggle_->setText(literalMnemonic(qs(*face.toggle)));
}

void AccountUsageCard::submitBudget() {
    (void)model_.setBudget(usagecard::readBudget(budgetField_->text().toStdString()), profile_);
    // Works from the budget the model now holds, not from the typed text, so the bar and prompt
    // reflect what was really stored.
    updateBudget();
}

// The request goes into the model before the window is shown, so it is already there when the
// window opens. It names this account as the source and leaves the session open.
void AccountUsageCard::move() {
    model_.setMoveRequest(MoveRequest{.from = profile_.id(), .session = std::nullopt});
    model_.show("move-session");
}

// Spontaneous show events come from the window system, for instance when a minimised window is
// restored. They are skipped, so a half-typed budget survives that.
void AccountUsageCard::showEvent(QShowEvent* event) {
    QFrame::showEvent(event);
    // Coming on screen: the field shows the stored budget, and text typed but not submitted goes.
    if (!event->spontaneous())
        budgetField_->setText(qs(usagecard::budgetText(storedBudget())));
}

// Does not loop: updateBudget changes the palette and stylesheet of child widgets, and those
// changes are reported to the children, not to the card.
void AccountUsageCard::changeEvent(QEvent* event) {
    QFrame::changeEvent(event);
    // The strip's wash and the bar's tint are set as colours: they follow a light or dark palette here.
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::ApplicationPaletteChange)
        updateBudget();
}

void AccountUsageCard::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor fill = roleColor(ColorRole::quaternary);
    // Scales the alpha the role colour already has instead of replacing it: 0.2 becomes 0.1, and a
    // role that differs between light and dark palettes keeps its proportion.
    fill.setAlphaF(fill.alphaF() * 0.5f);
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    painter.drawRoundedRect(QRectF(rect()), 10, 10);
    QFrame::paintEvent(event);
}

} // namespace ambervale::app
