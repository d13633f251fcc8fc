#pragma once
// The bring window for one session another computer listed: first the form (what travels, where
// the project lands, which account opens it, whether it stops there), then the progress of the
// transfer it started. It asks the other computer about the project when first shown and follows
// the relay service's answer and the transfer in place. It changes no file: "Bring Here" hands the
// choices to the relay service. GUI thread only.

#include "app/model/AppModel.h"
#include "app/viewmodels/PairingContent.h"

#include <QWidget>

#include <optional>
#include <string>
#include <vector>

class QCheckBox;
class QComboBox;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QVBoxLayout;

namespace ambervale::app {

class MarkedText;
class Spinner;
class TintedIcon;

class BringView final : public QWidget {
    Q_OBJECT

public:
    static constexpr int contentWidth = 500;

    BringView(AppModel& model, relay::RemoteSession session, relay::PairedMac mac, QWidget* parent = nullptr);

    // The accounts offered: those with a Claude Code part, in the model's order.
    std::vector<pairing::bring::Account> profiles() const;
    const pairing::bring::Choices& choices() const { return choices_; }
    const std::string& dest() const { return dest_; }
    const std::optional<std::string>& transferID() const { return transferID_; }
    // Whether the progress view shows.
    bool showsProgress() const;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void propose();
    void redraw();
    void redrawForm();
    void redrawProgress(const RelayService::Transfer& transfer);
    void bringHere();
    std::optional<relay::SessionPackage::ProjectInfo> info() const;
    std::optional<std::int64_t> tokens() const;

    AppModel& model_;
    relay::RemoteSession session_;
    relay::PairedMac mac_;
    pairing::bring::Choices choices_;
    std::string dest_;
    std::optional<std::string> transferID_;
    bool proposed_ = false;

    QWidget* form_;
    QLabel* title_;
    QLabel* source_;
    QCheckBox* project_;
    QLabel* projectLine_;
    Spinner* projectSpinner_;
    QHBoxLayout* projectLineRow_;
    QLabel* projectCaption_;
    MarkedText* warning_;
    QWidget* folderRow_;
    QLineEdit* folder_;
    QWidget* secretsRow_;
    QCheckBox* secrets_;
    QLabel* secretsLine_;
    QComboBox* account_;
    QCheckBox* stop_;
    QLabel* stopLine_;
    QWidget* costRow_;
    QLabel* costNote_;
    QPushButton* bring_;

    QWidget* progress_;
    QLabel* progressTitle_;
    QVBoxLayout* stepsLayout_;
    QWidget* currentRow_;
    QLabel* current_;
    QProgressBar* fraction_;
    TintedIcon* error_;
    QPushButton* finish_;
};

} // namespace ambervale::app
