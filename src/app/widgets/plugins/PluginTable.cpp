/*
 * Draws the board's plugins as a grid of labels and buttons, rebuilt whole but only when needed.
 * refresh() takes a snapshot of the accounts, rows and cells as plain values and compares it with
 * the one on screen; if they are equal, the widgets stay. If not, build() lays out a new grid from
 * the snapshot and swaps it in. The board is read again only when a copy button is clicked. GUI
 * code that changes what a cell shows must put it in the snapshot, or the change won't appear.
 */
#include "app/widgets/plugins/PluginTable.h"

#include "app/widgets/plugins/PluginParts.h"
#include "app/widgets/shared/ColorRoles.h"
#include "app/widgets/shared/Icons.h"
#include "app/widgets/shared/PlainText.h"
#include "app/widgets/shared/TextStyles.h"

#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace ambervale::app {

namespace {

QString qs(const std::string& text) {
    return QString::fromStdString(text);
}

} // namespace

PluginTable::PluginTable(PluginBoard& board, Show show, QWidget* parent)
    : QScrollArea(parent), board_(board), show_(std::move(show)) {
    setObjectName(QStringLiteral("plugins.table"));
    setFrameShape(QFrame::NoFrame);
    setWidgetResizable(true);
    setAlignment(Qt::AlignTop | Qt::AlignLeft);
    viewport()->setAutoFillBackground(false);
    refresh();
}

// A new filter that lets the same rows through gives an equal snapshot, so the grid on screen is
// kept.
void PluginTable::setShow(Show show) {
    show_ = std::move(show);
    refresh();
}

std::vector<plugins::InstalledPlugin> PluginTable::rows() const {
    std::vector<std::string> ids;
    for (const auto& account : board_.profiles())
        ids.push_back(account.id());
    // Calling an empty std::function throws, so without a filter one that accepts every plugin
    // stands in.
    return pluginspage::rows(
        ids, board_.plugins(), show_ ? show_ : [](const plugins::InstalledPlugin&) { return true; });
}

pluginspage::Cell PluginTable::cell(const plugins::InstalledPlugin& plugin,
                                    const profiles::ClaudeProfile& account) const {
    const std::string id = account.id();
    const PluginBoard::Item item{id, plugin.id};
    // Stays empty when the board names no newest copy; otherwise it is the board's answer for
    // moving that copy to this account.
    std::optional<plugins::PluginMove> fromNewest;
    if (auto newest = board_.newest(plugin.id))
        fromNewest = board_.move(*newest, id);
    return pluginspage::cell(board_.plugin(item), board_.outdated(item), fromNewest);
}

// The lists run in parallel: cells[r][a] belongs to rows[r] and to the account at ids[a] and
// accounts[a]. build() indexes them that way, so each line must get one cell per account.
PluginTable::Face PluginTable::face() const {
    Face f;
    const auto accounts = board_.profiles();
    for (const auto& a : accounts) {
        f.accounts.push_back(a.displayName());
        f.ids.push_back(a.id());
    }
    f.rows = rows();
    for (const auto& p : f.rows) {
        std::vector<pluginspage::Cell> line;
        for (const auto& a : accounts)
            line.push_back(cell(p, a));
        f.cells.push_back(std::move(line));
    }
    return f;
}

void PluginTable::refresh() {
    Face next = face();
    // With no accounts and no plugins the first snapshot equals the default shown_, so without
    // built_ the header would never be laid out.
    if (built_ && next == shown_)
        return;
    // build() reads next, so it has to run before the move empties it.
    build(next);
    shown_ = std::move(next);
    built_ = true;
}

