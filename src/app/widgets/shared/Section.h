#pragma once
// The grouped form of the settings-style screens: a Form is a scrolling column of Sections; a
// Section has a plain-text header, a rounded box of rows (label and field, or one wide widget) and
// a footer. Header, labels and footer never take "&" for a shortcut nor markup for formatting
// (a group box would). GUI thread only.

#include <QFormLayout>
#include <QLabel>
#include <QScrollArea>
#include <QWidget>

class QVBoxLayout;

namespace ambervale::app {

class Section final : public QWidget {
    Q_OBJECT

public:
    explicit Section(const QString& header = {}, QWidget* parent = nullptr);

    // The rows' layout, for what addRow does not cover.
    QFormLayout* form() const { return form_; }
    // A row of a plain-text label and a field; returns the label.
    QLabel* addRow(const QString& label, QWidget* field);
    // A row of one widget across the whole width.
    void addRow(QWidget* wide);
    void setHeader(const QString& text);
    // A secondary caption below the box; none when empty.
    void setFooter(const QString& text);
    QLabel* headerLabel() const { return header_; }
    QLabel* footerLabel() const { return footer_; }
    // The box around the rows.
    QWidget* box() const { return box_; }

private:
    QLabel* header_;
    QWidget* box_;
    QFormLayout* form_;
    QLabel* footer_;
};

// A scrolling column of sections, 20 points in from the edges and 18 between sections.
class Form final : public QScrollArea {
    Q_OBJECT

public:
    explicit Form(QWidget* parent = nullptr);
    Section* addSection(const QString& header = {});
    // Any other widget in the column (a note, a button row).
    void addWidget(QWidget* widget);
    // A stretch after the last section, so a short form sits at the top.
    void finish();
    QVBoxLayout* column() const { return column_; }

private:
    QVBoxLayout* column_;
};

} // namespace ambervale::app
