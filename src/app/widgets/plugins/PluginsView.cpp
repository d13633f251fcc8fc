/*
 * Builds the plugins page and keeps it in step with the plugin board. The search field, the
 * checkbox and the view buttons go through setters that store the choice and call refresh(); the
 * reload button, the drop zones and undo call the board instead. Changes in the board or the model
 * come back as signals and also end in refresh(), which updates the columns, table, zones and
 * status line from the board as it is then. The board's question takes its own path: updateSheet()
 * opens, updates or closes one dialog to match it.
 */
#include "app/widgets/plugins/PluginsView.h"

#include "app/services/plugins/PluginBoard.h"
#include "app/widgets/plugins/AskSheet.h"
#include "app/widgets/plugins/PluginParts.h"
#include "app/widgets/plugins/PluginTable.h"
#include "app/widgets/shared/ColorRoles.h"
#include "app/widgets/shared/Icons.h"
#include "app/widgets/shared/ModelWatch.h"
#include "app/widgets/shared/PlainText.h"
#include "app/widgets/shared/TextStyles.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QEvent>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QShortcut>
#include <QShowEvent>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>

namespace ambervale::app {

namespace {

QString qs(const std::string& text) {
    return QString::fromStdString(text);
}

QFrame* divider(QWidget* parent) {
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    setForeground(line, ColorRole::separator);
    return line;
}

QProgressBar* spinner(QWidget* parent, int width, int height) {
    auto* bar = new QProgressBar(parent);
    // An empty range puts the bar in its busy state, which moves without showing any progress
    // value.
    bar->setRange(0, 0);
    bar->setTextVisible(false);
    bar->setFixedSize(width, height);
    return bar;
}

QToolButton* segment(const char* title, QWidget* parent) {
    auto* button = new QToolButton(parent);
    button->setText(QString::fromUtf8(title));
    button->setCheckable(true);
    button->setToolButtonStyle(Qt::ToolButtonTextOnly);
    return button;
}

} // namespace

// The widgets refresh() touches are all built before the board's and the model's signals are
// connected and before the first refresh() at the end. A new part that refresh() updates has to be
// created above those lines too.
PluginsView::PluginsView(AppModel& model, QWidget* parent) : QWidget(parent), model_(model) {
    setObjectName(QStringLiteral("plugins"));
    setMinimumSize(pluginspage::minimumWidth, pluginspage::minimumHeight);
    PluginBoard& board = model_.plugins();
    auto* page = new QVBoxLayout(this);
    page->setContentsMargins(0, 0, 0, 0);
    page->setSpacing(0);

    // Tool row.
    auto* tools = new QHBoxLayout();
    tools->setContentsMargins(12, 12, 12, 12);
    tools->setSpacing(12);
    search_ = new QLineEdit(this);
    search_->setObjectName(QStringLiteral("plugins.search"));
    search_->setPlaceholderText(QString::fromUtf8(pluginspage::searchPlaceholder));
    // As wide as it may be, 200: the row has room for it down to the page's smallest width.
    search_->setFixedWidth(200);
    search_->setClearButtonEnabled(true);
    connect(search_, &QLineEdit::textChanged, this, [this](const QString& text) { setSearch(text.toStdString()); });
    tools->addWidget(search_);
    differences_ = new QCheckBox(QString::fromUtf8(pluginspage::onlyDifferencesTitle), this);
    differences_->setObjectName(QStringLiteral("plugins.onlyDifferences"));
    connect(differences_, &QCheckBox::toggled, this, [this](bool on) { setOnlyDifferences(on); });
    tools->addWidget(differences_);
    tools->addStretch(1);
    reload_ = new QToolButton(this);
    reload_->setObjectName(QStringLiteral("plugins.reload"));
    reload_->setIcon(Icons::icon("arrow.clockwise", ColorRole::primary));
    reload_->setToolTip(plainToolTip(pluginspage::reloadHelp));
    reload_->setAccessibleName(QString::fromUtf8(pluginspage::reloadHelp));
    reload_->setAutoRaise(true);
    connect(reload_, &QToolButton::clicked, this, [this] { model_.plugins().reload(); });
    tools->addWidget(reload_);
    auto* picker = new QWidget(this);
    picker->setObjectName(QStringLiteral("plugins.view"));
    picker->setAccessibleName(QString::fromUtf8(pluginspage::viewTitle));
    auto* segments = new QHBoxLayout(picker);
    segments->setContentsMargins(0, 0, 0, 0);
    segments->setSpacing(0);
    sideBySide_ = segment(pluginspage::sideBySideTitle, picker);
    sideBySide_->setObjectName(QStringLiteral("sideBySide"));
    tableButton_ = segment(pluginspage::tableTitle, picker);
    tableButton_->setObjectName(QStringLiteral("table"));
    auto* group = new QButtonGroup(picker);
    group->setExclusive(true);
    group->addButton(sideBySide_);
    group->addButton(tableButton_);
    sideBySide_->setChecked(true);
    segments->addWidget(sideBySide_);
    segments->addWidget(tableButton_);
    // The group is exclusive, so picking side by side unchecks this button. Its toggled signal
    // therefore reports both directions, and the other button needs no connection.
    connect(tableButton_, &QToolButton::toggled, this, [this](bool on) { setTable(on); });
    tools->addWidget(picker);
    page->addLayout(tools);
    page->addWidget(divider(this));

    // Content: the spinner until the first read is shown, then the columns or the table.
    content_ = new QStackedWidget(this);
    content_->setObjectName(QStringLiteral("plugins.content"));
    loading_ = new QWidget(content_);
    loading_->setObjectName(QStringLiteral("plugins.loading"));
    auto* centred = new QVBoxLayout(loading_);
    centred->addStretch(1);
    centred->addWidget(spinner(loading_, 120, 12), 0, Qt::AlignCenter);
    centred->addStretch(1);
    content_->addWidget(loading_);

    columnsPage_ = new QWidget(content_);
    columnsPage_->setObjectName(QStringLiteral("plugins.columns"));
    auto* columnsColumn = new QVBoxLayout(columnsPage_);
    columnsColumn->setContentsMargins(0, 0, 0, 0);
    columnsColumn->setSpacing(0);
    columnsScroll_ = new QScrollArea(columnsPage_);
    columnsScroll_->setFrameShape(QFrame::NoFrame);
    // layColumns() sizes the row itself. It makes the row as tall as the viewport, so there is
    // nothing to scroll vertically and that bar stays off.
    columnsScroll_->setWidgetResizable(false);
    columnsScroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    columnsScroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    columnsScroll_->viewport()->setAutoFillBackground(false);
    // The viewport can change size while the page doesn't, as when the horizontal scroll bar comes
    // or goes; the filter lays the columns out again then.
    columnsScroll_->viewport()->installEventFilter(this);
    columnsRow_ = new QWidget(columnsScroll_);
    columnsRow_->setAutoFillBackground(false);
    columnsLayout_ = new QHBoxLayout(columnsRow_);
    columnsLayout_->setContentsMargins(12, 12, 12, 12);
    columnsLayout_->setSpacing(12);
    columnsLayout_->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    columnsScroll_->setWidget(columnsRow_);
    columnsRow_->setAutoFillBackground(false); // setWidget turned it on
    columns_ = KeyedRows<ProfileColumn>(columnsLayout_);
    columnsColumn->addWidget(columnsScroll_, 1);

    auto* zones = new QHBoxLayout();
    zones->setContentsMargins(12, 0, 12, 12);
    zones->setSpacing(12);
    QPointer<PluginBoard> boardRef(&board);
    copyZone_ = new DropArea(
        board, pluginspage::copyEverywhereText, pluginspage::copyEverywhereSymbol,
        [boardRef] {
            if (!boardRef)
                return;
            // Every account is passed as a target, including the one the drag started from;
            // nothing is filtered out here.
            std::vector<std::string> ids;
            for (const auto& account : boardRef->profiles())
                ids.push_back(account.id());
            boardRef->drop(boardRef->dragging(), ids);
        },
        columnsPage_);
    copyZone_->setObjectName(QStringLiteral("plugins.copyEverywhere"));
    removeZone_ = new DropArea(
        board, pluginspage::removeText, pluginspage::removeSymbol,
        [boardRef] {
            if (boardRef)
                boardRef->remove(boardRef->dragging());
        },
        columnsPage_);
    removeZone_->setObjectName(QStringLiteral("plugins.remove"));
    removeZone_->setMaximumWidth(pluginspage::removeZoneMaximumWidth);
    zones->addWidget(copyZone_, 1);
    zones->addWidget(removeZone_, 1);
    columnsColumn->addLayout(zones);
    content_->addWidget(columnsPage_);

    // The table calls this filter from its own constructor, through its first refresh(), so
    // whatever shows() reads must be ready before this point.
    tableView_ = new PluginTable(
        board, [this](const plugins::InstalledPlugin& p) { return shows(p); }, content_);
    content_->addWidget(tableView_);
    page->addWidget(content_, 1);
    page->addWidget(divider(this));

    // Status line.
    auto* statusBox = new QWidget(this);
    statusBox->setObjectName(QStringLiteral("plugins.status"));
    statusBox->setMinimumHeight(44);
    auto* status = new QHBoxLayout(statusBox);
    status->setContentsMargins(14, 6, 14, 6);
    status->setSpacing(8);
    working_ = spinner(statusBox, 48, 8);
    working_->setObjectName(QStringLiteral("working"));
    mark_ = new SymbolLabel("checkmark.circle.fill", ColorRole::green, 14, statusBox);
    mark_->setObjectName(QStringLiteral("mark"));
    statusText_ = plainLabel(QString(), statusBox);
    statusText_->setObjectName(QStringLiteral("statusText"));
    statusText_->setFont(textFont(TextStyle::callout));
    statusText_->setWordWrap(true);
    statusText_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // Caps the wrapped text at three lines, so that a long message can't take height from the
    // content above. With a line spacing of 16 the limit is 16 * 3 + 2 = 50.
    statusText_->setMaximumHeight(QFontMetrics(statusText_->font()).lineSpacing() * 3 + 2);
    undo_ = new QPushButton(QString::fromUtf8(pluginspage::undoTitle), statusBox);
    undo_->setObjectName(QStringLiteral("undo"));
    undo_->setToolTip(QKeySequence(QKeySequence::Undo).toString(QKeySequence::NativeText));
    status->addWidget(working_);
    status->addWidget(mark_);
    status->addWidget(statusText_, 1);
    status->addWidget(undo_);
    page->addWidget(statusBox);

    // Shared by the button and the shortcut. It checks the board again at the moment of use, and
    // does nothing while work is under way or when the message carries no undo.
    auto runUndo = [this] {
        const auto& message = model_.plugins().message();
        if (model_.plugins().working() || !message || !message->undo)
            return;
        // Runs a copy, because the undo may lead the board to replace its message, and with it the
        // function that is still running.
        auto undo = message->undo;
        undo();
    };
    connect(undo_, &QPushButton::clicked, this, runUndo);
    undoKey_ = new QShortcut(QKeySequence::Undo, this);
    // Anywhere in the window, as the button's own shortcut would be; a focused text field keeps its own undo.
    undoKey_->setContext(Qt::WindowShortcut);
    connect(undoKey_, &QShortcut::activated, this, runUndo);

    // A new or withdrawn question concerns only the sheet, so it doesn't refresh the page; any
    // other field refreshes all of it.
    connect(&board, &PluginBoard::changed, this, [this](PluginBoard::Field field) {
        if (field == PluginBoard::Field::ask)
            updateSheet();
        else
            refresh();
    });
    onFields(model_, this, {AppModel::Field::profiles, AppModel::Field::accounts, AppModel::Field::photos},
             [this] { refresh(); });
    // The plugins may have changed outside the app while it was in the background, so they are
    // read again each time it becomes active.
    connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        if (state == Qt::ApplicationActive)
            model_.plugins().reload();
    });
    refresh();
    // The signal reports only later changes; a question the board already holds when the page is
    // made gets its sheet here.
    updateSheet();
}

