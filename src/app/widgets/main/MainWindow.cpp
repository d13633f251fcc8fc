/*
 * Shows a sidebar of sections beside the page of the chosen one, with the model holding the
 * choice. A click on a row writes the section to the model, and the model's change signal leads to
 * follow(), which moves the selection and swaps the page; a section set elsewhere in the
 * application takes the same path. One page exists at a time, made by the page maker passed in and
 * deleted when another section is shown. Badges are recomputed from the inbox and plugin state
 * whenever one of their inputs changes.
 */
#include "app/widgets/main/MainWindow.h"

#include "app/services/plugins/PluginBoard.h"
#include "app/viewmodels/MainWindowContent.h"
#include "app/widgets/accounts/AccountsPage.h"
#include "app/widgets/pairing/PairedMacsTab.h"
#include "app/widgets/plugins/PluginsView.h"
#include "app/widgets/sessions/SessionsPage.h"
#include "app/widgets/shared/ColorRoles.h"
#include "app/widgets/shared/Icons.h"
#include "app/widgets/shared/TextStyles.h"
#include "app/widgets/usage/UsageView.h"

#include <QListWidget>
#include <QPainter>
#include <QShowEvent>
#include <QSplitter>
#include <QStyledItemDelegate>
#include <QVBoxLayout>

namespace ambervale::app {

namespace {

// Limits and starting width of the sidebar; the user can drag the splitter between 230 and 280.
constexpr int sidebarMinimum = 230;
constexpr int sidebarIdeal = 235;
constexpr int sidebarMaximum = 280;
// Holds the badge as text; an empty string means that no capsule is drawn.
constexpr int badgeRole = Qt::UserRole + 1;
constexpr int sectionRole = Qt::UserRole + 2;

QString qs(std::string_view text) {
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

// A sidebar row: the symbol and the title as the style draws them, and the badge at the trailing
// edge, in the secondary colour on a quaternary capsule.
class SidebarRows final : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    // The style draws the row first, so the capsule lies on top of its background and selection.
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        QStyledItemDelegate::paint(painter, option, index);
        const QString badge = index.data(badgeRole).toString();
        if (badge.isEmpty())
            return;
        // The view paints its rows with the same painter, so the pen, brush, font and antialiasing
        // set here have to be undone.
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        const QFont font = textFont(TextStyle::callout, option.font);
        const QFontMetrics metrics(font);
        // The second term keeps a short badge from being narrower than its capsule is high. With a
        // text 7 wide and a font height of 16 the width is max(19, 20) = 20 and the height 18; a
        // text 20 wide gives 32.
        const int width = std::max(metrics.horizontalAdvance(badge) + 12, metrics.height() + 4);
        const QRect capsule(option.rect.right() - 8 - width, option.rect.center().y() - metrics.height() / 2 - 1, width,
                            metrics.height() + 2);
        const bool dark = isDark(option.palette);
        painter->setPen(Qt::NoPen);
        painter->setBrush(roleColor(ColorRole::quaternary, dark));
        painter->drawRoundedRect(capsule, capsule.height() / 2.0, capsule.height() / 2.0);
        painter->setFont(font);
        // On a selected row the secondary colour could vanish into the highlight, so the palette's
        // own text colour for selections is used.
        painter->setPen(option.state.testFlag(QStyle::State_Selected) ? option.palette.color(QPalette::HighlightedText)
                                                                      : roleColor(ColorRole::secondary, dark));
        painter->drawText(capsule, Qt::AlignCenter, badge);
        painter->restore();
    }

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        QSize size = QStyledItemDelegate::sizeHint(option, index);
        // A minimum and not a fixed height: a hint of 22 becomes 28, while 34 with a larger font
        // stays 34.
        size.setHeight(std::max(size.height(), 28));
        return size;
    }
};

// A page not built yet: an empty area of the page's size.
QWidget* emptyPage() {
    return new QWidget;
}

} // namespace

// Each call makes a new page without a parent; showPage gives it one by adding it to the layout. A
// value outside the enum gets an empty page.
QWidget* MainWindow::defaultPage(MainSection section, AppModel& model) {
    switch (section) {
    case MainSection::sessions:
        return new SessionsPage(model);
    case MainSection::accounts:
        return new AccountsPage(model);
    case MainSection::computers:
        return new PairedMacsTab(model);
    case MainSection::plugins:
        return new PluginsView(model);
    case MainSection::usage:
        return new UsageView(model);
    }
    return emptyPage();
}

