// The pieces every screen is built from: outside text shown as it is, the symbols drawn as tinted
// masks, the colour roles following the palette, and the small shared widgets.

#include "app/widgets/shared/ColorRoles.h"
#include "app/widgets/shared/ColorSwatches.h"
#include "app/widgets/shared/Icons.h"
#include "app/widgets/shared/Marks.h"
#include "app/widgets/shared/NewestAnswer.h"
#include "app/widgets/shared/PlainText.h"
#include "app/widgets/shared/ProfileColor.h"
#include "app/widgets/shared/Section.h"
#include "app/widgets/shared/SettingRow.h"
#include "app/widgets/shared/StateDot.h"
#include "app/widgets/shared/TextStyles.h"
#include "app/widgets/shared/ValueText.h"

#include <QApplication>
#include <QDir>
#include <QKeySequence>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

using namespace ambervale::app;

namespace {

// Holds the things a label could misread: tags, an ampersand, a line break and a right-to-left
// override.
const QString hostile = QStringLiteral("<b>R&D</b>\nsecond line \u202Egnp.exe");

// The colours an image holds where it is not transparent, as opaque RGB.
std::set<QRgb> inkOf(const QImage& image) {
    // Collects colours only from fully opaque pixels. Smoothed edges are left out because their
    // rounding would add near-shades, so a symbol drawn in one tint gives a set of exactly one
    // colour.
    std::set<QRgb> ink;
    const QImage plain = image.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < plain.height(); ++y)
        for (int x = 0; x < plain.width(); ++x) {
            const QRgb p = plain.pixel(x, y);
            // The alpha byte is dropped on insertion, so expected colours must be masked with
            // 0xFFFFFF as well.
            if (qAlpha(p) == 255)
                ink.insert(p & 0xFFFFFF);
        }
    return ink;
}

// A palette of the given window lightness, for the light and dark appearances.
QPalette paletteOf(bool dark) {
    // Starts from the application's palette and changes just the window and its text, the pair
    // that tells a light appearance from a dark one.
    QPalette palette = QApplication::palette();
    palette.setColor(QPalette::Window, dark ? QColor(40, 40, 40) : QColor(236, 236, 236));
    palette.setColor(QPalette::WindowText, dark ? Qt::white : Qt::black);
    return palette;
}

// Puts a light or dark palette on the whole application for one scope and restores the earlier one
// at its end. Scopes can nest, since each instance saves the palette it found and they are
// destroyed in reverse order.
class ScopedPalette {
public:
    // The widgets hear of a new palette through posted events.
    explicit ScopedPalette(bool dark) : saved_(QApplication::palette()) {
        QApplication::setPalette(paletteOf(dark));
        QCoreApplication::sendPostedEvents();
    }
    ~ScopedPalette() {
        QApplication::setPalette(saved_);
        // Delivered here too, so widgets that outlive the scope have already gone back to the
        // earlier palette when the next check runs.
        QCoreApplication::sendPostedEvents();
    }

private:
    QPalette saved_;
};

} // namespace

