// The add-account window over a model whose accounts are made for real: the name rule's hints,
// preview and refusals, a failing and a succeeding creation, and Return pressed twice while one runs.

#include "AccountsWorld.h"

#include "app/widgets/newprofile/NewProfileView.h"
#include "app/widgets/shared/Marks.h"
#include "app/widgets/shared/ValueText.h"
#include "core/profiles/ProfileRegistry.h"
#include "support/Grab.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

using namespace ambervale;
using namespace ambervale::app;
using profiles::NewProfileRequest;
namespace fs = std::filesystem;

namespace {

// Drives the add-account window as a user would and checks what it shows and what it leaves
// behind. A test makes the model, opens a window on it, fills in the form and presses Add or
// Return; creation then waits in the manual scheduler until settle() runs it, after which the
// error or the done page can be read. Widgets are found by object name, so renaming one in the
// view breaks the look-ups here. The model belongs to the fixture and outlives the window that
// refers to it.
class NewProfileViewTest : public fixtures::AccountsWorld {
protected:
    // The search covers all descendants and gives null when no widget has both the name and the
    // type W.
    template <typename W = QWidget> static W* child(QWidget& in, const char* name) {
        return in.findChild<W*>(QString::fromUtf8(name));
    }
    // A missing widget counts as not shown. isHidden() concerns the widget itself, so this can be
    // true for one whose parent is hidden.
    static bool shown(QWidget* w) { return w && !w->isHidden(); }

    // Dereferences the fixture's model, so makeModel() has to come first.
    std::unique_ptr<NewProfileView> window() {
        auto view = std::make_unique<NewProfileView>(*model);
        view->show();
        QCoreApplication::processEvents();
        return view;
    }
    // Replaces the whole text at once, without key events; the tests that need Return or Escape
    // send those keys themselves.
    static void type(NewProfileView& view, const QString& text) {
        child<QLineEdit>(view, "newProfile.name")->setText(text);
    }
    // Gives the value in the row for that label, or an empty string when the row is absent or
    // hidden, so comparing with "" checks that no such row is on show.
    static QString path(NewProfileView& view, const char* label) {
        auto* row = view.findChild<QWidget*>(QStringLiteral("newProfile.path.") + QString::fromUtf8(label));
        return shown(row) ? row->findChild<ValueText*>("path")->fullText() : QString();
    }
};

TEST_F(NewProfileViewTest, TheNameRulesHintsPreviewAndRefusals) {
    // The account exists before the window opens, which is what makes "Work" a duplicate below
    // although its case differs.
    world.made(NewProfileRequest{.name = "work", .code = true});
    makeModel();
    auto view = window();
    EXPECT_FALSE(child<QPushButton>(*view, "newProfile.add")->isEnabled());
    EXPECT_FALSE(view->optionsOpen());
    view->findChild<QAbstractButton*>("newProfile.options")->click();
    ASSERT_TRUE(view->optionsOpen());
    struct Case {
        const char* typed;
        QString problem;
        QString hint;
        QString code;
        bool add;
    } cases[] = {
        {"Laptop", "", "Its command in Terminal will be claude-laptop.", "~/.claude-laptop", true},
        {"laptop", "", "", "~/.claude-laptop", true},
        {"Work", "An account named \"work\" already exists.", "", "~/.claude-work", false},
        {"default", "\"default\" is reserved: it would collide with the default account.", "", "~/.claude-default",
         false},
        {"²", "Enter a name, e.g. work, personal or client-acme.", "", "~/.claude-name", false},
        {"Café", "", "Its command in Terminal will be claude-caf.", "~/.claude-caf", true},
        {"---", "", "", "", false},
    };
    // One window takes all the names in turn, so a hint or problem left over from the name before
    // would fail the next case. "Laptop" gets a hint because its command is in lower case, while
    // "laptop" already matches and gets none. "Café" loses its last letter and stays allowed;
    // "---" is refused without any message.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        type(*view, QString::fromUtf8(c.typed));
        auto* problem = child<MarkedText>(*view, "newProfile.problem");
        EXPECT_EQ(shown(problem) ? problem->text() : QString(), c.problem);
        auto* hint = child<QLabel>(*view, "newProfile.hint");
        EXPECT_EQ(shown(hint) ? hint->text() : QString(), c.hint);
        EXPECT_EQ(path(*view, "Code folder"), c.code);
        EXPECT_EQ(child<QPushButton>(*view, "newProfile.add")->isEnabled(), c.add);
    }
    // A long name's hint and problem wrap within the form: the swatches stay in view.
    for (const QString& long_ : {QString("W") + QString(150, 'w'), QString("claude-") + QString(150, 'w')}) {
        type(*view, long_);
        QCoreApplication::processEvents();
        // The minimum width is what the content insists on: a label that could not break a word of
        // 150 letters would push it past 440.
        EXPECT_LE(child(*view, "newProfile.fields")->findChild<QWidget*>("formContent")->minimumSizeHint().width(),
                  480 - 40);
        auto* swatches = child(*view, "newProfile.swatches");
        // The swatches' top right corner, in the window's coordinates, has to lie at 460 or less.
        EXPECT_LE(swatches->mapTo(view.get(), QPoint(swatches->width(), 0)).x(), 480 - 20);
    }
    type(*view, "Laptop");
    ambervale::testing::grab(view.get(), "new-profile-options");
    // The data folder and the launcher keep the capital of "Laptop"; the command does not.
    EXPECT_EQ(path(*view, "Claude's data"), "~/.config/Claude-Laptop");
    EXPECT_EQ(path(*view, "Launcher"), "~/Applications/Claude Laptop.app");
    EXPECT_EQ(path(*view, "Command"), "claude-laptop");
    EXPECT_EQ(path(*view, "GitHub CLI"), "");
}

