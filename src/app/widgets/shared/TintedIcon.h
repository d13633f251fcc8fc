#pragma once
// A label with a coloured symbol: the symbol in its colour, then the title in the primary colour, 5
// points apart and centred on one line. GUI thread only.

#include "app/widgets/shared/ColorRoles.h"

#include <QWidget>

#include <string>

class QLabel;
class QVBoxLayout;

namespace ambervale::app {

class SymbolLabel;

class TintedIcon final : public QWidget {
    Q_OBJECT

public:
    TintedIcon(std::string symbol, ColorRole color, const QString& title, QWidget* parent = nullptr);
    SymbolLabel* icon() const { return icon_; }
    QLabel* title() const { return title_; }
    // Lets the title wrap over the width the row has, instead of taking one line's width; the symbol
    // stays with the first line.
    TintedIcon* wrapping();
    // The title's font, the symbol sized to it.
    void setTitleFont(const QFont& font);

private:
    void placeIcon();

    SymbolLabel* icon_;
    QLabel* title_;
    QVBoxLayout* iconColumn_ = nullptr;
};

} // namespace ambervale::app
