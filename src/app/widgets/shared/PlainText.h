#pragma once
// Text from outside (session names, folders, account names, message bodies, plugin descriptions) is
// shown as it is: never as markup, never with "&" taken for a keyboard shortcut, and, where a screen
// shows it on one line, without the line breaks or control characters that would break or reorder
// that line. Every label, button, check box and tooltip of the screens that shows such text is made
// through these. GUI thread only.

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QString>

#include <string>
#include <string_view>

namespace ambervale::app {

// A label that never interprets its text as markup (nor its "&" as a shortcut: it gets no buddy).
QLabel* plainLabel(const QString& text, QWidget* parent = nullptr);
QLabel* plainLabel(const std::string& text, QWidget* parent = nullptr);
QLabel* plainLabel(const char* utf8, QWidget* parent = nullptr);
// A tooltip that shows `text` as it is: Qt takes a tooltip that looks like markup for rich text, so
// the text is escaped into a paragraph of its own (line breaks kept).
QString plainToolTip(const QString& text);
QString plainToolTip(const std::string& text);
QString plainToolTip(const char* utf8);

// The text on one line: line and paragraph breaks, every other control character and the
// bidirectional controls (marks, embeddings, overrides, isolates) become spaces.
QString oneLine(const QString& text);
QString oneLine(std::string_view utf8);
// Button and check box texts: "&" written "&&", so it shows instead of marking a shortcut.
QString literalMnemonic(const QString& text);
// A wrapping label of outside text that takes the width its row gives it and never widens the row:
// a run too long to break between words is clipped there, so callers put the whole text in the
// tooltip. Returns the label.
QLabel* wrapWithinRow(QLabel* label);
// A button and a check box whose title is the text as it is.
QPushButton* plainButton(const QString& text, QWidget* parent = nullptr);
QCheckBox* plainCheckBox(const QString& text, QWidget* parent = nullptr);

} // namespace ambervale::app