PluginsView::~PluginsView() {
    if (sheet_) {
        // Disconnected first, so that nothing the sheet emits on its way out reaches the finished
        // handler, which would use this half-destroyed page and could clear the board's question.
        sheet_->disconnect(this);
        delete sheet_.data();
    }
}

QSize PluginsView::sizeHint() const {
    return {pluginspage::idealWidth, pluginspage::idealHeight};
}

std::vector<std::string> PluginsView::accountIDs() const {
    std::vector<std::string> ids;
    for (const auto& account : model_.plugins().profiles())
        ids.push_back(account.id());
    return ids;
}

// Gets the ids and plugins of all accounts along with the one plugin, since a difference can only
// be told by comparing accounts.
bool PluginsView::shows(const plugins::InstalledPlugin& plugin) const {
    return pluginspage::show(filter_, accountIDs(), model_.plugins().plugins(), plugin);
}

// Serves both typing and calls from code. When code sets "git", the text is stored first, then
// setText() emits textChanged and calls back in here; that inner call finds the same text and
// returns, so the page refreshes once.
void PluginsView::setSearch(const std::string& text) {
    if (text == filter_.search)
        return;
    filter_.search = text;
    if (search_->text().toStdString() != text)
        search_->setText(qs(text));
    refresh();
}

void PluginsView::setOnlyDifferences(bool on) {
    if (on == filter_.onlyDifferences)
        return;
    filter_.onlyDifferences = on;
    // Emits toggled when the box wasn't already in this state. The call that comes back finds the
    // value stored above and returns.
    differences_->setChecked(on);
    refresh();
}

