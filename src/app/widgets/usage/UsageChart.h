#pragma once
// The usage page's chart: the estimated dollars per day as stacked bars, one bar set per account in
// the account's colour (kept, and so in the legend, also when the account has no use), dollar
// marks from the page's ticks and a label under every day or every fifth. Both axes place their
// labels at values (a category axis would squeeze each day's label into its bar's width). It draws
// what it is given; setData replaces the values, so nothing is worked out while painting. GUI
// thread only.

#include <QChartView>
#include <QColor>
#include <QString>
#include <QStringList>

#include <utility>
#include <vector>

class QCategoryAxis;
class QStackedBarSeries;

namespace ambervale::app {

class UsageChart final : public QChartView {
    Q_OBJECT

public:
    struct Account {
        QString name; // the display name: the legend's text, shown as it is
        QColor color;
        std::vector<double> days; // dollars per day, oldest first
        bool operator==(const Account&) const = default;
    };
    struct Data {
        std::vector<Account> accounts;
        std::vector<std::pair<int, QString>> dayMarks; // (index of the charted day, its label)
        std::vector<double> ticks;                     // the dollar marks, from 0 up
        QStringList tickLabels;                        // one per mark
        bool operator==(const Data&) const = default;
    };

    explicit UsageChart(QWidget* parent = nullptr);
    void setData(const Data& data);
    const Data& data() const { return data_; }
    QStackedBarSeries* series() const { return series_; }
    QCategoryAxis* days() const { return days_; }
    QCategoryAxis* dollars() const { return dollars_; }

protected:
    void changeEvent(QEvent* event) override;

private:
    void applyColors();

    Data data_;
    QStackedBarSeries* series_;
    QCategoryAxis* days_;
    QCategoryAxis* dollars_;
};

} // namespace ambervale::app