TEST(PlainTextTest, OutsideTextIsLiteralOneLineAndTakesNoShortcut) {
    QLabel* label = plainLabel(hostile);
    // The label comes without a parent, so the test has to own it.
    std::unique_ptr<QLabel> owner(label);
    EXPECT_EQ(label->textFormat(), Qt::PlainText);
    // A plain label keeps the line break; joining lines is left to oneLine, which callers apply
    // where they need a single row.
    EXPECT_EQ(label->text(), hostile);
    EXPECT_EQ(label->buddy(), nullptr);

    const QString line = oneLine(hostile);
    // The line break turns into one space. The override turns into another beside the space
    // already there, hence two before "gnp.exe".
    EXPECT_EQ(line, QStringLiteral("<b>R&D</b> second line  gnp.exe"));
    // Covers a carriage return with line feed, a tab, the Unicode line separator, an isolate, a
    // direction mark and the next-line control.
    for (const QString& text : {QStringLiteral("a\r\nb"), QStringLiteral("a\tb\u2028c\u2066d\u200Fe\u0085f")})
        EXPECT_FALSE(oneLine(text).contains(
            QRegularExpression(QStringLiteral("[\\x00-\\x1F\\x{2028}\\x{2066}\\x{200F}\\x{85}]"))))
            << text.toStdString();
    // The std::string_view form reads UTF-8, so the two bytes of é must come out as one character.
    EXPECT_EQ(oneLine(std::string_view("caf\xC3\xA9\n!")), QStringLiteral("caf\u00E9 !"));

    std::unique_ptr<QCheckBox> box(plainCheckBox(oneLine(hostile)));
    std::unique_ptr<QPushButton> button(plainButton(QStringLiteral("R&D")));
    // Buttons and check boxes read & as a shortcut mark, so it is doubled in their text and drawn
    // once.
    EXPECT_EQ(box->text(), QStringLiteral("<b>R&&D</b> second line  gnp.exe"));
    EXPECT_EQ(button->text(), QStringLiteral("R&&D"));
    EXPECT_TRUE(QKeySequence::mnemonic(box->text()).isEmpty()) << "no Alt+D shortcut";
    EXPECT_TRUE(QKeySequence::mnemonic(button->text()).isEmpty());
    // The counter-check: undoubled, the same text does claim Alt+D, so the two checks above are
    // not passing for nothing.
    EXPECT_FALSE(QKeySequence::mnemonic(QStringLiteral("R&D")).isEmpty()) << "what doubling prevents";

    const QString tip = plainToolTip(hostile);
    // Qt guesses whether a tooltip is rich text. Making it rich on purpose, with the content
    // escaped, takes the outcome out of the guess.
    EXPECT_TRUE(Qt::mightBeRichText(tip)) << "escaped into a paragraph of its own";
    EXPECT_TRUE(tip.contains(QStringLiteral("&lt;b&gt;R&amp;D&lt;/b&gt;")));
    EXPECT_FALSE(tip.contains(QStringLiteral("<b>")));
    // An empty string has to stay empty: wrapped in a paragraph it would count as a tooltip and
    // open a blank box.
    EXPECT_EQ(plainToolTip(QString()), QString()) << "no empty tooltip box";
}

TEST(PlainTextTest, FormRowsAndValueTextsShowOutsideTextAsItIs) {
    Section section(QStringLiteral("R&D <i>team</i>"));
    // Created without a parent and handed to the section by addRow, so the test does not delete
    // it.
    auto* field = new QLineEdit;
    QLabel* title = section.addRow(QStringLiteral("R&D"), field);
    section.setFooter(QStringLiteral("<b>bold</b>"));
    EXPECT_EQ(title->text(), QStringLiteral("R&D"));
    EXPECT_EQ(title->buddy(), nullptr) << "a buddy would make & a shortcut";
    EXPECT_EQ(title->textFormat(), Qt::PlainText);
    EXPECT_EQ(section.headerLabel()->textFormat(), Qt::PlainText);
    EXPECT_EQ(section.footerLabel()->textFormat(), Qt::PlainText);
    // Asks whether the footer would show if the section did, which works without opening a window.
    EXPECT_TRUE(section.footerLabel()->isVisibleTo(&section));
    section.setFooter({});
    EXPECT_FALSE(section.footerLabel()->isVisibleTo(&section));

    ValueText value(hostile, ValueText::Style::secondary, Qt::ElideMiddle);
    EXPECT_EQ(value.textFormat(), Qt::PlainText);
    EXPECT_EQ(value.fullText(), hostile);
    // The shortened text is for the eye only; a screen reader gets the full one.
    EXPECT_EQ(value.accessibleName(), hostile);
    EXPECT_TRUE(value.toolTip().contains(QStringLiteral("&lt;b&gt;")));
    value.show();
    // At its preferred size the whole line has to fit, so nothing may be cut yet.
    value.resize(value.sizeHint());
    EXPECT_EQ(value.text(), oneLine(hostile));
    // At 60 pixels the line cannot fit, so an ellipsis has to appear. The text still starts with
    // "<" because the cut is in the middle.
    value.resize(60, value.height());
    EXPECT_TRUE(value.text().contains(QChar(0x2026))) << value.text().toStdString();
    EXPECT_TRUE(value.text().startsWith(QStringLiteral("<"))) << "cut in the middle";
    EXPECT_FALSE(value.text().contains(QLatin1Char('\n')));
}

