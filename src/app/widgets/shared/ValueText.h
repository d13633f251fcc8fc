#pragma once
// One line of outside text that is shortened (at its head, middle or tail) when it does not fit; the
// whole text is its tooltip and its accessible name. Line breaks and control characters show as
// spaces. GUI thread only.

#include <QLabel>

namespace ambervale::app {

class ValueText final : public QLabel {
    Q_OBJECT

public:
    enum class Style { primary, secondary };

    explicit ValueText(const QString& text = {}, Style style = Style::primary, Qt::TextElideMode cut = Qt::ElideRight,
                       QWidget* parent = nullptr);
    ValueText(const std::string& text, Style style = Style::primary, Qt::TextElideMode cut = Qt::ElideRight,
              QWidget* parent = nullptr);

    // Replaces the text; nothing happens when it is the same.
    void setFullText(const QString& text);
    const QString& fullText() const { return full_; }
    Qt::TextElideMode cut() const { return cut_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void elide();
    QString full_;
    QString line_;
    Qt::TextElideMode cut_;
};

} // namespace ambervale::app
