#pragma once
// A labelled row of the settings-style forms: the label on one line at its full width, padded on its
// trailing side by 12 points minus `spacing`, then a flexible space, then the content, `spacing`
// between the parts and all centred vertically. GUI thread only.

#include <QLabel>
#include <QWidget>

namespace ambervale::app {

class SettingRow final : public QWidget {
    Q_OBJECT

public:
    SettingRow(const QString& label, int spacing, QWidget* content, QWidget* parent = nullptr);
    QLabel* label() const { return label_; }
    QWidget* content() const { return content_; }

private:
    QLabel* label_;
    QWidget* content_;
};

} // namespace ambervale::app
