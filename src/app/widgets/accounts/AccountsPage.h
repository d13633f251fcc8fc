#pragma once
// The main window's Accounts page: the list of accounts with their badges and kinds, the details of
// the selected one, the add-account window, and removing an account after a sheet that can also
// send its folders to the Trash.
//
// Shown, it re-reads the profiles without waiting: it selects from the list it has at once and again
// when the refresh lands (an existing selection stays). The removal runs off the GUI thread; the
// sheet's buttons stay off until it and the refresh after it are done, and only the answer of the
// newest removal is applied.

#include "app/model/AppModel.h"

#include <QDialog>
#include <QPointer>
#include <QWidget>

#include <cstdint>
#include <optional>
#include <string>

class QCheckBox;
class QLabel;
class QListWidget;
class QPushButton;
class QStackedWidget;
class QToolButton;

namespace ambervale::app {

class ProfileDetail;

// The removal sheet of one account: window-modal, 460 wide, both options unticked.
class RemovalSheet final : public QDialog {
    Q_OBJECT

public:
    RemovalSheet(const profiles::ClaudeProfile& profile, QWidget* parent);
    const profiles::ClaudeProfile& profile() const { return profile_; }
    profiles::ProfileManager::RemoveOptions options() const;
    // While the removal runs: both buttons off.
    void setBusy(bool busy);
    QCheckBox* trashDesktop() const { return trashDesktop_; }
    QCheckBox* trashCode() const { return trashCode_; }
    QPushButton* removeButton() const { return remove_; }
    QPushButton* cancelButton() const { return cancel_; }

public slots:
    void reject() override;

signals:
    void removeAsked();

private:
    profiles::ClaudeProfile profile_;
    QCheckBox* trashDesktop_ = nullptr;
    QCheckBox* trashCode_ = nullptr;
    QPushButton* cancel_;
    QPushButton* remove_;
    bool busy_ = false;
};

class AccountsPage final : public QWidget {
    Q_OBJECT

public:
    // `selecting`: the account id to select when the page is shown with nothing selected.
    AccountsPage(AppModel& model, std::optional<std::string> selecting = std::nullopt, QWidget* parent = nullptr);

    const std::optional<std::string>& selection() const { return selection_; }
    void select(std::optional<std::string> id);
    // The removal sheet while it is open.
    RemovalSheet* removalSheet() const { return sheet_.data(); }
    ProfileDetail* detail() const;
    // Opens the removal sheet of the selected account (the minus button).
    void askToRemove();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void update();
    void updateList();
    void updateDetail();
    void remove();

    AppModel& model_;
    std::optional<std::string> selecting_;
    std::optional<std::string> selection_;
    QListWidget* list_;
    QToolButton* minus_;
    QStackedWidget* pane_;
    QLabel* choose_;
    QPointer<QWidget> detail_; // a ProfileDetail
    QPointer<RemovalSheet> sheet_;
    std::uint64_t removals_ = 0; // the number of the newest removal asked for
    bool updatingList_ = false;
};

} // namespace ambervale::app
