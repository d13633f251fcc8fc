#pragma once
// The decorations of an error or a warning text: a red octagon with a cross, or an orange
// triangle, then the text in the primary colour, 5 points apart. The symbol is hidden from
// accessibility. GUI thread only.

#include <QLabel>
#include <QWidget>

namespace ambervale::app {

class SymbolLabel;

class MarkedText final : public QWidget {
    Q_OBJECT

public:
    enum class Kind { error, warning };

    // The text is plain and wraps; an empty text hides the whole mark.
    MarkedText(Kind kind, const QString& text, QWidget* parent = nullptr);
    void setText(const QString& text);
    QString text() const;
    Kind kind() const { return kind_; }
    QLabel* label() const { return label_; }
    SymbolLabel* symbol() const { return symbol_; }

private:
    Kind kind_;
    SymbolLabel* symbol_;
    QLabel* label_;
};

MarkedText* errorMark(const QString& text, QWidget* parent = nullptr);
MarkedText* warningMark(const QString& text, QWidget* parent = nullptr);

} // namespace ambervale::app
