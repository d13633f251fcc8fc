/*
 * Draws the plugin board's columns, cards, icon tiles and drop targets, and turns clicks, menus
 * and drags into calls on the board. Data comes in through set(), which stores the plugin or
 * profile; refresh() then reads the selection, the dragged items and similar state from the board,
 * which stays their one owner. A drag starts in a card, which registers the items with the board
 * before the system drag runs. Drop targets judge a drag by those registered items, not by the
 * text it carries, and the target that accepts the drop clears them.
 */
#include "app/widgets/plugins/PluginParts.h"

#include "app/widgets/shared/ColorRoles.h"
#include "app/widgets/shared/Icons.h"
#include "app/widgets/shared/MenuWidgets.h"
#include "app/widgets/shared/PlainText.h"
#include "app/widgets/shared/TextStyles.h"
#include "app/widgets/shared/ValueText.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QComboBox>
#include <QDrag>
#include <QDragEnterEvent>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QLinearGradient>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace ambervale::app {

namespace {

QString qs(const std::string& text) {
    return QString::fromStdString(text);
}

// The system colour of the icon table's entry.
QColor systemColour(std::string_view name, bool dark) {
    // Handled apart from the table below, because ColorRole::teal is the accent colour here.
    if (name == "teal") // the system's teal, not the accent colour
        return dark ? QColor(64, 200, 224) : QColor(48, 176, 199);
    static const std::pair<std::string_view, ColorRole> roles[] = {
        {"purple", ColorRole::purple}, {"blue", ColorRole::blue}, {"orange", ColorRole::orange},
        {"green", ColorRole::green},   {"pink", ColorRole::pink}, {"brown", ColorRole::brown},
        {"indigo", ColorRole::indigo},
    };
    for (const auto& [n, role] : roles)
        if (n == name)
            return roleColor(role, dark);
    // A name that is not in the table gets grey rather than failing.
    return roleColor(ColorRole::gray, dark);
}

// The colour at `alpha` of its own opacity.
QColor withAlpha(QColor colour, double alpha) {
    // Scales the existing opacity instead of replacing it: a colour at 0.5 with alpha 0.4 ends at
    // 0.2.
    colour.setAlphaF(float(colour.alphaF() * alpha));
    return colour;
}

QPen dashed(const QColor& colour) {
    QPen pen(colour, 1.5);
    // Qt counts dash lengths in pen widths, so dividing by the 1.5 width gives dashes of 5 px and
    // gaps of 4 px.
    pen.setDashPattern({5 / 1.5, 4 / 1.5});
    return pen;
}

QLabel* caption(QWidget* parent, QFont::Weight weight = QFont::Normal) {
    auto* label = plainLabel(QString(), parent);
    label->setFont(withWeight(textFont(TextStyle::caption), weight));
    setForeground(label, ColorRole::secondary);
    return label;
}

// At most `lines` lines of the label's font.
void limitLines(QLabel* label, int lines) {
    label->setWordWrap(true);
    // The limit is worked out once from the current font, so set the font first. With a line
    // spacing of 16, two lines give 34 px.
    label->setMaximumHeight(QFontMetrics(label->font()).lineSpacing() * lines + 2);
}

void setColour(QWidget* widget, const QColor& colour) {
    // Starts from the widget's own palette so that its other colour roles are kept.
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, colour);
    palette.setColor(QPalette::Text, colour);
    widget->setPalette(palette);
}

// What assistive technology is told of a card: a list item that is selected while on the board's
// selection (and selectable unless it comes with the web account); of a tile: nothing, as the name
// beside it says the same.
class CardAccessible final : public QAccessibleWidget {
public:
    explicit CardAccessible(PluginCard* card) : QAccessibleWidget(card, QAccessible::ListItem) {}
    QAccessible::State state() const override {
        QAccessible::State state = QAccessibleWidget::state();
        // The factory makes this interface for a PluginCard and nothing else, so the cast holds.
        // Both flags are read from the card at each query, not stored.
        const auto* card = static_cast<const PluginCard*>(widget());
        state.selectable = pluginspage::clickSelects(card->plugin());
        state.selected = card->selected();
        return state;
    }
};

