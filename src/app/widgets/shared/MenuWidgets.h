#pragma once
// The small pieces the tray panel is built from: rows that act on a click (with the panel's hover
// highlight), the teal pill, the dividers, section titles and the account badge.
//
// Every label here shows its text as plain text (PlainText.h): session names, folders and message
// bodies come from other programs, and Qt's automatic format would render them as HTML.

#include "app/widgets/shared/PlainText.h"
#include "core/profiles/AccountInfo.h"
#include "core/profiles/ClaudeProfile.h"

#include <QAbstractButton>
#include <QImage>
#include <QLabel>
#include <QWidget>

#include <functional>
#include <optional>
#include <string>
#include <string_view>

class QHBoxLayout;

namespace ambervale::app {

// The secondary (dimmer) text colour of the palette.
void makeSecondary(QWidget* widget, double opacity = 0.62);
// The callout style: one point smaller than the body text.
void makeCallout(QWidget* widget);
void makeSemibold(QWidget* widget);

// A row that runs `action` on a click, highlighted (rounded, radius 8) while the pointer is over it
// and it is enabled. Its content goes into layout().
class MenuRow : public QAbstractButton {
    Q_OBJECT

public:
    // `margins` left/right and top/bottom, in points; `spacing` between the items of the row.
    MenuRow(int horizontal, int vertical, int spacing, QWidget* parent = nullptr);
    QHBoxLayout* row() const { return row_; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    QHBoxLayout* row_;
    bool hover_ = false;
};

// A command of the footer: the title at the left, the shortcut text at the right (dim).
class MenuItem final : public MenuRow {
    Q_OBJECT

public:
    MenuItem(const std::string& title, const std::string& shortcut, QWidget* parent = nullptr);
};

// White semibold text on a teal capsule.
QLabel* menuPill(const std::string& text, int horizontal, int vertical, bool caption, QWidget* parent = nullptr);
// A divider line padded 10 points left and right and 2 above and below.
QWidget* menuDivider(QWidget* parent = nullptr);
QLabel* sectionTitle(const std::string& text, QWidget* parent = nullptr);

// An account's photo, or its initials on its colour, in a circle of `size` points; while
// `running`, a green dot with a ring sits on the lower right.
class ProfileBadge final : public QWidget {
    Q_OBJECT

public:
    ProfileBadge(const profiles::ClaudeProfile& profile, const std::optional<profiles::AccountInfo>& account,
                 const std::optional<QImage>& photo, int size, bool running, QWidget* parent = nullptr);
    QSize sizeHint() const override { return QSize(size_, size_); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    profiles::ClaudeProfile profile_;
    std::optional<profiles::AccountInfo> account_;
    std::optional<QImage> photo_;
    int size_;
    bool running_;
};

// The panel's symbols, `size` points on a side, in the colour of the moment: the panel is built anew
// on every change.
enum class Symbol { warningFill, errorFill, downloadFill, download, terminal, chevron };
std::string_view symbolName(Symbol symbol);
QLabel* symbolLabel(Symbol symbol, const QColor& color, int size, QWidget* parent = nullptr);

} // namespace ambervale::app