TEST(IconsTest, EverySymbolIsTintedAndNotEmptyInBothAppearances) {
    const auto& names = Icons::names();
    ASSERT_GE(names.size(), 40u);
    for (const char* needed :
         {"person.2", "bubble.left.and.bubble.right", "chart.bar", "puzzlepiece.extension", "laptopcomputer",
          "xmark.octagon.fill", "exclamationmark.triangle.fill", "nosign", "circle.fill", "circle.dotted.circle.fill"})
        EXPECT_TRUE(Icons::exists(needed)) << needed;
    EXPECT_FALSE(Icons::exists("no.such.symbol"));
    // Every symbol is drawn six times, in three roles for each of two appearances.
    for (const std::string& name : names) {
        for (bool dark : {false, true}) {
            SCOPED_TRACE(name + (dark ? " dark" : " light"));
            for (ColorRole role : {ColorRole::teal, ColorRole::red, ColorRole::primary}) {
                QColor tint = roleColor(role, dark);
                // A role's colour may be translucent, and inkOf sees opaque pixels only, so the
                // tint is made solid first.
                tint.setAlpha(255);
                const QImage image = Icons::image(name, tint, 24, 2);
                // A 24-point symbol at a scale of 2 measures 48 pixels each way.
                EXPECT_EQ(image.size(), QSize(48, 48));
                const auto ink = inkOf(image);
                // Without this an empty image would fail below as a wrong colour, hiding the real
                // cause.
                ASSERT_FALSE(ink.empty()) << "no fully covered pixel";
                EXPECT_EQ(ink, std::set<QRgb>{tint.rgb() & 0xFFFFFF}) << "one colour, the tint";
            }
        }
    }
    // An unknown name gives an image with nothing drawn on it, not a failure.
    EXPECT_TRUE(inkOf(Icons::image("no.such.symbol", Qt::red, 16)).empty());
    // Through QIcon, at the size a list row asks for.
    const QPixmap row = Icons::icon("chart.bar", ColorRole::teal).pixmap(QSize(18, 18));
    EXPECT_EQ(inkOf(row.toImage()), std::set<QRgb>{Zadazur::teal().rgb() & 0xFFFFFF});
}

TEST(ColorRolesTest, LightnessOfThePaletteChoosesAndWidgetsFollowAChange) {
    EXPECT_FALSE(isDark(paletteOf(false)));
    EXPECT_TRUE(isDark(paletteOf(true)));
    EXPECT_NE(roleColor(ColorRole::primary, false), roleColor(ColorRole::primary, true));
    // The teal has the same value in the dark appearance as the fixed interface teal.
    EXPECT_EQ(roleColor(ColorRole::teal, true), QColor(20, 128, 138));
    // Children, as on a screen: the application sends a palette change to every widget inside a window.
    QWidget window;
    // Both widgets belong to the window, which deletes them; the references only give access.
    auto& label = *new QLabel(QStringLiteral("x"), &window);
    auto& symbol = *new SymbolLabel("xmark.octagon.fill", ColorRole::red, 12, &window);
    // Compares the pixels actually drawn, since a symbol is a finished picture and has to be made
    // again when the palette changes.
    const auto inkIs = [&symbol](bool dark) {
        return inkOf(symbol.pixmap().toImage()) == std::set<QRgb>{roleColor(ColorRole::red, dark).rgb() & 0xFFFFFF};
    };
    {
        ScopedPalette light(false);
        setForeground(&label, ColorRole::secondary);
        EXPECT_EQ(label.palette().color(QPalette::WindowText), roleColor(ColorRole::secondary, false));
        // Nested inside the light scope. The role is not set again, so the label must pick up the
        // dark colour from the palette change alone.
        ScopedPalette dark(true);
        EXPECT_EQ(label.palette().color(QPalette::WindowText), roleColor(ColorRole::secondary, true));
        EXPECT_TRUE(inkIs(true));
    }
    {
        ScopedPalette light(false);
        // Checked in the light appearance as well, to show that the symbol changes in both
        // directions and not just once.
        EXPECT_TRUE(inkIs(false));
    }
    setForeground(&label, ColorRole::red);
    EXPECT_EQ(label.palette().color(QPalette::WindowText), roleColor(ColorRole::red));

    // A selectable label has a text control as its child: a second role replaces the first and the
    // control is never taken for the role's own object (UBSan's run checks the casts).
    QLabel selectable(QStringLiteral("y"));
    selectable.setTextInteractionFlags(Qt::TextSelectableByMouse);
    setForeground(&selectable, ColorRole::secondary);
    setForeground(&selectable, ColorRole::green);
    // If the first role were still attached, the label could return to the secondary colour on the
    // next palette change.
    EXPECT_EQ(selectable.palette().color(QPalette::WindowText), roleColor(ColorRole::green));
}

