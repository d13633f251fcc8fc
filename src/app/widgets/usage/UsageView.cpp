/*
 * Builds the usage page and keeps it in step with the model. The constructor creates the widgets
 * once and without figures. After that redraw carries the model's state into them, calling
 * recompute first when stale_ is set. A change that affects the figures, from the model or through
 * setPeriod, sets stale_ before it calls redraw, while a change of looks calls redraw alone. The
 * chosen period is not held here but read back from the user defaults each time, so the picker,
 * the window of days and the figures follow one stored value.
 */
#include "app/widgets/usage/UsageView.h"

#include "app/widgets/shared/ColorRoles.h"
#include "app/widgets/shared/Icons.h"
#include "app/widgets/shared/KeyedRows.h"
#include "app/widgets/shared/ModelWatch.h"
#include "app/widgets/shared/PlainText.h"
#include "app/widgets/shared/ProfileColor.h"
#include "app/widgets/shared/TextStyles.h"
#include "app/widgets/usage/AccountUsageCard.h"
#include "app/widgets/usage/UsageChart.h"

#include <QButtonGroup>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QProgressBar>
#include <QScrollArea>
#include <QShowEvent>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace ambervale::app {

namespace {

// Passes the length explicitly, because a string_view need not end in a null character.
QString qs(std::string_view text) {
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

QLabel* caption(const QString& text, QWidget* parent) {
    auto* label = plainLabel(text, parent);
    label->setFont(textFont(TextStyle::caption));
    setForeground(label, ColorRole::secondary);
    label->setWordWrap(true);
    return label;
}

// Lays out every widget below `top` now, the deepest first, so that the scroll area sizes the
// column by the cards' real heights at its next pass instead of one level of cards a pass.
void settle(QWidget* top) {
    // The recursion goes down before this widget's own layout is activated, so a parent measures
    // children that already have their final sizes. Widgets without a layout are only passed
    // through.
    for (QWidget* child : top->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        settle(child);
    if (QLayout* layout = top->layout())
        layout->activate();
}

} // namespace

// The model is held by reference and must outlive the page. The redraw at the end uses nearly
// every widget member, so new widgets have to be created before it.
UsageView::UsageView(AppModel& model, QWidget* parent) : QWidget(parent), model_(model) {
    setObjectName(QStringLiteral("usage"));
    setMinimumSize(560, 480);
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);

    // 1. Header.
    auto* header = new QWidget(this);
    header->setObjectName(QStringLiteral("usage.header"));
    auto* headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(16, 16, 16, 16);
    headerRow->setSpacing(12);
    auto* figures = new QVBoxLayout();
    figures->setSpacing(2);
    totalLabel_ = plainLabel(QString(), header);
    totalLabel_->setObjectName(QStringLiteral("usage.total"));
    QFont big = withWeight(font(), QFont::DemiBold);
    big.setPointSizeF(26);
    totalLabel_->setFont(big);
    figures->addWidget(totalLabel_);
    counts_ = caption(QString(), header);
    counts_->setObjectName(QStringLiteral("usage.counts"));
    figures->addWidget(counts_);
    auto* note = caption(qs(usagepage::apiNote), header);
    note->setObjectName(QStringLiteral("usage.note"));
    figures->addWidget(note);
    headerRow->addLayout(figures, 1);

    auto* picker = new QWidget(header);
    picker->setObjectName(QStringLiteral("usage.period"));
    picker->setFixedWidth(220);
    auto* pickerRow = new QHBoxLayout(picker);
    pickerRow->setContentsMargins(0, 0, 0, 0);
    pickerRow->setSpacing(0);
    periods_ = new QButtonGroup(this);
    // Exclusive, so checking one segment unchecks the others. redraw relies on this and only ever
    // checks the segment of the stored period.
    periods_->setExclusive(true);
    for (usage::UsagePeriod p : usagepage::periods) {
        auto* segment = new QToolButton(picker);
        segment->setObjectName(qs("usage.period." + std::string(usage::rawValue(p))));
        segment->setText(qs(usage::title(p)));
        segment->setCheckable(true);
        segment->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        segment->setToolButtonStyle(Qt::ToolButtonTextOnly);
        // The button's id is the period's enum value. The click handler casts it back and redraw
        // looks the segment up by it. Qt reads the id -1 as a request to assign one itself, so no
        // period may have that value.
        periods_->addButton(segment, int(p));
        pickerRow->addWidget(segment);
    }
    headerRow->addWidget(picker, 0, Qt::AlignTop);
    // idClicked comes from clicks and not from setChecked, so redraw can move the selection
    // without calling setPeriod again.
    connect(periods_, &QButtonGroup::idClicked, this,
            [this](int id) { setPeriod(static_cast<usage::UsagePeriod>(id)); });

    actions_ = new QToolButton(header);
    actions_->setObjectName(QStringLiteral("usage.actions"));
    actions_->setAutoRaise(true);
    actions_->setPopupMode(QToolButton::InstantPopup);
    actions_->setIconSize(QSize(18, 18));
    actions_->setAccessibleName(QStringLiteral("Actions"));
    auto* menu = new QMenu(actions_);
    menu->addAction(qs(usagepage::refreshTitle), this, [this] { model_.refreshUsage(); })
        ->setObjectName(QStringLiteral("usage.refresh"));
    menu->addAction(qs(usagepage::exportTitle), this, [this] { model_.exportUsageCSV(); })
        ->setObjectName(QStringLiteral("usage.export"));
    // setMenu does not take ownership. The menu is deleted with the button because the button is
    // its parent.
    actions_->setMenu(menu);
    headerRow->addWidget(actions_, 0, Qt::AlignTop);
    root->addWidget(header);

    // 2. Divider.
    auto* line = new QFrame(this);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    setForeground(line, ColorRole::separator);
    root->addWidget(line);

    // 3. Content: the placeholder, or the chart, the cards and the footnote.
    content_ = new QStackedWidget(this);
    auto* waiting = new QWidget(content_);
    waiting->setObjectName(QStringLiteral("usage.placeholder"));
    auto* waitingColumn = new QVBoxLayout(waiting);
    waitingColumn->setSpacing(8);
    waitingColumn->addStretch(1);
    auto* spinner = new QProgressBar(waiting);
    // An empty range turns the bar into a busy indicator, which shows activity without a
    // percentage.
    spinner->setRange(0, 0);
    spinner->setTextVisible(false);
    spinner->setFixedSize(120, 6);
    waitingColumn->addWidget(spinner, 0, Qt::AlignHCenter);
    auto* reading = plainLabel(qs(usagepage::placeholder), waiting);
    reading->setFont(textFont(TextStyle::callout));
    setForeground(reading, ColorRole::secondary);
    reading->setAlignment(Qt::AlignCenter);
    reading->setWordWrap(true);
    waitingColumn->addWidget(reading);
    waitingColumn->addStretch(1);
    // Added first, so it has index 0. redraw fetches the placeholder as widget(0), and another
    // page inserted before it would be shown instead.
    content_->addWidget(waiting);

    scroll_ = new QScrollArea(content_);
    scroll_->setObjectName(QStringLiteral("usage.scroll"));
    // The column takes the viewport's width, which lets the captions wrap. The height beyond the
    // viewport is scrolled.
    scroll_->setWidgetResizable(true);
    scroll_->setFrameShape(QFrame::NoFrame);
    // With the bar always present, the column's width does not change when the cards grow past the
    // viewport, so the texts do not wrap anew.
    scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* column = new QWidget(scroll_);
    column->setObjectName(QStringLiteral("usage.column"));
    auto* items = new QVBoxLayout(column);
    items->setContentsMargins(16, 16, 16, 16);
    items->setSpacing(16);
    chart_ = new UsageChart(column);
    items->addWidget(chart_);
    cardBox_ = new QWidget(column);
    cardBox_->setObjectName(QStringLiteral("usage.cards"));
    auto* cardColumn = new QVBoxLayout(cardBox_);
    cardColumn->setContentsMargins(0, 0, 0, 0);
    cardColumn->setSpacing(16);
    cards_ = std::make_unique<KeyedRows<AccountUsageCard>>(cardColumn);
    items->addWidget(cardBox_);
    footnote_ = caption(QString(), column);
    footnote_->setObjectName(QStringLiteral("usage.footnote"));
    items->addWidget(footnote_);
    items->addStretch(1);
    scroll_->setWidget(column);
    content_->addWidget(scroll_);
    root->addWidget(content_, 1);

    using F = AppModel::Field;
    // These fields feed the figures, so stale_ must be set before redraw. Otherwise the page would
    // be drawn again from the old figures.
    onFields(model_, this, {F::usage, F::usageUpdatedAt, F::profiles}, [this] {
        stale_ = true;
        redraw();
    });
    // These fields alter the menu icon or how an account looks, not its costs. The redraw
    // therefore reuses the figures it has.
    onFields(model_, this, {F::usageLoading, F::accounts, F::photos}, [this] { redraw(); });
    // stale_ starts out true, so this first call also works out the figures.
    redraw();
}

// Defined here because the header only declares KeyedRows, and destroying the unique_ptr needs the
// complete type.
UsageView::~UsageView() = default;

// A missing setting is passed on as nullopt, which leaves the choice of the period to
// usagepage::period.
usage::UsagePeriod UsageView::period() const {
    const auto stored = model_.defaults().string(usagepage::periodKey);
    return usagepage::period(stored.present() ? std::optional(stored.value) : std::nullopt);
}

// Compares with the stored text and not with period(). If nothing is stored yet, picking the
// period already shown still writes it, while clicking the stored one again does nothing.
void UsageView::setPeriod(usage::UsagePeriod period) {
    const auto stored = model_.defaults().string(usagepage::periodKey);
    if (stored.present() && stored.value == usage::rawValue(period))
        return;
    (void)model_.defaults().set(usagepage::periodKey, std::string(usage::rawValue(period)));
    stale_ = true;
    redraw();
}

AccountUsageCard* UsageView::card(const std::string& accountID) const {
    return cards_->find(accountID);
}

// Settles the layouts at every show, but asks for a scan only when the application itself shows
// the page. Spontaneous events come from the window system, for instance when a minimized window
// is restored.
void UsageView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    settle(scroll_->widget());
    if (!event->spontaneous() && usagepage::refreshOnShow(model_.scheduler().now(), model_.lastUsageScan()))
        model_.refreshUsage();
}