class HiddenAccessible final : public QAccessibleWidget {
public:
    explicit HiddenAccessible(QWidget* widget) : QAccessibleWidget(widget, QAccessible::Graphic) {}
    QAccessible::State state() const override {
        QAccessible::State state = QAccessibleWidget::state();
        state.invisible = true;
        return state;
    }
};

// Qt calls this for objects of other classes as well; null leaves those to their usual interface.
QAccessibleInterface* pluginAccessible(const QString&, QObject* object) {
    if (auto* card = qobject_cast<PluginCard*>(object))
        return new CardAccessible(card);
    if (auto* icon = qobject_cast<PluginIcon*>(object))
        return new HiddenAccessible(icon);
    return nullptr;
}

void installAccessibles() {
    // The static's initialiser runs at the first call, so the factory is installed once however
    // many cards and icons are made.
    static const bool installed = [] {
        QAccessible::installFactory(pluginAccessible);
        return true;
    }();
    (void)installed;
}

} // namespace

// Icon tile.

PluginIcon::PluginIcon(const std::string& name, QWidget* parent) : QWidget(parent) {
    installAccessibles();
    setFixedSize(34, 34);
    setName(name);
}

void PluginIcon::setName(const std::string& name) {
    // A null letter_ marks a tile that has not been named yet. Without that test the constructor's
    // call with an empty name, equal to the initial name_, would return early.
    if (name == name_ && !letter_.isNull())
        return;
    name_ = name;
    letter_ = qs(pluginspage::iconLetter(name));
    // A name may yield no letter; it is stored as empty but not null, so the tile counts as named
    // and repeated calls return early.
    if (letter_.isNull())
        letter_ = QLatin1String("");
    update();
}

void PluginIcon::setOff(bool off) {
    if (off == off_)
        return;
    off_ = off;
    update();
}

QColor PluginIcon::colour() const {
    return systemColour(pluginspage::iconColors[pluginspage::iconColor(name_)], isDark(palette()));
}

void PluginIcon::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor base = colour();
    if (off_) {
        // Plain grey of the same perceived brightness: the light teal (48, 176, 199) becomes 135
        // in all three channels. The opacity set below applies to the tile and the letter alike.
        const int grey = qGray(base.rgb());
        base = QColor(grey, grey, grey);
        painter.setOpacity(0.6);
    }
    QLinearGradient fill(0, 0, 0, height());
    fill.setColorAt(0, base.lighter(118));
    fill.setColorAt(1, base);
    QPainterPath tile;
    tile.addRoundedRect(QRectF(rect()), 8, 8);
    painter.fillPath(tile, fill);
    if (letter_.isEmpty())
        return;
    QFont font = withWeight(QApplication::font(), QFont::Bold);
    font.setPixelSize(16);
    painter.setFont(font);
    painter.setPen(Qt::white);
    painter.drawText(rect(), Qt::AlignCenter, letter_);
}

// Drop handler.

PluginDrop::PluginDrop(PluginBoard& board, QWidget* parent) : QWidget(parent), board_(board) {
    setAcceptDrops(true);
}

// Calls the overChanged() hook on a real change only, so a subclass can redraw there without
// comparing.
void PluginDrop::setOver(bool over) {
    if (over == over_)
        return;
    over_ = over;
    overChanged();
}

void PluginDrop::dragEnterEvent(QDragEnterEvent* event) {
    // Only our own drags: text from elsewhere, while no card is dragged, never gets in.
    if (!event->mimeData()->hasText() || board_.dragging().empty()) {
        event->ignore();
        return;
    }
    // Being over says that a card is dragged above this widget, not that it may be dropped; a
    // subclass that draws the difference has to ask allowed() as well.
    setOver(true);
    dragMoveEvent(event);
    // Entered either way, so that moves and the leave arrive; the move decides the cursor.
    event->accept();
}

// Asked again at each move, so a change on the board during the drag shows in the cursor.
void PluginDrop::dragMoveEvent(QDragMoveEvent* event) {
    if (!board_.dragging().empty() && allowed()) {
        event->setDropAction(Qt::CopyAction);
        event->accept();
    } else {
        event->ignore();
    }
}

void PluginDrop::dragLeaveEvent(QDragLeaveEvent*) {
    setOver(false);
}

