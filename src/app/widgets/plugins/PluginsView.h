#pragma once
// The main window's Plugins page: every account's Claude Code plugins side by side (a column per
// account, with two drop zones below) or as one table, filtered by a search and by "Only
// differences"; the board's progress, outcome and undo (also on Ctrl+Z) in the status line; and the
// board's question as a sheet while it is set, closing it in any way clearing the question.
//
// It changes nothing itself: every change goes through the plugin board. It reads the plugins again
// when it comes on screen, when the application becomes active and on its button. The search, the
// switch and the view mode live with the page and start over each time it is made. It updates in
// place: columns and cards keep their widgets while their identity stays. GUI thread only.

#include "app/model/AppModel.h"
#include "app/viewmodels/PluginsContent.h"
#include "app/widgets/plugins/AskSheet.h"
#include "app/widgets/plugins/PluginParts.h"
#include "app/widgets/shared/KeyedRows.h"

#include <QPointer>
#include <QWidget>

class QAbstractButton;
class QCheckBox;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QScrollArea;
class QShortcut;
class QStackedWidget;
class QToolButton;

namespace ambervale::app {

class PluginTable;
class SymbolLabel;

class PluginsView final : public QWidget {
    Q_OBJECT

public:
    explicit PluginsView(AppModel& model, QWidget* parent = nullptr);
    ~PluginsView() override;

    // The filter of the columns and the table (QWidget::show keeps its name).
    bool shows(const plugins::InstalledPlugin& plugin) const;
    const pluginspage::Filter& filter() const { return filter_; }
    bool tableShown() const { return table_; }

    void setSearch(const std::string& text);
    void setOnlyDifferences(bool on);
    void setTable(bool on);

    ProfileColumn* column(const std::string& accountID) const { return columns_.find(accountID); }
    std::size_t columnCount() const { return columns_.size(); }
    PluginTable* table() const { return tableView_; }
    DropArea* copyEverywhere() const { return copyZone_; }
    DropArea* removeZone() const { return removeZone_; }
    AskSheet* sheet() const { return sheet_; }
    QSize sizeHint() const override;

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void refresh();
    void updateColumns();
    void updateStatus();
    void updateSheet();
    void layColumns();
    std::vector<std::string> accountIDs() const;

    AppModel& model_;
    pluginspage::Filter filter_;
    bool table_ = false;

    QLineEdit* search_;
    QCheckBox* differences_;
    QToolButton* reload_;
    QToolButton* sideBySide_;
    QToolButton* tableButton_;
    QStackedWidget* content_;
    QWidget* loading_;
    QWidget* columnsPage_;
    QScrollArea* columnsScroll_;
    QWidget* columnsRow_;
    QHBoxLayout* columnsLayout_;
    DropArea* copyZone_;
    DropArea* removeZone_;
    PluginTable* tableView_;
    QProgressBar* working_;
    SymbolLabel* mark_;
    QLabel* statusText_;
    QPushButton* undo_;
    QShortcut* undoKey_;
    QPointer<AskSheet> sheet_;
    KeyedRows<ProfileColumn> columns_{nullptr};
};

} // namespace ambervale::app
