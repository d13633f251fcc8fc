#pragma once
// One account's card on the usage page: its cost and token figures in the period, its weekly
// budget with the field, the week line and the bar, the prompt to move a busy session elsewhere,
// the cost per project and per model, and the count of replies without a known price.
//
// The page hands it the account's figures at every change (set); the card updates the widgets it
// has. What is the card's own survives: the text typed into the budget field (refilled from the
// stored budget only when the card comes on screen) and whether every project shows. Return in
// the field stores the budget through the model. GUI thread only.

#include "app/model/AppModel.h"
#include "app/viewmodels/UsageContent.h"

#include <QFrame>
#include <QPointer>

#include <memory>
#include <optional>
#include <string>
#include <vector>

class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QVBoxLayout;

namespace ambervale::app {

template <typename Row> class KeyedRows;
class MarkedText;
class ProfileBadge;
class UsageBreakdownRow;
class ValueText;

class AccountUsageCard final : public QFrame {
    Q_OBJECT

public:
    AccountUsageCard(AppModel& model, const profiles::ClaudeProfile& profile, QWidget* parent = nullptr);
    ~AccountUsageCard() override;

    // The account's profile and figures, and how many accounts the page shows.
    void set(const profiles::ClaudeProfile& profile, const usagepage::Figures& figures, std::size_t usageAccounts);
    const profiles::ClaudeProfile& profile() const { return profile_; }
    bool showAllProjects() const { return showAllProjects_; }
    QLineEdit* budgetField() const { return budgetField_; }
    // Stores what the field holds, as Return does.
    void submitBudget();

protected:
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    std::optional<double> storedBudget() const;
    void updateBadge();
    void updateBudget();
    void updateBreakdown();
    void move();

    AppModel& model_;
    profiles::ClaudeProfile profile_;
    usagepage::Figures figures_;
    std::size_t usageAccounts_ = 0;
    bool showAllProjects_ = false;

    QVBoxLayout* column_;
    QWidget* titleRow_;
    QPointer<ProfileBadge> badge_;
    std::optional<profiles::AccountInfo> badgeAccount_;
    std::optional<qint64> badgePhoto_;
    ValueText* name_;
    QLabel* cost_;
    std::vector<QLabel*> stats_;
    QLineEdit* budgetField_;
    QLabel* weekLine_;
    QProgressBar* bar_;
    QWidget* strip_;
    QLabel* stripText_;
    QWidget* buttonRow_;
    QWidget* breakdown_;
    std::unique_ptr<KeyedRows<UsageBreakdownRow>> projectRows_;
    QWidget* projectBox_;
    std::unique_ptr<KeyedRows<UsageBreakdownRow>> modelRows_;
    QWidget* modelBox_;
    QPushButton* toggle_;
    QLabel* empty_;
    MarkedText* unpriced_;
};

} // namespace ambervale::app