void PluginDrop::dropEvent(QDropEvent* event) {
    // A drop arrives in place of a leave event, so the highlight has to be ended here.
    setOver(false);
    // Checked afresh, as the board may have changed since the last move.
    if (board_.dragging().empty() || !allowed()) {
        event->ignore();
        return;
    }
    // perform() comes before the clearing, because a column's version reads the dragged items from
    // the board.
    perform();
    board_.setDragging({});
    event->setDropAction(Qt::CopyAction);
    event->accept();
}

// Drop zone.

DropArea::DropArea(PluginBoard& board, const std::string& text, const std::string& icon, std::function<void()> action,
                   QWidget* parent)
    : PluginDrop(board, parent), action_(std::move(action)) {
    setMinimumHeight(42);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 8, 12, 8);
    row->setSpacing(6);
    row->addStretch(1);
    symbol_ = new SymbolLabel(icon, ColorRole::secondary, 14, this);
    text_ = plainLabel(text, this);
    text_->setObjectName(QStringLiteral("text"));
    row->addWidget(symbol_);
    row->addWidget(text_);
    row->addStretch(1);
    // Comes last, since refresh() colours the symbol and the text created above.
    refresh();
}

// Three looks, the first that fits winning: pointer over the area, a card dragged somewhere, idle.
// Call it when the board's dragged items change as well as when over() does.
void DropArea::refresh() {
    const bool dragging = !board_.dragging().empty();
    const QColor colour = over()     ? QColor(Qt::white)
                          : dragging ? roleColor(ColorRole::primary, isDark(palette()))
                                     : roleColor(ColorRole::secondary, isDark(palette()));
    setColour(text_, colour);
    symbol_->setSymbol(symbol_->symbol(), over()     ? ColorRole::primary
                                          : dragging ? ColorRole::primary
                                                     : ColorRole::secondary);
    // White matches the text on the teal fill that paintEvent() draws. It follows setSymbol(),
    // which takes a colour role and not a plain colour.
    if (over())
        symbol_->setPixmap(Icons::pixmap(symbol_->symbol(), Qt::white, 14, devicePixelRatioF()));
    update();
}

void DropArea::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The 1 px inset keeps the outline, 1.5 px wide and centred on the box's edge, inside the
    // widget.
    const QRectF box = QRectF(rect()).adjusted(1, 1, -1, -1);
    if (over()) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(roleColor(ColorRole::teal));
        painter.drawRoundedRect(box, 9, 9);
    }
    const QColor outline = roleColor(ColorRole::secondary, isDark(palette()));
    painter.setPen(dashed(board_.dragging().empty() ? withAlpha(outline, 0.4) : outline));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(box, 9, 9);
}

// Card.