TEST(SharedWidgetsTest, SwatchesRingTheChoiceAndTellAClick) {
    ColorSwatches swatches;
    // Reads the buttons in the order they were created, which is expected to be "none" first and
    // then the eight colours.
    std::vector<std::string> order;
    for (QAbstractButton* b : swatches.findChildren<QAbstractButton*>())
        order.push_back(b->objectName().toStdString());
    EXPECT_EQ(order,
              (std::vector<std::string>{"swatch.none", "swatch.orange", "swatch.red", "swatch.yellow", "swatch.green",
                                        "swatch.teal", "swatch.blue", "swatch.purple", "swatch.pink"}));
    EXPECT_EQ(swatches.swatch(std::nullopt)->toolTip(), plainToolTip(QStringLiteral("Standard Claude icon")));
    EXPECT_EQ(swatches.swatch("teal")->toolTip(), plainToolTip(QStringLiteral("Teal")));
    // Asking for a colour that is not offered gives null, so callers must check before using the
    // result.
    EXPECT_EQ(swatches.swatch("mauve"), nullptr);
    EXPECT_EQ(swatches.swatch("teal")->width(), 28) << "a 20-point face with its ring 3 points outside";

    QSignalSpy chosen(&swatches, &ColorSwatches::chosen);
    swatches.show();
    // Taken before the click, so a change in the drawing can be told from a change in the stored
    // selection.
    const QImage before = swatches.grab().toImage();
    QTest::mouseClick(swatches.swatch("teal"), Qt::LeftButton);
    ASSERT_EQ(chosen.count(), 1);
    // The signal carries an optional, because the standard icon is a choice too and is sent as no
    // value.
    EXPECT_EQ(chosen.at(0).at(0).value<std::optional<std::string>>(), std::optional<std::string>("teal"));
    EXPECT_EQ(swatches.selection(), std::optional<std::string>("teal"));
    EXPECT_NE(swatches.grab().toImage(), before) << "the ring moved";
    // Choosing no colour also counts as a click and brings the signal count to 2.
    QTest::mouseClick(swatches.swatch(std::nullopt), Qt::LeftButton);
    EXPECT_EQ(swatches.selection(), std::nullopt);
    swatches.setSelection("blue");
    // Only the two clicks were reported. If setSelection sent the signal too, a view that sets the
    // swatches from stored data would take its own update for a user's choice.
    EXPECT_EQ(chosen.count(), 2) << "setting it is no choice";
}

TEST(SharedWidgetsTest, SettingRowPadsItsLabelToTwelvePoints) {
    // Spacing and label margin have to add up to 12: a spacing of 12 needs no margin, 8 needs 4
    // and 4 needs 8.
    for (int spacing : {12, 8, 4}) {
        SCOPED_TRACE(spacing);
        SettingRow row(QStringLiteral("R&D\nname"), spacing, new QLineEdit);
        // The line break is flattened, but & stays single, because the label does not read it as a
        // shortcut.
        EXPECT_EQ(row.label()->text(), QStringLiteral("R&D name"));
        EXPECT_EQ(row.label()->contentsMargins().right(), 12 - spacing);
        EXPECT_EQ(row.layout()->spacing(), spacing);
    }
}

