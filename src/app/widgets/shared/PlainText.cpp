/*
 * Turns strings into labels, tooltips and button texts that Qt shows literally. The std::string
 * and UTF-8 overloads convert to QString and hand over to the QString ones, so each rule is
 * written once.
 */
#include "app/widgets/shared/PlainText.h"

#include <QTextDocument>

namespace ambervale::app {

namespace {

bool breaksTheLine(char32_t c) {
    switch (c) {
    case 0x061C: // arabic letter mark
    case 0x200E: // left-to-right mark
    case 0x200F: // right-to-left mark
    case 0x2028: // line separator
    case 0x2029: // paragraph separator
        return true;
    default:
        break;
    }
    if (c >= 0x202A && c <= 0x202E) // embeddings, pop, overrides
        return true;
    if (c >= 0x2066 && c <= 0x2069) // isolates
        return true;
    // The remaining control characters, among them tab, newline and carriage return.
    return QChar::category(c) == QChar::Other_Control;
}

} // namespace

QLabel* plainLabel(const QString& text, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    return label;
}

QLabel* plainLabel(const std::string& text, QWidget* parent) {
    return plainLabel(QString::fromStdString(text), parent);
}

QLabel* plainLabel(const char* utf8, QWidget* parent) {
    return plainLabel(QString::fromUtf8(utf8), parent);
}

QString plainToolTip(const QString& text) {
    // Escaping would wrap even an empty text in paragraph tags, and the widget would then have a
    // tooltip to show.
    if (text.isEmpty())
        return text;
    return Qt::convertFromPlainText(text, Qt::WhiteSpaceNormal);
}

QString plainToolTip(const std::string& text) {
    return plainToolTip(QString::fromStdString(text));
}

QString plainToolTip(const char* utf8) {
    return plainToolTip(QString::fromUtf8(utf8));
}

QString oneLine(const QString& text) {
    QString out;
    out.reserve(text.size());
    // Goes by code point, not UTF-16 unit, so a surrogate pair such as an emoji's is copied whole.
    // Each match becomes its own space: "a\r\nb" ends up with two.
    for (char32_t c : text.toUcs4()) {
        if (breaksTheLine(c))
            out += QLatin1Char(' ');
        else
            out += QString::fromUcs4(&c, 1);
    }
    return out;
}

QString oneLine(std::string_view utf8) {
    return oneLine(QString::fromUtf8(utf8.data(), qsizetype(utf8.size())));
}

QLabel* wrapWithinRow(QLabel* label) {
    label->setWordWrap(true);
    // Ignored drops the label's width hint, so a long text can't push the row wider;
    // height-for-width lets the layout ask how tall the wrapped text gets.
    QSizePolicy policy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    label->setSizePolicy(policy);
    return label;
}

// "R&D" becomes "R&&D", which a button draws as "R&D".
QString literalMnemonic(const QString& text) {
    QString out = text;
    out.replace(QLatin1Char('&'), QStringLiteral("&&"));
    return out;
}

QPushButton* plainButton(const QString& text, QWidget* parent) {
    return new QPushButton(literalMnemonic(text), parent);
}

QCheckBox* plainCheckBox(const QString& text, QWidget* parent) {
    return new QCheckBox(literalMnemonic(text), parent);
}

} // namespace ambervale::app