TEST_F(NewProfileViewTest, AFailedCreationShowsItsErrorUntilTheWindowComesBack) {
    // The folder is on disk but belongs to no account, so the form accepts the name and only the
    // creation itself fails.
    fs::create_directories(world.at(".claude-taken"));
    makeModel();
    auto view = window();
    type(*view, "taken");
    child<QPushButton>(*view, "newProfile.add")->click();
    settle();
    auto* error = child<MarkedText>(*view, "newProfile.error");
    ambervale::testing::grab(view.get(), "new-profile-failed");
    EXPECT_TRUE(shown(error));
    EXPECT_EQ(error->text(),
              "~/.claude-taken already exists and is not one of Ambervale's accounts. Pick another name.");
    EXPECT_TRUE(shown(child(*view, "newProfile.form")));
    EXPECT_EQ(child<QLineEdit>(*view, "newProfile.name")->text(), "taken") << "the inputs stay";
    view->hide();
    view->show();
    QCoreApplication::processEvents();
    EXPECT_FALSE(shown(child(*view, "newProfile.error"))) << "cleared each time the window comes on screen";
}

TEST_F(NewProfileViewTest, ACodeOnlyAccountWithoutSignInEndsOnTheDonePage) {
    makeModel();
    auto view = window();
    type(*view, "Lab");
    view->findChild<QAbstractButton*>("newProfile.options")->click();
    // The desktop part starts switched on, so a single click turns it off.
    child(*view, "newProfile.desktop")->findChild<QAbstractButton*>("switch")->click();
    EXPECT_FALSE(view->request().desktop);
    QCoreApplication::processEvents();
    // Measured with the options open, after the pending layout events, for comparison with the
    // done page's height.
    const int formHeight = view->height();
    // Return twice while it runs: one account, no error.
    auto* name = child<QLineEdit>(*view, "newProfile.name");
    QTest::keyClick(name, Qt::Key_Return);
    // The work is still queued here, since nothing runs it before settle(); the keys and clicks
    // that follow all arrive in the middle of the creation.
    EXPECT_TRUE(view->creating());
    QTest::keyClick(name, Qt::Key_Return);
    // What runs is not cancelled halfway: Cancel and Escape wait for it.
    EXPECT_FALSE(child<QPushButton>(*view, "newProfile.cancel")->isEnabled());
    QTest::keyClick(name, Qt::Key_Escape);
    EXPECT_EQ(child<QLineEdit>(*view, "newProfile.name")->text(), "Lab");
    child<QPushButton>(*view, "newProfile.add")->click();
    settle();
    EXPECT_FALSE(model->lastError());
    int labs = 0;
    // Counts in the registry rather than in the window, so a second account made by the repeated
    // Return or the click on Add would show. The name is stored in lower case.
    for (const auto& p : profiles::ProfileRegistry::load())
        labs += p.name == "lab";
    EXPECT_EQ(labs, 1);

    ASSERT_TRUE(shown(child(*view, "newProfile.done")));
    // Lets the window take its new size before the height is read.
    QCoreApplication::processEvents();
    EXPECT_LT(view->height(), formHeight) << "the window fits the done page, not the open form";
    // Typed "Lab" and stored as "lab", the account is titled "LAB"; the longer "Studio" in the
    // next test keeps its ordinary capital.
    EXPECT_EQ(child<QLabel>(*view, "newProfile.doneTitle")->text(), "LAB is added");
    EXPECT_EQ(child<QPushButton>(*view, "newProfile.close")->text(), "Later");
    EXPECT_EQ(child<QPushButton>(*view, "newProfile.open")->text(), "Open Claude Code");
    EXPECT_FALSE(shown(child(*view, "newProfile.googleNote"))) << "no Claude desktop part";
    const QStringList notes = child<QLabel>(*view, "newProfile.notes")->text().split(u'\n');
    // Stops the test before the two notes are read by index.
    ASSERT_GE(notes.size(), 2);
    EXPECT_EQ(notes[0], "• Code folder created (empty).") << notes.join("|").toStdString();
    EXPECT_TRUE(notes[1].startsWith("• Command claude-lab added to ")) << notes[1].toStdString();
}

