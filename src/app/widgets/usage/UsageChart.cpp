#include "app/widgets/usage/UsageChart.h"

#include "app/widgets/shared/ColorRoles.h"
#include "app/widgets/shared/PlainText.h"
#include "app/widgets/shared/TextStyles.h"

#include <QBarSet>
#include <QCategoryAxis>
#include <QChart>
#include <QEvent>
#include <QGraphicsLayout>
#include <QLegend>
#include <QStackedBarSeries>

namespace ambervale::app {

UsageChart::UsageChart(QWidget* parent) : QChartView(parent) {
    setObjectName(QStringLiteral("usage.chart"));
    setRenderHint(QPainter::Antialiasing);
    setFrameShape(QFrame::NoFrame);
    setFixedHeight(170);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setStyleSheet(QStringLiteral("background: transparent"));

    auto* chart = new QChart();
    chart->setBackgroundVisible(false);
    chart->setPlotAreaBackgroundVisible(false);
    // Room above the top mark's label and beside the last day's, which stand centred on the edges.
    chart->setMargins(QMargins(0, 8, 20, 0));
    chart->layout()->setContentsMargins(0, 0, 0, 0);
    chart->setAnimationOptions(QChart::NoAnimation);
    chart->legend()->setAlignment(Qt::AlignBottom);
    chart->legend()->setFont(textFont(TextStyle::caption));

    series_ = new QStackedBarSeries(chart);
    series_->setBarWidth(0.6);
    chart->addSeries(series_);

    days_ = new QCategoryAxis(chart);
    days_->setObjectName(QStringLiteral("usage.chart.days"));
    days_->setLabelsPosition(QCategoryAxis::AxisLabelsPositionOnValue);
    days_->setLabelsFont(textFont(TextStyle::caption2));
    chart->addAxis(days_, Qt::AlignBottom);
    series_->attachAxis(days_);

    dollars_ = new QCategoryAxis(chart);
    dollars_->setObjectName(QStringLiteral("usage.chart.dollars"));
    dollars_->setLabelsPosition(QCategoryAxis::AxisLabelsPositionOnValue);
    dollars_->setLabelsFont(textFont(TextStyle::caption2));
    chart->addAxis(dollars_, Qt::AlignLeft);
    series_->attachAxis(dollars_);

    setChart(chart);
    applyColors();
}

void UsageChart::setData(const Data& data) {
    if (data == data_)
        return;
    const bool sameAccounts = [&] {
        if (data.accounts.size() != data_.accounts.size())
            return false;
        for (std::size_t i = 0; i < data.accounts.size(); ++i)
            if (data.accounts[i].name != data_.accounts[i].name || data.accounts[i].color != data_.accounts[i].color ||
                data.accounts[i].days.size() != data_.accounts[i].days.size())
                return false;
        return true;
    }();
    if (sameAccounts) {
        // Values only: the sets, and with them the legend, stay.
        const auto sets = series_->barSets();
        for (std::size_t i = 0; i < data.accounts.size(); ++i)
            for (std::size_t day = 0; day < data.accounts[i].days.size(); ++day)
                sets[qsizetype(i)]->replace(qsizetype(day), data.accounts[i].days[day]);
    } else {
        series_->clear();
        for (const Account& account : data.accounts) {
            // The legend draws its labels as rich text: an account's name goes in escaped, on one line.
            auto* set = new QBarSet(oneLine(account.name).toHtmlEscaped());
            set->setColor(account.color);
            set->setBorderColor(account.color);
            for (double cost : account.days)
                set->append(cost);
            series_->append(set);
        }
    }
    const std::size_t days = data.accounts.empty() ? 0 : data.accounts.front().days.size();
    const std::size_t shownDays = data_.accounts.empty() ? 0 : data_.accounts.front().days.size();
    if (data.dayMarks != data_.dayMarks || days != shownDays) {
        // Bar i stands at x = i; a mark ends a category at its day, so its label and grid line are there.
        for (const QString& label : days_->categoriesLabels())
            days_->remove(label);
        days_->setStartValue(-0.5);
        for (const auto& [day, label] : data.dayMarks)
            days_->append(label, day);
        days_->setRange(-0.5, double(std::max<std::size_t>(days, 1)) - 0.5);
    }
    if (data.ticks != data_.ticks || data.tickLabels != data_.tickLabels) {
        for (const QString& label : dollars_->categoriesLabels())
            dollars_->remove(label);
        // The first mark, 0, ends a sliver of a category below the range so that it gets its label.
        const double top = data.ticks.empty() ? 1 : data.ticks.back();
        dollars_->setStartValue(-top * 1e-6);
        for (std::size_t i = 0; i < data.ticks.size() && i < std::size_t(data.tickLabels.size()); ++i)
            dollars_->append(data.tickLabels[qsizetype(i)], data.ticks[i]);
        dollars_->setRange(0, top);
    }
    data_ = data;
}

void UsageChart::changeEvent(QEvent* event) {
    QChartView::changeEvent(event);
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::ApplicationPaletteChange)
        applyColors();
}

// Axis texts and grid lines in the screens' secondary and separator colours.
void UsageChart::applyColors() {
    const QColor text = roleColor(ColorRole::secondary);
    const QColor grid = roleColor(ColorRole::separator);
    for (QAbstractAxis* axis : {static_cast<QAbstractAxis*>(days_), static_cast<QAbstractAxis*>(dollars_)}) {
        axis->setLabelsColor(text);
        axis->setGridLineColor(grid);
        axis->setLinePenColor(grid);
    }
    chart()->legend()->setLabelColor(roleColor(ColorRole::primary));
}

} // namespace ambervale::app