// An empty page maker is allowed: the sections then show empty pages.
MainWindow::MainWindow(AppModel& model, PageMaker pages, QWidget* parent)
    : QWidget(parent), model_(model), pages_(std::move(pages)) {
    setObjectName(QStringLiteral("main"));
    setMinimumSize(900, 560);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    split_ = new QSplitter(Qt::Horizontal, this);
    split_->setObjectName(QStringLiteral("main.split"));
    split_->setChildrenCollapsible(false);
    layout->addWidget(split_);

    sidebar_ = new QListWidget(split_);
    sidebar_->setObjectName(QStringLiteral("main.sidebar"));
    sidebar_->setSelectionMode(QAbstractItemView::SingleSelection);
    sidebar_->setMinimumWidth(sidebarMinimum);
    sidebar_->setMaximumWidth(sidebarMaximum);
    sidebar_->setIconSize(QSize(18, 18));
    sidebar_->setFrameShape(QFrame::NoFrame);
    sidebar_->setContentsMargins(8, 8, 8, 8);
    sidebar_->setSpacing(1);
    sidebar_->setItemDelegate(new SidebarRows(sidebar_));
    sidebar_->setFocusPolicy(Qt::StrongFocus);
    for (MainSection section : allMainSections) {
        auto* item = new QListWidgetItem(Icons::icon(symbol(section), ColorRole::teal), qs(title(section)));
        // Lets the selection handler and updateBadges read the section from the item instead of
        // working it out from the row number.
        item->setData(sectionRole, static_cast<int>(section));
        item->setData(Qt::AccessibleTextRole, qs(title(section)));
        sidebar_->addItem(item);
    }

    detail_ = new QWidget(split_);
    detail_->setObjectName(QStringLiteral("main.detail"));
    detailLayout_ = new QVBoxLayout(detail_);
    detailLayout_->setContentsMargins(0, 0, 0, 0);
    split_->addWidget(sidebar_);
    split_->addWidget(detail_);
    split_->setStretchFactor(0, 0);
    split_->setStretchFactor(1, 1);
    // Starts at 235 and 785 for a width of 1020; with the stretch factors above, extra width goes
    // to the page.
    split_->setSizes({sidebarIdeal, 1020 - sidebarIdeal});

    // Writes the choice to the model and doesn't touch the page, which changes in follow(). The
    // comparison keeps a selection that already matches from being written back.
    connect(sidebar_, &QListWidget::itemSelectionChanged, this, [this] {
        const auto selected = sidebar_->selectedItems();
        if (selected.isEmpty()) {
            // The list is never left without a section: Ctrl+click on the selected row, or a
            // click beside the rows, puts the selection back.
            follow();
            return;
        }
        const auto section = static_cast<MainSection>(selected.front()->data(sectionRole).toInt());
        if (section != model_.mainSection())
            model_.setMainSection(section);
    });
    // The snapshot and the read count are the two badge inputs that come from the model; the third
    // comes from the plugin board, connected below.
    connect(&model_, &AppModel::changed, this, [this](AppModel::Field field) {
        if (field == AppModel::Field::mainSection)
            follow();
        else if (field == AppModel::Field::snapshot || field == AppModel::Field::readInboxCount)
            updateBadges();
    });
    connect(&model_.plugins(), &PluginBoard::changed, this, [this](PluginBoard::Field field) {
        if (field == PluginBoard::Field::waiting)
            updateBadges();
    });
    updateBadges();
    // Builds the first page, so the window has its content before it is shown.
    follow();
}

int MainWindow::badge(MainSection section) const {
    mainwindow::BadgeInputs in;
    in.inboxMessages = model_.snapshot().inbox.size();
    in.readInboxCount = model_.readInboxCount();
    in.waiting = model_.plugins().waiting();
    return mainwindow::badge(toString(section), in);
}

// Profiles are refreshed when the application shows the window, not on a spontaneous event such as
// a restore from the window system.
void MainWindow::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (!event->spontaneous())
        model_.refreshProfiles(true);
    // The first page is built in the constructor, when this widget may not yet sit in its final
    // window, so the title is set again here. A widget that is its own window keeps its title.
    if (window() != this)
        window()->setWindowTitle(qs(title(shown_)));
}

// Brings the selection and the page in line with the model. When the section is already shown only
// the row is selected again, so the page and its state survive.
void MainWindow::follow() {
    const MainSection section = model_.mainSection();
    pickRow(static_cast<int>(section));
    // Until a first page is built shown_ says nothing about the screen, so built_ forces that page
    // even if the two sections happen to be equal.
    if (!built_ || section != shown_)
        showPage(section);
}

// Takes a section's enum value as its row, so allMainSections has to list the sections in the
// order of their values, starting at 0.
void MainWindow::pickRow(int row) {
    // Keeps this move from running the selection handler as if the user had clicked. The selection
    // model is a separate object and still signals, so the highlight follows.
    const QSignalBlocker quiet(sidebar_);
    sidebar_->setCurrentRow(row, QItemSelectionModel::ClearAndSelect);
}

void MainWindow::showPage(MainSection section) {
    // The old page is deleted at once, before the next is made, so two pages never exist side by
    // side.
    if (page_) {
        detailLayout_->removeWidget(page_);
        delete page_.data();
    }
    QWidget* page = pages_ ? pages_(section, model_) : nullptr;
    if (!page)
        page = emptyPage();
    page->setObjectName(QStringLiteral("main.page.") + qs(toString(section)));
    detailLayout_->addWidget(page, 1);
    page_ = page;
    shown_ = section;
    built_ = true;
    if (window() != this)
        window()->setWindowTitle(qs(title(section)));
}

// Goes over all rows whichever input changed, and leaves the selection and the page alone.
void MainWindow::updateBadges() {
    for (int row = 0; row < sidebar_->count(); ++row) {
        QListWidgetItem* item = sidebar_->item(row);
        const auto section = static_cast<MainSection>(item->data(sectionRole).toInt());
        const auto text = mainwindow::badgeText(badge(section));
        const QString badgeText = text ? QString::fromStdString(*text) : QString();
        if (item->data(badgeRole).toString() != badgeText)
            item->setData(badgeRole, badgeText);
        // The delegate only paints the badge, so a screen reader learns of it through this name:
        // the title alone, or the title followed by a comma and the badge, as in "Title, 3".
        const QString name = qs(title(section)) + (text ? QStringLiteral(", ") + badgeText : QString());
        item->setData(Qt::AccessibleTextRole, name);
    }
}

} // namespace ambervale::app
