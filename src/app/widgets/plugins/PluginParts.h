#pragma once
// The pieces of the Plugins page that the user drags and clicks: an account's column with its
// header, follow picker, waiting button, cards and drop hint; one plugin's card with its actions
// menu (also its context menu); the coloured letter tile of a plugin; the drop zones below the
// columns; and the drop handler the columns and the zones share. None of them changes anything
// itself: every action calls the plugin board, which queues the change.
//
// They update in place: the page hands each column its plugins on every change, and a column keeps
// the cards whose plugin it still shows (with an open menu), making or dropping only the others.
// GUI thread only.

#include "app/model/AppModel.h"
#include "app/services/plugins/PluginBoard.h"
#include "app/viewmodels/PluginsContent.h"
#include "app/widgets/shared/KeyedRows.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>
#include <string>
#include <vector>

class QComboBox;
class QDragEnterEvent;
class QDragLeaveEvent;
class QDragMoveEvent;
class QDropEvent;
class QGraphicsOpacityEffect;
class QHBoxLayout;
class QLabel;
class QMenu;
class QPushButton;
class QToolButton;
class QVBoxLayout;

namespace ambervale::app {

class SymbolLabel;
class ValueText;

// A 34-point rounded tile in the colour the name's hash picks, with its first character upper-cased;
// grey and faded for a plugin that is off. Hidden from assistive technology.
class PluginIcon final : public QWidget {
    Q_OBJECT

public:
    explicit PluginIcon(const std::string& name, QWidget* parent = nullptr);
    void setName(const std::string& name);
    void setOff(bool off);
    const QString& letter() const { return letter_; }
    // The tile's colour, as drawn when the plugin is on.
    QColor colour() const;
    QSize sizeHint() const override { return {34, 34}; }
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::string name_;
    QString letter_;
    bool off_ = false;
};

// The drop handler of a column and of a drop zone, as the widget both are: a drop is valid only
// while the board's own drag list holds something, so text dragged in from elsewhere is refused;
// over the target the proposed operation is a copy when allowed() says yes and forbidden otherwise;
// a valid drop runs perform() (which reads the drag list) and then empties the drag list.
class PluginDrop : public QWidget {
    Q_OBJECT

public:
    explicit PluginDrop(PluginBoard& board, QWidget* parent = nullptr);
    // A drag of ours is over the target.
    bool over() const { return over_; }

protected:
    virtual bool allowed() const = 0;
    virtual void perform() = 0;
    // over() changed.
    virtual void overChanged() { update(); }

    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

    PluginBoard& board_;

private:
    void setOver(bool over);
    bool over_ = false;
};

// A drop zone below the columns: its text and symbol on a dashed outline, filled with the accent
// colour while a drag is over it; brighter while a drag is under way.
class DropArea final : public PluginDrop {
    Q_OBJECT

public:
    DropArea(PluginBoard& board, const std::string& text, const std::string& icon, std::function<void()> action,
             QWidget* parent = nullptr);
    // Follows the board's drag list.
    void refresh();

protected:
    bool allowed() const override { return true; }
    void perform() override { action_(); }
    void overChanged() override { refresh(); }
    void paintEvent(QPaintEvent* event) override;

private:
    std::function<void()> action_;
    SymbolLabel* symbol_;
    QLabel* text_;
};

// One installed plugin of one account; assistive technology hears it as selected while it is on
// the board's selection.
class PluginCard final : public QWidget {
    Q_OBJECT

public:
    PluginCard(PluginBoard& board, PluginBoard::Item item, QWidget* parent = nullptr);
    void set(const plugins::InstalledPlugin& plugin);
    // Follows the board's selection, drag list and versions.
    void refresh();

    const PluginBoard::Item& item() const { return item_; }
    const plugins::InstalledPlugin& plugin() const { return plugin_; }
    bool selected() const;
    QToolButton* menuButton() const { return menuButton_; }
    QMenu* menu() const { return menu_; }
    // The menu's items, made from the board as it is now.
    void fillMenu();
    // What a drag from this card carries and shows: the plugin's name, and the preview tile.
    QString dragText() const;
    QPixmap dragPreview() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void startDrag();
    PluginBoard& board_;
    PluginBoard::Item item_;
    plugins::InstalledPlugin plugin_;
    PluginIcon* icon_;
    QLabel* name_;
    QLabel* details_;
    QLabel* summary_;
    QLabel* outdated_;
    QWidget* stays_;
    QToolButton* menuButton_;
    QMenu* menu_;
    QGraphicsOpacityEffect* fade_;
    std::optional<QPoint> pressedAt_;
    bool dragged_ = false;
    bool announcedSelected_ = false;
};

// The dashed box at the foot of a column that says what a drop there would do.
class DropHint final : public QWidget {
    Q_OBJECT

public:
    explicit DropHint(QWidget* parent = nullptr);
    void set(const std::optional<pluginspage::Offer>& offer);
    QString text() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QLabel* label_;
    bool ok_ = false;
};

// One account's column.
class ProfileColumn final : public PluginDrop {
    Q_OBJECT

public:
    ProfileColumn(AppModel& model, const profiles::ClaudeProfile& profile, QWidget* parent = nullptr);
    // The account and its plugins, already filtered and ordered by the page.
    void set(const profiles::ClaudeProfile& profile, const std::vector<plugins::InstalledPlugin>& plugins);
    // Follows the board's drag list, selection, follows and waiting lists and the model's accounts.
    void refresh();

    const std::string& id() const { return id_; }
    std::optional<pluginspage::Offer> offer() const;
    PluginCard* card(const std::string& pluginID) const { return cards_.find(pluginID); }
    std::size_t cardCount() const { return cards_.size(); }
    QComboBox* followPicker() const { return follow_; }

protected:
    bool allowed() const override;
    void perform() override;
    void paintEvent(QPaintEvent* event) override;

private:
    void refreshHeader();
    void refreshFollow();

    AppModel& model_;
    profiles::ClaudeProfile profile_;
    std::string id_;
    std::vector<plugins::InstalledPlugin> plugins_;

    QHBoxLayout* header_;
    QWidget* badge_ = nullptr;
    std::optional<profiles::AccountInfo> badgeAccount_;
    qint64 badgePhoto_ = 0;
    ValueText* name_;
    ValueText* email_;
    QWidget* followRow_;
    QComboBox* follow_;
    std::vector<pluginspage::FollowOption> followOptions_;
    QPushButton* waiting_;
    QLabel* noPlugins_;
    DropHint* hint_;
    KeyedRows<PluginCard> cards_{nullptr};
};

} // namespace ambervale::app
