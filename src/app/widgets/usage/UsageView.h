#pragma once
// The main window's usage page: what every account with a Claude Code folder spent in the chosen
// period (the header with the total, the period picker and the actions menu), the daily chart of
// the last 7 or 30 days, one card per account and the footnote; a placeholder until the first scan
// has delivered.
//
// The period is the user default "usagePeriod". The figures are worked out once per change of the
// usage, the profiles or the period, in one pass over each account's records, and handed to the
// chart and the cards, which update in place (a card keeps its typed budget and its expanded
// project list). Shown, the page rescans when the last scan started more than 60 s ago. GUI
// thread only.

#include "app/model/AppModel.h"
#include "app/viewmodels/UsageContent.h"

#include <QWidget>

#include <map>
#include <memory>
#include <string>
#include <vector>

class QAbstractButton;
class QButtonGroup;
class QLabel;
class QScrollArea;
class QStackedWidget;
class QToolButton;
class QVBoxLayout;

namespace ambervale::app {

class AccountUsageCard;
class UsageChart;
template <typename Row> class KeyedRows;

class UsageView final : public QWidget {
    Q_OBJECT

public:
    explicit UsageView(AppModel& model, QWidget* parent = nullptr);
    ~UsageView() override;

    usage::UsagePeriod period() const;
    // Writes the period's raw value to "usagePeriod" and shows it.
    void setPeriod(usage::UsagePeriod period);
    UsageChart* chart() const { return chart_; }
    AccountUsageCard* card(const std::string& accountID) const;
    QToolButton* actions() const { return actions_; }
    // How many times the figures were worked out (once per change, never per paint).
    int recomputations() const { return recomputations_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void recompute();
    void redraw();

    AppModel& model_;
    QLabel* totalLabel_;
    QLabel* counts_;
    QButtonGroup* periods_;
    QToolButton* actions_;
    QStackedWidget* content_;
    QScrollArea* scroll_;
    UsageChart* chart_;
    QWidget* cardBox_;
    std::unique_ptr<KeyedRows<AccountUsageCard>> cards_;
    QLabel* footnote_;
    // The figures shown, by account id, and what they were worked out for.
    std::map<std::string, usagepage::Figures> figures_;
    usage::UsageTotals total_; // of every account's period, record by record in account order
    usagepage::Window window_;
    bool stale_ = true;
    int recomputations_ = 0;
};

} // namespace ambervale::app