PluginCard::PluginCard(PluginBoard& board, PluginBoard::Item item, QWidget* parent)
    : QWidget(parent), board_(board), item_(std::move(item)) {
    // The card is tied for life to one item, a plugin in a profile; its texts stay empty until
    // set() is called. The object name is made from both ids, so the same plugin in two columns
    // has two names.
    installAccessibles();
    setObjectName(qs("plugins.card." + item_.profile + "/" + item_.plugin));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(9, 9, 9, 9);
    row->setSpacing(10);
    row->setAlignment(Qt::AlignTop);
    icon_ = new PluginIcon(std::string(), this);
    row->addWidget(icon_, 0, Qt::AlignTop);
    auto* lines = new QVBoxLayout();
    lines->setSpacing(2);
    name_ = plainLabel(QString(), this);
    name_->setObjectName(QStringLiteral("name"));
    name_->setFont(withWeight(QApplication::font(), QFont::DemiBold));
    limitLines(name_, 2);
    details_ = caption(this);
    details_->setObjectName(QStringLiteral("details"));
    limitLines(details_, 2);
    summary_ = caption(this);
    summary_->setObjectName(QStringLiteral("summary"));
    summary_->setWordWrap(true);
    outdated_ = caption(this, QFont::DemiBold);
    outdated_->setObjectName(QStringLiteral("outdated"));
    outdated_->setText(QString::fromUtf8(pluginspage::newerElsewhere));
    stays_ = new QWidget(this);
    stays_->setObjectName(QStringLiteral("stays"));
    auto* staysRow = new QHBoxLayout(stays_);
    staysRow->setContentsMargins(0, 0, 0, 0);
    staysRow->setSpacing(4);
    staysRow->addWidget(new SymbolLabel("lock.fill", ColorRole::secondary, 10, stays_));
    auto* staysText = caption(stays_, QFont::Medium);
    staysText->setText(QString::fromUtf8(pluginspage::staysHere));
    staysRow->addWidget(staysText);
    staysRow->addStretch(1);
    for (QWidget* w : {static_cast<QWidget*>(name_), static_cast<QWidget*>(details_), static_cast<QWidget*>(summary_),
                       static_cast<QWidget*>(outdated_), stays_})
        lines->addWidget(w);
    row->addLayout(lines, 1);

    menu_ = new QMenu(this);
    menu_->setObjectName(QStringLiteral("actions"));
    // The entries depend on the other accounts and on what may move to them, so they are made anew
    // each time the menu opens. The button and the context menu share this one menu.
    connect(menu_, &QMenu::aboutToShow, this, &PluginCard::fillMenu);
    menuButton_ = new QToolButton(this);
    menuButton_->setObjectName(QStringLiteral("menu"));
    menuButton_->setAutoRaise(true);
    menuButton_->setIcon(Icons::icon("ellipsis", ColorRole::secondary));
    menuButton_->setPopupMode(QToolButton::InstantPopup);
    menuButton_->setStyleSheet(QStringLiteral("QToolButton::menu-indicator { image: none; width: 0; }"));
    menuButton_->setMenu(menu_);
    row->addWidget(menuButton_, 0, Qt::AlignTop);
    setContextMenuPolicy(Qt::CustomContextMenu);
    connect(this, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& at) { menu_->popup(mapToGlobal(at)); });

    fade_ = new QGraphicsOpacityEffect(this);
    fade_->setOpacity(1.0);
    // An enabled effect has the card rendered through a pixmap, so it is switched on just for the
    // time the card is faded.
    fade_->setEnabled(false);
    setGraphicsEffect(fade_);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Maximum);
}

// Replaces what the card shows, not which item it stands for. It ends in refresh(), because the
// outdated mark, fading and selection come from the board and not from `plugin`.
void PluginCard::set(const plugins::InstalledPlugin& plugin) {
    plugin_ = plugin;
    icon_->setName(plugin.name);
    icon_->setOff(!plugin.enabled);
    name_->setText(oneLine(qs(plugin.name)));
    details_->setText(oneLine(qs(pluginspage::details(plugin))));
    summary_->setText(oneLine(qs(plugin.contents.summary())));
    stays_->setVisible(plugin.fromAccount);
    menuButton_->setAccessibleName(oneLine(qs(pluginspage::actionsName(plugin.name))));
    refresh();
}

bool PluginCard::selected() const {
    return board_.selection().count(item_) > 0;
}

void PluginCard::refresh() {
    outdated_->setVisible(board_.outdated(item_));
    const auto& dragging = board_.dragging();
    // Each card among the dragged items fades, not just the one under the pointer.
    const bool faded = std::find(dragging.begin(), dragging.end(), item_) != dragging.end();
    if (fade_->isEnabled() != faded) {
        fade_->setOpacity(faded ? 0.4 : 1.0);
        fade_->setEnabled(faded);
    }
    // Assistive technology is told when the selection really changes, not at every refresh. The
    // flag in `changed` names the state that changed, not its new value; that is read through
    // CardAccessible::state().
    if (const bool now = selected(); now != announcedSelected_) {
        announcedSelected_ = now;
        QAccessible::State changed;
        changed.selected = true;
        QAccessibleStateChangeEvent event(this, changed);
        QAccessible::updateAccessibility(&event);
    }
    update();
}