TEST_F(NewProfileViewTest, AnAccountWithBothPartsNamesItsClaudeAndTheGoogleNote) {
    makeModel();
    auto view = window();
    type(*view, "Studio");
    view->findChild<QAbstractButton*>("newProfile.options")->click();
    // Nothing has been switched, so this also checks that both parts are on by default.
    ASSERT_TRUE(view->request().desktop);
    ASSERT_TRUE(view->request().code);
    child<QPushButton>(*view, "newProfile.add")->click();
    settle();
    // The message is evaluated only when the assertion fails, and then there is an error to
    // dereference.
    ASSERT_FALSE(model->lastError()) << *model->lastError();

    ASSERT_TRUE(shown(child(*view, "newProfile.done")));
    ambervale::testing::grab(view.get(), "new-profile-done");
    EXPECT_EQ(child<QLabel>(*view, "newProfile.doneTitle")->text(), "Studio is added");
    EXPECT_TRUE(shown(child(*view, "newProfile.googleNote")));
    EXPECT_EQ(child<QLabel>(*view, "newProfile.googleNote")->text(),
              "Signing in with Google needs every other Claude window quit first.");
    EXPECT_EQ(child<QPushButton>(*view, "newProfile.close")->text(), "Later");
    EXPECT_EQ(child<QPushButton>(*view, "newProfile.open")->text(), "Open Claude Studio");
    // The notes in the order the creation made them: the Code part, then the desktop part's launcher.
    const QStringList notes = child<QLabel>(*view, "newProfile.notes")->text().split(u'\n');
    // -1 stands for a note that was not found.
    int code = -1, command = -1, launcher = -1;
    for (int i = 0; i < notes.size(); ++i) {
        EXPECT_TRUE(notes[i].startsWith(QStringLiteral("• "))) << notes[i].toStdString();
        if (notes[i].startsWith("• Code folder created") || notes[i].startsWith("• Code setup copied"))
            code = i;
        if (notes[i].startsWith("• Command claude-studio added to "))
            command = i;
        if (notes[i].startsWith("• Launcher created: "))
            launcher = i;
    }
    EXPECT_GE(code, 0) << notes.join("|").toStdString();
    // Together the three checks demand that each note exists and that they come in order, with
    // other notes allowed between them: positions 0, 1 and 3 pass, while a missing command stays
    // at -1 and fails here.
    EXPECT_GT(command, code);
    EXPECT_GT(launcher, command);
}

} // namespace