TEST(SharedWidgetsTest, StateDotAndMarksDrawTheirSymbols) {
    StateDot dot(true);
    EXPECT_EQ(dot.size(), QSize(12, 12));
    const auto busyInk = inkOf(dot.grab().toImage());
    // Looks for the colour among the pixels instead of demanding it alone, since a grab also
    // includes the widget's background.
    EXPECT_EQ(busyInk.count(roleColor(ColorRole::orange).rgb() & 0xFFFFFF), 1u);
    dot.setBusy(false);
    const auto idleInk = inkOf(dot.grab().toImage());
    EXPECT_EQ(idleInk.count(roleColor(ColorRole::green).rgb() & 0xFFFFFF), 1u);
    // Orange must be gone as well, or the idle dot would be drawn over the busy one.
    EXPECT_EQ(idleInk.count(roleColor(ColorRole::orange).rgb() & 0xFFFFFF), 0u);

    std::unique_ptr<MarkedText> error(errorMark(QStringLiteral("<b>Could not</b>")));
    EXPECT_EQ(error->symbol()->symbol(), "xmark.octagon.fill");
    EXPECT_EQ(error->symbol()->role(), ColorRole::red);
    EXPECT_EQ(error->label()->textFormat(), Qt::PlainText);
    EXPECT_EQ(error->text(), QStringLiteral("<b>Could not</b>"));
    EXPECT_FALSE(error->isHidden());
    error->setText({});
    // An empty text hides the symbol together with the label, so no lone mark is left on the
    // screen.
    EXPECT_TRUE(error->isHidden()) << "nothing to mark";
    std::unique_ptr<MarkedText> warning(warningMark(QStringLiteral("Careful")));
    EXPECT_EQ(warning->symbol()->symbol(), "exclamationmark.triangle.fill");
    EXPECT_EQ(warning->symbol()->role(), ColorRole::orange);
}

TEST(SharedWidgetsTest, TextStylesFollowTheApplicationFont) {
    QFont base = QApplication::font();
    // Sets a known body size, as the application's own depends on the platform.
    base.setPointSizeF(13);
    EXPECT_DOUBLE_EQ(textFont(TextStyle::body, base).pointSizeF(), 13);
    EXPECT_DOUBLE_EQ(textFont(TextStyle::callout, base).pointSizeF(), 12);
    EXPECT_DOUBLE_EQ(textFont(TextStyle::caption2, base).pointSizeF(), 10);
    EXPECT_DOUBLE_EQ(textFont(TextStyle::title, base).pointSizeF(), 22);
    EXPECT_EQ(textFont(TextStyle::headline, base).weight(), QFont::DemiBold);
    EXPECT_TRUE(QFontInfo(textFont(TextStyle::monospacedCaption, base)).fixedPitch());
    base.setPointSizeF(26);
    // Doubling the body from 13 to 26 doubles the callout from 12 to 24.
    EXPECT_DOUBLE_EQ(textFont(TextStyle::callout, base).pointSizeF(), 24) << "scaled with the body";
    base.setPointSizeF(6);
    // In proportion it would be 10 × 6 / 13, about 4.6 points, so the lower limit of 7 applies.
    EXPECT_DOUBLE_EQ(textFont(TextStyle::caption2, base).pointSizeF(), 7) << "never unreadably small";
}

TEST(SharedWidgetsTest, OnlyTheNewestRequestsAnswerIsApplied) {
    // Two plans asked for, the older answering last: the newer one stays shown.
    NewestAnswer plans;
    QLabel shown;
    std::vector<std::function<void()>> answers;
    for (const char* plan : {"older plan", "newer plan"}) {
        // The ticket is taken when the request is made, not when the answer comes, and is captured
        // by value so each answer keeps its own.
        const auto ticket = plans.next();
        answers.push_back([&, ticket, plan] {
            if (plans.isNewest(ticket))
                shown.setText(QString::fromUtf8(plan));
        });
    }
    // The newer answer arrives first and is applied; the older one after it finds its ticket
    // outdated and changes nothing.
    answers[1]();
    answers[0]();
    EXPECT_EQ(shown.text(), "newer plan");
    plans.forgetAll();
    // Cleared so that a late answer would be seen if it were still applied.
    shown.setText(QString());
    answers[1]();
    EXPECT_EQ(shown.text(), "") << "outdated once the view asks about something else";
}