void PluginCard::fillMenu() {
    menu_->clear();
    // Every account but the card's own is a possible target, each with the board's verdict on
    // moving the item there.
    std::vector<pluginspage::Target> others;
    for (const auto& account : board_.profiles())
        if (account.id() != item_.profile)
            others.push_back({account.id(), account.displayName(), board_.move(item_, account.id())});
    // The handlers capture copies and a guarded board pointer, not the card: what they start may
    // lead to a reload that drops the card and its menu.
    QPointer<PluginBoard> board(&board_);
    const PluginBoard::Item item = item_;
    // The toggle asks for the opposite of the state at the time the menu was filled: an enabled
    // plugin gets setEnabled(item, false).
    const bool on = plugin_.enabled;
    for (const auto& action : pluginspage::actions(plugin_, others)) {
        if (action.kind == pluginspage::Action::Kind::divider) {
            menu_->addSeparator();
            continue;
        }
        QAction* entry = menu_->addAction(literalMnemonic(oneLine(qs(action.title))));
        // A note is text to read, so it stays disabled whatever its own flag says.
        entry->setEnabled(action.enabled && action.kind != pluginspage::Action::Kind::note);
        switch (action.kind) {
        case pluginspage::Action::Kind::copy:
            entry->setObjectName(qs("copy." + action.target));
            connect(entry, &QAction::triggered, &board_, [board, item, to = action.target] {
                if (board)
                    board->drop({item}, {to});
            });
            break;
        case pluginspage::Action::Kind::toggle:
            entry->setObjectName(QStringLiteral("toggle"));
            connect(entry, &QAction::triggered, &board_, [board, item, on] {
                if (board)
                    board->setEnabled(item, !on);
            });
            break;
        case pluginspage::Action::Kind::remove:
            entry->setObjectName(QStringLiteral("remove"));
            connect(entry, &QAction::triggered, &board_, [board, item] {
                if (board)
                    board->remove({item});
            });
            break;
        case pluginspage::Action::Kind::note:
        case pluginspage::Action::Kind::divider:
            break;
        }
    }
}

QString PluginCard::dragText() const {
    // The text is there for the drag to carry something and to pass the hasText() check in
    // PluginDrop; the items dropped are taken from the board.
    return qs(plugin_.name);
}

QPixmap PluginCard::dragPreview() const {
    QWidget tile;
    // The tile is a top-level widget used for its layout and rendering; this attribute keeps it
    // off the screen.
    tile.setAttribute(Qt::WA_DontShowOnScreen);
    auto* row = new QHBoxLayout(&tile);
    row->setContentsMargins(9, 9, 9, 9);
    row->setSpacing(10);
    auto* icon = new PluginIcon(plugin_.name, &tile);
    row->addWidget(icon);
    auto* title =
        plainLabel(oneLine(qs(pluginspage::dragTitle(plugin_, selected(), board_.selection().size()))), &tile);
    title->setObjectName(QStringLiteral("title"));
    title->setFont(withWeight(QApplication::font(), QFont::DemiBold));
    row->addWidget(title);
    tile.adjustSize();
    const qreal ratio = devicePixelRatioF();
    // Sized in device pixels: a tile of 200 by 52 at a ratio of 2 needs 400 by 104. Setting the
    // ratio afterwards lets the painting below use the tile's own coordinates.
    QPixmap pixmap(tile.size() * ratio);
    pixmap.setDevicePixelRatio(ratio);
    pixmap.fill(Qt::transparent);
    {
        // The inner scope ends this painter before render() opens its own on the same pixmap.
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(roleColor(ColorRole::controlBackground, isDark(palette())));
        painter.drawRoundedRect(QRectF(QPointF(0, 0), QSizeF(tile.size())), 9, 9);
    }
    // Draws the children without the window background, which would cover the rounded corners left
    // transparent above.
    tile.render(&pixmap, QPoint(), QRegion(), QWidget::DrawChildren);
    return pixmap;
}

void PluginCard::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const bool dark = isDark(palette());
    const bool chosen = selected();
    // Half the pen's width in each case, 2 px when selected and 1 px otherwise, so the border is
    // not cut off at the widget's edge.
    const qreal inset = chosen ? 1.0 : 0.5;
    const QRectF box = QRectF(rect()).adjusted(inset, inset, -inset, -inset);
    painter.setBrush(roleColor(ColorRole::controlBackground, dark));
    painter.setPen(chosen ? QPen(roleColor(ColorRole::teal), 2)
                          : QPen(withAlpha(roleColor(ColorRole::secondary, dark), 0.25), 1));
    painter.drawRoundedRect(box, 9, 9);
}

void PluginCard::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        // The start point is kept to measure the drag distance from, and its presence tells the
        // release that the press began on this card.
        pressedAt_ = event->position().toPoint();
        dragged_ = false;
    }
    QWidget::mousePressEvent(event);
}