void PluginsView::setTable(bool on) {
    if (on == table_)
        return;
    // Stored before the button is checked, because checking it can toggle the table button and
    // call setTable() again; that call must find the new value and stop.
    table_ = on;
    (on ? tableButton_ : sideBySide_)->setChecked(true);
    refresh();
}

void PluginsView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Spontaneous show events come from the window system, such as when a minimised window is
    // restored; only a show by the app itself reloads here.
    if (!event->spontaneous())
        model_.plugins().reload();
}

void PluginsView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    layColumns();
}

// Only watches: the event still goes on to the viewport, which needs its own resize.
bool PluginsView::eventFilter(QObject* watched, QEvent* event) {
    if (watched == columnsScroll_->viewport() && event->type() == QEvent::Resize)
        layColumns();
    return QWidget::eventFilter(watched, event);
}

// Until the board has loaded, the spinner wins over either view. Both views are brought up to
// date, the hidden one included, so neither is stale when the user switches.
void PluginsView::refresh() {
    const PluginBoard& board = model_.plugins();
    if (!board.loaded())
        content_->setCurrentWidget(loading_);
    else if (table_)
        content_->setCurrentWidget(tableView_);
    else
        content_->setCurrentWidget(columnsPage_);
    updateColumns();
    tableView_->refresh();
    copyZone_->refresh();
    removeZone_->refresh();
    updateStatus();
    QWidget::update();
}

