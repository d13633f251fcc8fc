#pragma once
// The "Table" view of the Plugins page: a row per plugin and a column per account, each cell the
// account's version, a button that copies the plugin there or brings it up to the newest version, or
// a dash where it can't be copied. It changes nothing itself: its buttons hand the plugin to the
// board's drop. The grid is laid out again only when what it shows changed. GUI thread only.

#include "app/services/plugins/PluginBoard.h"
#include "app/viewmodels/PluginsContent.h"

#include <QScrollArea>

#include <functional>
#include <string>
#include <vector>

class QGridLayout;

namespace ambervale::app {

class PluginTable final : public QScrollArea {
    Q_OBJECT

public:
    using Show = std::function<bool(const plugins::InstalledPlugin&)>;
    PluginTable(PluginBoard& board, Show show, QWidget* parent = nullptr);

    // The page's filter changed.
    void setShow(Show show);
    // Brings the grid in line with the board.
    void refresh();

    std::vector<plugins::InstalledPlugin> rows() const;
    pluginspage::Cell cell(const plugins::InstalledPlugin& plugin, const profiles::ClaudeProfile& account) const;

private:
    struct Face {
        std::vector<std::string> accounts; // display names
        std::vector<std::string> ids;
        std::vector<plugins::InstalledPlugin> rows;
        std::vector<std::vector<pluginspage::Cell>> cells;
        bool operator==(const Face&) const = default;
    };
    Face face() const;
    void build(const Face& face);

    PluginBoard& board_;
    Show show_;
    QWidget* grid_ = nullptr;
    Face shown_;
    bool built_ = false;
};

} // namespace ambervale::app
