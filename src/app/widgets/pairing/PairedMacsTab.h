#pragma once
// The main window's "computers" page: what pairing is for, the paired computers with their
// presence, pairing date and the switch that lets each bring sessions from here unasked, "Unpair…"
// (confirmed in a sheet) and "Invite a Mac…". Rows are keyed by pair id and updated in place; the
// presence is worked out afresh every 10 s as well, since time passing changes it. GUI thread only.

#include "app/model/AppModel.h"
#include "app/widgets/shared/KeyedRows.h"

#include <QDialog>
#include <QPointer>
#include <QWidget>

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace ambervale::app {

class MarkedText;
class Section;

// The unpair confirmation for one paired computer.
class UnpairSheet final : public QDialog {
    Q_OBJECT

public:
    UnpairSheet(const relay::PairedMac& mac, QWidget* parent);
    const relay::PairedMac& mac() const { return mac_; }

signals:
    void unpairAsked();

private:
    relay::PairedMac mac_;
};

class PairedMacsTab final : public QWidget {
    Q_OBJECT

public:
    explicit PairedMacsTab(AppModel& model, QWidget* parent = nullptr);

    // The confirmation showing now, if any.
    UnpairSheet* unpairing() const { return unpairing_; }
    // Opens the confirmation for the row's computer.
    void askUnpair(const relay::PairedMac& mac);

    class Row;

private:
    void redraw();

    AppModel& model_;
    Section* state_;
    QLabel* noRelay_;
    QWidget* empty_;
    Section* list_;
    KeyedRows<Row> rows_{nullptr};
    QWidget* inviteRow_;
    MarkedText* error_;
    QPointer<UnpairSheet> unpairing_;
};

} // namespace ambervale::app