void PluginCard::mouseMoveEvent(QMouseEvent* event) {
    // With a start distance of 10, a move from (20, 20) to (26, 24) is 6 + 4 and starts a drag.
    // Setting dragged_ allows one drag per press and stops the release from also toggling the
    // selection.
    if (pressedAt_ && !dragged_ && event->buttons().testFlag(Qt::LeftButton) &&
        (event->position().toPoint() - *pressedAt_).manhattanLength() >= QApplication::startDragDistance()) {
        dragged_ = true;
        // From the event loop, not from inside this card's own event: a reload while the drag runs
        // may drop the card, which must then not be in the middle of handling an event.
        QTimer::singleShot(0, this, [this] { startDrag(); });
        return;
    }
    QWidget::mouseMoveEvent(event);
}

void PluginCard::mouseReleaseEvent(QMouseEvent* event) {
    // A click counts when press and release both fall on the card with no drag between them, and
    // the plugin is one that clicks may select.
    if (event->button() == Qt::LeftButton && pressedAt_ && !dragged_ && rect().contains(event->position().toPoint()) &&
        pluginspage::clickSelects(plugin_)) {
        auto selection = board_.selection();
        // erase() returns how many items it removed, so 0 means the card was not selected and is
        // added. The change is made on a copy and handed over whole through setSelection().
        if (!selection.erase(item_))
            selection.insert(item_);
        board_.setSelection(std::move(selection));
    }
    pressedAt_.reset();
    QWidget::mouseReleaseEvent(event);
}

void PluginCard::startDrag() {
    // Must come before exec(): drop targets ignore a drag while the board's dragged items are
    // empty.
    board_.beginDrag(item_);
    // Owned by the window, not the card: the card may go while the drag runs (a reload drops it).
    auto* drag = new QDrag(window());
    auto* carried = new QMimeData;
    carried->setText(dragText());
    drag->setMimeData(carried);
    const QPixmap preview = dragPreview();
    drag->setPixmap(preview);
    // The pixmap's width is in device pixels and the hot spot is not: 400 px at a ratio of 2 puts
    // it at 100, the middle of the preview.
    drag->setHotSpot(QPoint(int(preview.width() / preview.devicePixelRatio() / 2), 17));
    // exec() does not return until the drag is over, and the card can be deleted in that time. The
    // press is forgotten afterwards here, since the release that ends a drag may not reach the
    // card.
    QPointer<PluginCard> self(this);
    drag->exec(Qt::CopyAction, Qt::CopyAction);
    drag->deleteLater();
    if (self) // nothing of the card is touched once it is gone
        self->pressedAt_.reset();
}

// Drop hint box.

DropHint::DropHint(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("hint"));
    setMinimumHeight(40);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(8, 6, 8, 6);
    label_ = plainLabel(QString(), this);
    label_->setAlignment(Qt::AlignCenter);
    label_->setWordWrap(true);
    row->addWidget(label_);
    set(std::nullopt);
}

void DropHint::set(const std::optional<pluginspage::Offer>& offer) {
    // No offer and a refused offer look the same apart from the text; ok_ is stored because
    // paintEvent() picks the outline from it.
    ok_ = offer && offer->ok;
    label_->setText(oneLine(qs(pluginspage::dropHint(offer))));
    label_->setFont(withWeight(textFont(TextStyle::callout), ok_ ? QFont::DemiBold : QFont::Normal));
    setForeground(label_, ok_ ? ColorRole::teal : ColorRole::secondary);
    update();
}

QString DropHint::text() const {
    return label_->text();
}

void DropHint::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(
        dashed(ok_ ? roleColor(ColorRole::teal) : withAlpha(roleColor(ColorRole::secondary, isDark(palette())), 0.4)));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 8, 8);
}

// Column.

