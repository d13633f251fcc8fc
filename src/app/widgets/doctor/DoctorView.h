#pragma once
// The setup-check window: the last run's findings grouped by area, a summary with its seal, Copy
// Report (the plain-text report on the clipboard) and Check Again; each finding a CheckRow with the
// button of its fix. It starts a run every time it comes on screen and keeps the previous list in
// place until the new one arrives; sections and rows are kept by area and finding id and updated in
// place. 560 x 520 points. GUI thread only.

#include "core/doctor/Doctor.h"

#include <QWidget>

#include <functional>
#include <map>
#include <memory>
#include <string>

class QLabel;
class QPushButton;
class QStackedWidget;
class QVBoxLayout;

namespace ambervale::app {

class AppModel;
class Form;
class MarkedText;
class Section;
class SymbolLabel;
template <typename Row> class KeyedRows;

// One finding: its level's symbol, the title, the detail below it when there is one (wrapping, never
// cut off), and the button of its fix when it offers one.
class CheckRow final : public QWidget {
    Q_OBJECT

public:
    using FixAction = std::function<void(const doctor::Doctor::Fix&)>;

    CheckRow(const doctor::Doctor::Check& check, FixAction fix, QWidget* parent = nullptr);
    void setCheck(const doctor::Doctor::Check& check);
    const doctor::Doctor::Check& check() const { return check_; }

    QLabel* titleLabel() const { return title_; }
    QLabel* detailLabel() const { return detail_; }
    // Hidden when the finding offers no fix.
    QPushButton* fixButton() const { return button_; }

private:
    doctor::Doctor::Check check_;
    FixAction fix_;
    SymbolLabel* symbol_;
    QLabel* title_;
    QLabel* detail_;
    QPushButton* button_;
};

class DoctorView final : public QWidget {
    Q_OBJECT

public:
    static constexpr int windowWidth = 560, windowHeight = 520;

    explicit DoctorView(AppModel& model, QWidget* parent = nullptr);
    ~DoctorView() override;

    QLabel* summaryLabel() const { return summary_; }
    QLabel* checkedLabel() const { return checked_; }
    QPushButton* copyButton() const { return copy_; }
    QPushButton* checkAgainButton() const { return checkAgain_; }
    MarkedText* errorRow() const { return error_; }
    // The section of an area; null when the list has none.
    Section* section(const std::string& area) const;
    // The row of a finding by its id; null when the list has none.
    CheckRow* row(const std::string& id) const;
    bool copied() const { return copied_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void refreshHeader();
    void refreshList();
    void refreshError();
    void copyReport();
    void runFix(const doctor::Doctor::Fix& fix);

    AppModel& model_;
    SymbolLabel* seal_;
    QLabel* summary_;
    QLabel* checked_;
    QPushButton* copy_;
    QPushButton* checkAgain_;
    QStackedWidget* body_;
    Form* form_;
    MarkedText* error_;
    QWidget* errorBar_;
    std::unique_ptr<KeyedRows<Section>> sections_;
    struct AreaRows;
    std::map<std::string, std::unique_ptr<AreaRows>> rows_; // by area
    bool copied_ = false;
};

} // namespace ambervale::app