void PluginsView::updateColumns() {
    const PluginBoard& board = model_.plugins();
    const auto accounts = board.profiles();
    // Collected once for the whole pass; calling shows() for each plugin would build this list
    // again every time.
    const auto ids = accountIDs();
    columns_.sync(
        accounts, [](const profiles::ClaudeProfile& p) { return p.id(); },
        [this](const profiles::ClaudeProfile& p) { return new ProfileColumn(model_, p, columnsRow_); },
        [&](ProfileColumn& column, const profiles::ClaudeProfile& p) {
            // An account without an entry in the board's plugins gets an empty list, so it keeps
            // its column and can still take a drop.
            std::vector<plugins::InstalledPlugin> shown;
            if (auto found = board.plugins().find(p.id()); found != board.plugins().end())
                for (const auto& plugin : found->second)
                    if (pluginspage::show(filter_, ids, board.plugins(), plugin))
                        shown.push_back(plugin);
            column.set(p, shown);
        });
    // Accounts may have come or gone, which changes the width of every column.
    layColumns();
}

// Gives all columns one size and makes the row at least as wide as the viewport. The 24 and 12
// here are the layout's margins and spacing, and have to change with them. Three columns of 300
// make 24 + 300 + 312 + 312 = 948: a viewport 800 wide scrolls sideways, while one of 1000 gets a
// row of 1000.
void PluginsView::layColumns() {
    const QSize available = columnsScroll_->viewport()->size();
    const std::size_t n = columns_.size();
    // Rounded down so the columns can't outgrow the viewport by a pixel and bring up the scroll
    // bar. In a viewport of 1001, two columns of 482.5 become 482 and take 1000 with margins and
    // spacing; 483 would take 1002.
    const int width = int(std::floor(pluginspage::columnWidth(available.width(), n)));
    // A viewport lower than the margins would give a negative height, so it stops at 0.
    const int height = std::max(0, available.height() - 24);
    int total = 24;
    for (int i = 0; i < columnsLayout_->count(); ++i)
        if (QWidget* w = columnsLayout_->itemAt(i)->widget()) {
            w->setFixedSize(width, height);
            total += width + (i > 0 ? 12 : 0);
        }
    columnsRow_->setFixedSize(std::max(total, available.width()), available.height());
}