ProfileColumn::ProfileColumn(AppModel& model, const profiles::ClaudeProfile& profile, QWidget* parent)
    : PluginDrop(model.plugins(), parent), model_(model), profile_(profile), id_(profile.id()) {
    setObjectName(qs("plugins.column." + id_));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(10, 10, 10, 10);
    column->setSpacing(8);

    header_ = new QHBoxLayout();
    header_->setSpacing(10);
    auto* names = new QVBoxLayout();
    names->setSpacing(0);
    name_ = new ValueText(QString(), ValueText::Style::primary, Qt::ElideRight, this);
    name_->setObjectName(QStringLiteral("name"));
    name_->setFont(textFont(TextStyle::headline));
    email_ = new ValueText(QString(), ValueText::Style::secondary, Qt::ElideMiddle, this);
    email_->setObjectName(QStringLiteral("email"));
    email_->setFont(textFont(TextStyle::caption));
    names->addWidget(name_);
    names->addWidget(email_);
    header_->addLayout(names, 1);
    column->addLayout(header_);

    followRow_ = new QWidget(this);
    auto* followLine = new QHBoxLayout(followRow_);
    followLine->setContentsMargins(0, 0, 0, 0);
    followLine->setSpacing(6);
    followLine->addWidget(plainLabel(pluginspage::followTitle, followRow_));
    follow_ = new QComboBox(followRow_);
    follow_->setObjectName(QStringLiteral("follow"));
    follow_->setToolTip(plainToolTip(pluginspage::followHelp));
    followLine->addWidget(follow_, 1);
    connect(follow_, &QComboBox::activated, this, [this](int index) {
        // An index outside the stored options is ignored. An option with an empty value stands for
        // following nobody and is passed on as nullopt.
        if (index < 0 || std::size_t(index) >= followOptions_.size())
            return;
        const std::string& leader = followOptions_[std::size_t(index)].value;
        board_.follow(id_, leader.empty() ? std::nullopt : std::optional(leader));
        refreshFollow(); // the picker shows the record, which changes only once the user confirms
    });
    column->addWidget(followRow_);

    waiting_ = new QPushButton(this);
    waiting_->setObjectName(QStringLiteral("waiting"));
    waiting_->setIcon(Icons::icon("hand.raised.fill", ColorRole::orange));
    QPalette tint = waiting_->palette();
    tint.setColor(QPalette::ButtonText, roleColor(ColorRole::orange));
    waiting_->setPalette(tint);
    connect(waiting_, &QPushButton::clicked, this, [this] { board_.review(id_); });
    column->addWidget(waiting_);

    auto* scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("scroll"));
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The viewport and the content stay unfilled so that the rounded background painted by the
    // column shows through.
    scroll->viewport()->setAutoFillBackground(false);
    auto* content = new QWidget(scroll);
    content->setAutoFillBackground(false);
    auto* stack = new QVBoxLayout(content);
    stack->setContentsMargins(2, 2, 2, 2);
    stack->setSpacing(8);
    // The cards get a layout of their own, so the rows kept in it are not mixed with the "no
    // plugins" text and the stretch that holds everything at the top.
    auto* cards = new QVBoxLayout();
    cards->setSpacing(8);
    stack->addLayout(cards);
    noPlugins_ = plainLabel(pluginspage::noPlugins, content);
    noPlugins_->setObjectName(QStringLiteral("noPlugins"));
    noPlugins_->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    noPlugins_->setContentsMargins(0, 24, 0, 0);
    setForeground(noPlugins_, ColorRole::secondary);
    stack->addWidget(noPlugins_);
    stack->addStretch(1);
    scroll->setWidget(content);
    content->setAutoFillBackground(false); // setWidget turned it on
    // Has to be in place before the constructor's closing set() call, which syncs the rows into
    // this layout.
    cards_ = KeyedRows<PluginCard>(cards);
    column->addWidget(scroll, 1);

    hint_ = new DropHint(this);
    column->addWidget(hint_);
    set(profile, {});
}

void ProfileColumn::set(const profiles::ClaudeProfile& profile, const std::vector<plugins::InstalledPlugin>& plugins) {
    profile_ = profile;
    plugins_ = plugins;
    // Cards are matched by plugin id, so a reload updates the card of a plugin that is still
    // there. New ones are created blank and get their content from the last function.
    cards_.sync(
        plugins_, [](const plugins::InstalledPlugin& p) { return p.id; },
        [this](const plugins::InstalledPlugin& p) {
            return new PluginCard(board_, {id_, p.id}, this);
        },
        [](PluginCard& card, const plugins::InstalledPlugin& p) { card.set(p); });
    noPlugins_->setVisible(plugins_.empty());
    refresh();
}