void PluginTable::build(const Face& face) {
    auto* content = new QWidget(this);
    content->setObjectName(QStringLiteral("grid"));
    content->setAutoFillBackground(false);
    auto* outer = new QVBoxLayout(content);
    outer->setContentsMargins(16, 16, 16, 16);
    auto* grid = new QGridLayout();
    grid->setHorizontalSpacing(26);
    grid->setVerticalSpacing(10);
    grid->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    outer->addLayout(grid);
    outer->addStretch(1);

    // The first column holds the plugin names, so account i sits in column i + 1; with three
    // accounts a divider spans four columns.
    const int columns = int(face.accounts.size()) + 1;
    auto header = [&](const QString& text, int column) {
        auto* label = plainLabel(oneLine(text), content);
        label->setFont(textFont(TextStyle::headline));
        grid->addWidget(label, 0, column, Qt::AlignLeft | Qt::AlignVCenter);
        return label;
    };
    header(QString::fromUtf8(pluginspage::pluginHeader), 0)->setObjectName(QStringLiteral("header"));
    for (std::size_t i = 0; i < face.accounts.size(); ++i)
        header(qs(face.accounts[i]), int(i) + 1)->setObjectName(qs("header." + face.ids[i]));

    // Copied into the button handlers, where it reads as null once the board is gone.
    QPointer<PluginBoard> board(&board_);
    // Row 0 is the header and each plugin takes two rows, a divider and its cells: the first
    // plugin uses rows 1 and 2, the second 3 and 4.
    int line = 1;
    for (std::size_t r = 0; r < face.rows.size(); ++r) {
        const auto& plugin = face.rows[r];
        auto* divider = new QFrame(content);
        divider->setFrameShape(QFrame::HLine);
        divider->setFrameShadow(QFrame::Plain);
        setForeground(divider, ColorRole::separator);
        grid->addWidget(divider, line++, 0, 1, columns);

        auto* nameCell = new QWidget(content);
        nameCell->setObjectName(qs("plugins.table.plugin." + plugin.id));
        auto* nameRow = new QHBoxLayout(nameCell);
        nameRow->setContentsMargins(0, 0, 0, 0);
        nameRow->setSpacing(8);
        nameRow->addWidget(new PluginIcon(plugin.name, nameCell));
        auto* names = new QVBoxLayout();
        names->setSpacing(0);
        auto* name = plainLabel(oneLine(qs(plugin.name)), nameCell);
        name->setObjectName(QStringLiteral("name"));
        name->setFont(withWeight(font(), QFont::Medium));
        auto* market = plainLabel(oneLine(qs(plugin.marketplace)), nameCell);
        market->setObjectName(QStringLiteral("marketplace"));
        market->setFont(textFont(TextStyle::caption));
        setForeground(market, ColorRole::secondary);
        names->addWidget(name);
        names->addWidget(market);
        nameRow->addLayout(names);
        grid->addWidget(nameCell, line, 0, Qt::AlignLeft | Qt::AlignVCenter);

        for (std::size_t a = 0; a < face.ids.size(); ++a) {
            const auto& c = face.cells[r][a];
            const QString cellName = qs("plugins.table.cell." + plugin.id + "/" + face.ids[a]);
            QWidget* shown = nullptr;
            switch (c.kind) {
            case pluginspage::Cell::Kind::version: {
                auto* box = new QWidget(content);
                auto* row = new QHBoxLayout(box);
                row->setContentsMargins(0, 0, 0, 0);
                row->setSpacing(4);
                // The checkmark and the version text share one colour, the secondary one for a
                // plugin that is off.
                const ColorRole role = c.on ? ColorRole::primary : ColorRole::secondary;
                row->addWidget(new SymbolLabel("checkmark", role, 12, box));
                auto* text = plainLabel(oneLine(qs(c.text)), box);
                text->setObjectName(QStringLiteral("text"));
                setForeground(text, role);
                row->addWidget(text);
                shown = box;
                break;
            }
            case pluginspage::Cell::Kind::button: {
                // The handler keeps its own copies of both ids, because plugin and face refer to a
                // snapshot that is replaced by later refreshes. If the board has no newest copy at
                // the click, nothing happens.
                auto* button = plainButton(oneLine(qs(c.text)), content);
                // The newest copy as the board holds it at the click: a grid whose texts stay may
                // outlive a change of which account holds it.
                connect(button, &QPushButton::clicked, &board_, [board, id = plugin.id, to = face.ids[a]] {
                    if (!board)
                        return;
                    if (auto newest = board->newest(id))
                        board->drop({*newest}, {to});
                });
                shown = button;
                break;
            }
            case pluginspage::Cell::Kind::none: {
                auto* dash = plainLabel(qs(c.text), content);
                dash->setToolTip(plainToolTip(c.tooltip));
                setForeground(dash, ColorRole::secondary);
                shown = dash;
                break;
            }
            }
            // The name goes on the outermost widget whichever kind the cell is, so a cell is found
            // by plugin id and account id alone.
            shown->setObjectName(cellName);
            grid->addWidget(shown, line, int(a) + 1, Qt::AlignLeft | Qt::AlignVCenter);
        }
        ++line;
    }
    // Replacing the widget deletes the old grid later, not now: the click that led here may come
    // from one of its buttons.
    if (QWidget* old = takeWidget())
        old->deleteLater();
    // setWidget() deletes at once a widget it replaces, which is why the old grid has to be taken
    // out before this call.
    setWidget(content);
    content->setAutoFillBackground(false); // setWidget turned it on
    grid_ = content;
}

} // namespace ambervale::app