void PluginsView::updateStatus() {
    const PluginBoard& board = model_.plugins();
    std::optional<pluginspage::MessageFace> message;
    if (board.message())
        message = pluginspage::MessageFace{board.message()->text, board.message()->failed,
                                           static_cast<bool>(board.message()->undo)};
    const auto face = pluginspage::status(board.working(), message);
    using Kind = pluginspage::Status::Kind;
    working_->setVisible(face.kind == Kind::working);
    mark_->setVisible(face.kind == Kind::done || face.kind == Kind::failed);
    // For a hint or while working the mark is hidden, so it simply keeps its last symbol.
    if (face.kind == Kind::failed)
        mark_->setSymbol("exclamationmark.triangle.fill", ColorRole::orange);
    else if (face.kind == Kind::done)
        mark_->setSymbol("checkmark.circle.fill", ColorRole::green);
    statusText_->setText(qs(face.text));
    setForeground(statusText_, face.kind == Kind::hint ? ColorRole::secondary : ColorRole::primary);
    undo_->setVisible(face.undo);
    // The shortcut follows the button, so the undo key does nothing here while no undo is on
    // offer.
    undoKey_->setEnabled(face.undo);
}

// Matches the sheet to the board's question by id. With no question, an open sheet is closed; with
// the same id, it is updated in place; with another id, the old sheet is closed and a new one
// opened in the same call.
void PluginsView::updateSheet() {
    PluginBoard& board = model_.plugins();
    const auto& ask = board.ask();
    if (sheet_ && (!ask || ask->id != sheet_->ask().id)) {
        // Another question, or none: this sheet goes without touching the board's question.
        AskSheet* old = sheet_;
        // Cleared and disconnected before close(), which can emit finished at once: the handler
        // below is for a sheet the user ends, not for one taken away here.
        sheet_ = nullptr;
        old->disconnect(this);
        old->close();
        old->deleteLater();
    }
    if (!ask)
        return;
    if (sheet_) {
        // The same question set again: shown as the board holds it now.
        sheet_->setAsk(*ask);
        return;
    }
    auto* sheet = new AskSheet(model_, *ask, this);
    sheet_ = sheet;
    // Keeps the id by value, because the board may hold another question by the time the sheet
    // ends. If answering question A has already set question B, closing A's sheet leaves B alone.
    connect(sheet, &QDialog::finished, this, [this, sheet, id = ask->id](int) {
        // Has to come before setAsk(): if that leads back into updateSheet(), it finds neither a
        // sheet nor a question and returns.
        if (sheet_ == sheet)
            sheet_ = nullptr;
        sheet->deleteLater();
        PluginBoard& b = model_.plugins();
        if (b.ask() && b.ask()->id == id)
            b.setAsk(std::nullopt);
    });
    // Returns at once, unlike exec(), so the board's signals go on reaching the page while the
    // sheet is up.
    sheet->open();
}

} // namespace ambervale::app