// Rebuilds the window, the figures per account and the total together, so they all describe the
// same days. redraw takes the chart's days from this window_ too, not from the current time.
void UsageView::recompute() {
    window_ = usagepage::window(period(), model_.scheduler().now());
    figures_.clear();
    // The loop adds each account to total_ through the pointer, so without this reset the previous
    // sums would be counted again.
    total_ = {};
    static const usage::UsageRecords none;
    for (const auto& profile : model_.usageProfiles()) {
        const auto found = model_.usage().find(profile.id());
        // An account without records gets the figures of an empty set, so every usage profile has
        // an entry and keeps its card and its place in the chart.
        figures_[profile.id()] =
            usagepage::figures(found == model_.usage().end() ? none : found->second, window_, &total_);
    }
    stale_ = false;
    ++recomputations_;
}

// Can be called at any time and as often as needed: it sets the whole page from the current state.
// recompute has to come first, since everything below reads figures_, total_ and window_.
void UsageView::redraw() {
    if (stale_)
        recompute();
    const usage::UsagePeriod shown = period();
    if (auto* segment = periods_->button(int(shown)); segment && !segment->isChecked())
        segment->setChecked(true);
    actions_->setIcon(Icons::icon(usagepage::menuSymbol(model_.usageLoading()), ColorRole::secondary));

    const auto profiles = model_.usageProfiles();
    const usagepage::Header face = usagepage::header(total_);
    totalLabel_->setText(qs(face.total));
    counts_->setText(qs(face.counts));

    // The placeholder stays while the usage map is empty. An account entry without any cost is
    // enough to show the chart and the cards.
    content_->setCurrentWidget(model_.usage().empty() ? content_->widget(0) : scroll_);

    UsageChart::Data drawn;
    // Sums the accounts day by day, because the dollar axis has to fit the whole stack and not the
    // tallest single bar. With days of 1 and 4 dollars in one account and 2 and 3 in another, the
    // stacks are 3 and 7, so the ticks are made for 7 and not for 4.
    std::vector<double> stacked(window_.days(), 0.0);
    for (const auto& profile : profiles) {
        // The subscript inserts empty figures for an account the last recompute did not see, so
        // the lookup cannot fail.
        const auto& days = figures_[profile.id()].days;
        drawn.accounts.push_back({qs(profile.displayName()), ProfileColor::color(profile), days});
        for (std::size_t i = 0; i < days.size() && i < stacked.size(); ++i)
            stacked[i] += days[i];
    }
    for (const auto& mark : usagepage::dayMarks(window_))
        drawn.dayMarks.emplace_back(int(mark.day), qs(mark.label));
    // max_element returns the end iterator for an empty range, which must not be dereferenced,
    // hence the separate 0.
    drawn.ticks = usagepage::ticks(stacked.empty() ? 0 : *std::max_element(stacked.begin(), stacked.end()));
    for (double mark : drawn.ticks)
        drawn.tickLabels.push_back(qs(usagepage::tickLabel(mark)));
    // setData returns at once when the data equals what it shows, so a redraw for another reason
    // leaves the chart alone.
    chart_->setData(drawn);

    // Cards are matched by profile id, so an account keeps its card, with the typed budget and the
    // expanded list, when its name or figures change. The three functions give the key, build a
    // card and hand a card its figures.
    cards_->sync(
        profiles, [](const profiles::ClaudeProfile& p) { return p.id(); },
        [this](const profiles::ClaudeProfile& p) { return new AccountUsageCard(model_, p, cardBox_); },
        [this, count = profiles.size()](AccountUsageCard& card, const profiles::ClaudeProfile& p) {
            card.set(p, figures_[p.id()], count);
        });
    footnote_->setText(qs(usagepage::footnote(model_.usageUpdatedAt())));
}

} // namespace ambervale::app