void ProfileColumn::refreshHeader() {
    name_->setFullText(qs(profile_.displayName()));
    std::optional<profiles::AccountInfo> account;
    if (auto found = model_.accounts().find(id_); found != model_.accounts().end())
        account = found->second;
    email_->setFullText(qs(pluginspage::email(account)));
    const auto photo = model_.photo(id_);
    // The cache key identifies the picture without comparing pixels; 0 stands for no photo.
    const qint64 photoKey = photo ? photo->cacheKey() : 0;
    // The names above are set at every call, but the badge is a new widget each time, so it is
    // kept while the sign-in details and the photo are the same.
    if (badge_ && account == badgeAccount_ && photoKey == badgePhoto_)
        return;
    delete badge_;
    badge_ = new ProfileBadge(profile_, account, photo, 34, false, this);
    badgeAccount_ = account;
    badgePhoto_ = photoKey;
    // Index 0 puts the new badge before the names, where the deleted one stood.
    header_->insertWidget(0, badge_);
}

void ProfileColumn::refreshFollow() {
    const auto accounts = board_.profiles();
    followRow_->setVisible(pluginspage::showsFollow(accounts.size()));
    auto options = pluginspage::followOptions(accounts, id_);
    // The picker is refilled when the options differ, and followOptions_ is replaced along with
    // it: the two must match index for index, as the picker's handler looks the chosen value up
    // there.
    if (options != followOptions_) {
        const QSignalBlocker quiet(follow_);
        follow_->clear();
        for (const auto& o : options)
            follow_->addItem(oneLine(qs(o.title)));
        followOptions_ = std::move(options);
    }
    std::optional<std::string> leader;
    // An account without a record follows nobody, and leader stays empty. If no option fits the
    // record, the index below becomes -1 and the picker shows no choice.
    if (auto found = board_.follows().find(id_); found != board_.follows().end())
        leader = found->second.leader;
    const auto choice = pluginspage::followChoice(followOptions_, leader);
    const QSignalBlocker quiet(follow_);
    follow_->setCurrentIndex(choice ? int(*choice) : -1);
}

// Brings everything that depends on the board or the accounts up to date without touching the
// stored profile and plugins. Use set() when those change; it ends here too.
void ProfileColumn::refresh() {
    refreshHeader();
    refreshFollow();
    std::size_t waiting = 0;
    if (auto found = board_.waiting().find(id_); found != board_.waiting().end())
        waiting = found->second.size();
    // The title decides whether the button is shown at all: without one it is hidden and keeps its
    // old text.
    const auto title = pluginspage::waitingTitle(waiting);
    waiting_->setVisible(title.has_value());
    if (title)
        waiting_->setText(qs(*title));
    for (const auto& p : plugins_)
        if (auto* c = cards_.find(p.id))
            c->refresh();
    hint_->set(offer());
    update();
}

bool ProfileColumn::allowed() const {
    const auto o = offer();
    return o && o->ok;
}

void ProfileColumn::perform() {
    // Reads the dragged items from the board, so it has to run before they are cleared;
    // dropEvent() keeps that order.
    board_.drop(board_.dragging(), {id_});
}

// Worked out anew from the board at each call, with one move per dragged item, so the hint, the
// cursor, the drop and the painting follow the same rule. With nothing dragged the list of moves
// is empty.
std::optional<pluginspage::Offer> ProfileColumn::offer() const {
    std::vector<plugins::PluginMove> moves;
    for (const auto& item : board_.dragging())
        moves.push_back(board_.move(item, id_));
    return pluginspage::offer(moves, profile_.displayName());
}

void ProfileColumn::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const bool dark = isDark(palette());
    const auto o = offer();
    const bool ok = o && o->ok;
    const QRectF box = QRectF(rect()).adjusted(1, 1, -1, -1);
    // Being over is not enough for the teal fill, because PluginDrop reports it for refused drags
    // too. The teal border depends on the offer alone, so each column that would accept the drag
    // is outlined before the pointer gets there.
    painter.setBrush(over() && ok ? withAlpha(roleColor(ColorRole::teal), 0.18)
                                  : withAlpha(roleColor(ColorRole::quaternary, dark), 0.5));
    painter.setPen(ok ? QPen(roleColor(ColorRole::teal), 2) : QPen(Qt::NoPen));
    painter.drawRoundedRect(box, 12, 12);
}

} // namespace ambervale::app
