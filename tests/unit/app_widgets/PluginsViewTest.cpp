// The Plugins page over a model whose accounts' plugin files are written as Claude Code writes
// them (no `claude` runs here): the spinner before the first read, the columns and their widths,
// the filter, cards and columns kept across model changes with an open menu, the card's menu, the
// drag's text and preview, the status line with its Undo, the sheet's life, and outside text shown
// literally.

#include "PluginsPageFixture.h"

#include "app/widgets/plugins/PluginTable.h"
#include "app/widgets/shared/Icons.h"
#include "app/widgets/shared/MenuWidgets.h"

#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <filesystem>

using namespace ambervale;
using namespace ambervale::app;
using plugins::InstalledPlugin;

namespace {

using PluginsViewTest = PluginsPageFixture;

// The view is built by hand here because page() runs the first read before it returns, which would
// skip the state under test.
TEST_F(PluginsViewTest, BeforeTheFirstReadOnlyTheSpinnerShows) {
    give("(default)", {{"notes@lab"}});
    auto model = makeModel();
    PluginsView view(*model);
    view.resize(940, 640);
    view.show();
    EXPECT_FALSE(model->plugins().loaded());
    EXPECT_EQ(current(view)->objectName(), "plugins.loading");
    // The mode is chosen while nothing is loaded, so the page shown after the read proves the
    // choice was kept through the spinner.
    view.setTable(true);
    EXPECT_EQ(current(view)->objectName(), "plugins.loading") << "in either mode";
    EXPECT_EQ(statusText(view).toStdString(), pluginspage::hintText);

    scheduler->runBackground();
    EXPECT_TRUE(model->plugins().loaded());
    EXPECT_EQ(current(view)->objectName(), "plugins.table");
    view.setTable(false);
    EXPECT_EQ(current(view)->objectName(), "plugins.columns");
    // A null column or card would crash the lines that use it, so the pointer is asserted before
    // it is followed.
    ASSERT_TRUE(view.column("(default)"));
    EXPECT_TRUE(view.column("(default)")->card("notes@lab"));
}

// Each runBackground() returns how many queued jobs it ran, so the counts tell one read from none.
// page() has already run the first read, which is why the queue starts empty.
TEST_F(PluginsViewTest, ReadsAgainOnShowOnActivationAndOnTheButtonOnly) {
    auto model = makeModel();
    auto view = page(*model);
    EXPECT_EQ(scheduler->pendingBackground(), 0u);
    view->findChild<QToolButton*>("plugins.reload")->click();
    EXPECT_EQ(scheduler->runBackground(), 1);
    // The signal is emitted by hand, so the page hears an activation without the test needing a
    // real window switch.
    emit qApp->applicationStateChanged(Qt::ApplicationActive);
    EXPECT_EQ(scheduler->runBackground(), 1);
    // Going inactive, searching, filtering and switching mode are checked together: one run of the
    // queue at the end must find nothing from any of them.
    emit qApp->applicationStateChanged(Qt::ApplicationInactive);
    view->setSearch("x");
    view->setOnlyDifferences(true);
    view->setTable(true);
    EXPECT_EQ(scheduler->runBackground(), 0) << "filtering and switching views read nothing";
}

TEST_F(PluginsViewTest, ColumnsShareTheWidthAndScrollBeyondFive) {
    for (const std::string name : {"studio", "office"})
        addAccount(name);
    auto model = makeModel();
    auto view = page(*model);
    ASSERT_EQ(view->columnCount(), 3u);
    // 940 - 24 - 24 leaves 892, and 892 / 3 is 297.33, which whole pixels cut to 297.
    EXPECT_EQ(view->column("(default)")->width(), 297) << "(940 - 24 - 24) / 3";
    // No account was given plugins, so the column shows its empty label. isVisibleTo() asks about
    // the label relative to the column, whatever the state of the windows above.
    EXPECT_TRUE(view->column("studio")->findChild<QLabel*>("noPlugins")->isVisibleTo(view->column("studio")));

    // These accounts go straight into the registry, so the model has to be refreshed and the
    // queued work run before the new columns are counted.
    for (const std::string name : {"home", "lab"})
        addAccount(name);
    refresh(*model);
    scheduler->runBackground();
    ASSERT_EQ(view->columnCount(), 5u);
    // An equal share of 940 among five columns would be under 188 each. The columns stay at 264
    // instead, and 5 x 264 = 1320 no longer fits, hence the sideways scroll checked below.
    EXPECT_EQ(view->column("lab")->width(), 264);
    auto* scroll = view->findChild<QWidget*>("plugins.columns")->findChild<QScrollArea*>();
    EXPECT_GT(scroll->widget()->width(), scroll->viewport()->width()) << "the row scrolls sideways";
}

TEST_F(PluginsViewTest, TheFilterAndTheColumnsCards) {
    addAccount("office");
    // One plugin for each case: notes is identical in both accounts, docs is held by one of them,
    // and runner is held by both in versions written differently.
    give("(default)", {{"notes@lab"}, {"docs@tools"}, {"runner@lab", "1.2.0"}});
    give("office", {{"notes@lab"}, {"runner@lab", "1.2"}});
    auto model = makeModel();
    auto view = page(*model);
    ProfileColumn* own = view->column("(default)");
    EXPECT_EQ(own->cardCount(), 3u);

    // The upper-case search finds "docs@tools" through the part after the "@", so matching ignores
    // case and covers the marketplace. The other two ids end in "lab" and drop out.
    view->setSearch("TOOL");
    EXPECT_EQ(own->cardCount(), 1u) << "a marketplace-only match";
    EXPECT_TRUE(own->card("docs@tools"));
    // The search is cleared first so that the differences filter is judged alone.
    view->setSearch("");
    view->setOnlyDifferences(true);
    EXPECT_FALSE(own->card("notes@lab")) << "the same everywhere";
    // Office does not hold docs at all, and being absent from one account counts as a difference.
    EXPECT_TRUE(own->card("docs@tools"));
    EXPECT_TRUE(own->card("runner@lab")) << "1.2.0 and 1.2 differ";
    EXPECT_TRUE(view->column("office")->card("runner@lab")) << "in every column that holds it";
}

TEST_F(PluginsViewTest, CardsAndAnOpenMenuSurviveModelChanges) {
    addAccount("office");
    give("(default)", {{"notes@lab"}, {"docs@lab"}});
    auto model = makeModel();
    auto view = page(*model);
    PluginCard* card = view->column("(default)")->card("notes@lab");
    ASSERT_TRUE(card);
    // The plugin's name is the part of its id before the "@".
    EXPECT_EQ(card->menuButton()->accessibleName(), "Actions for notes");

    // The menu, as it opens: office's copy offer, then the divider, Turn Off and Remove.
    card->fillMenu();
    // Separators have no text of their own, so each is written as a dash and the comparison covers
    // their place as well as the order of the actions.
    QStringList titles;
    for (QAction* a : card->menu()->actions())
        titles << (a->isSeparator() ? QStringLiteral("—") : a->text());
    EXPECT_EQ(titles, (QStringList{"Copy to Office", "—", "Turn Off", "Remove"}));

    bool stillOpen = false;
    // QPointer turns null if the card is destroyed, so a rebuilt card is caught below before the
    // raw pointer is used again.
    QPointer<PluginCard> kept(card);
    // exec() blocks in its own event loop, so this work is queued beforehand and runs inside that
    // loop. It has to close the menu itself, or exec() would not return. The locals captured by
    // reference outlive the call.
    QTimer::singleShot(0, [&] {
        // While the menu is open the board reads again and the model refreshes: nothing is rebuilt.
        give("(default)", {{"notes@lab", "1.1.0"}, {"docs@lab"}});
        // give() rewrote the account's files whole, which is why docs is listed again beside the
        // newer notes. The reload queues the read and the next line runs it.
        model->plugins().reload();
        scheduler->runBackground();
        refresh(*model);
        // Visibility is noted before close(), since afterwards it would be false in any case.
        stillOpen = card->menu()->isVisible();
        card->menu()->close();
    });
    card->menu()->exec(QPoint(10, 10));
    EXPECT_TRUE(stillOpen);
    ASSERT_TRUE(kept);
    EXPECT_EQ(view->column("(default)")->card("notes@lab"), card) << "the same card, updated in place";
    // Same card, new contents: the marketplace is followed by 1.1.0, the version written while the
    // menu was open.
    EXPECT_EQ(card->findChild<QLabel*>("details")->text(), "lab · 1.1.0");

    // A click selects; the drag carries the name and its preview says how many are selected.
    QAccessibleInterface* told = QAccessible::queryAccessibleInterface(card);
    // The interface is fetched once and its state() asked again after the selection changes, so
    // the second answer has to come from the card's current state.
    ASSERT_TRUE(told);
    EXPECT_TRUE(told->state().selectable);
    EXPECT_FALSE(told->state().selected);
    // The selection is set on the board, not by a click, so the card has to follow the board. Each
    // key pairs an account with a plugin id, as the same id can sit in several accounts.
    model->plugins().setSelection({{"(default)", "notes@lab"}, {"(default)", "docs@lab"}});
    EXPECT_TRUE(card->selected());
    EXPECT_TRUE(told->state().selected) << "assistive technology hears the card as selected";
    EXPECT_TRUE(QAccessible::queryAccessibleInterface(card->findChild<PluginIcon*>())->state().invisible)
        << "the tile says nothing the name does not";
    // Two plugins are selected, yet the text names just the card the drag would start from.
    EXPECT_EQ(card->dragText(), "notes");
    EXPECT_FALSE(card->dragPreview().isNull());
}

TEST_F(PluginsViewTest, WithASingleAccount) {
    give("(default)", {{"notes@lab"}});
    auto model = makeModel();
    auto view = page(*model);
    ProfileColumn* column = view->column("(default)");
    ASSERT_TRUE(column);
    EXPECT_FALSE(column->followPicker()->isVisibleTo(column)) << "no one to follow";
    PluginCard* card = column->card("notes@lab");
    card->fillMenu();
    // front() on an empty list is undefined, so the list is checked first.
    ASSERT_FALSE(card->menu()->actions().isEmpty());
    // With no other account there is no copy offer to put above the divider.
    EXPECT_TRUE(card->menu()->actions().front()->isSeparator()) << "the menu starts with the divider";

    // Copying to every account leaves the board's plain message, and the list is emptied.
    PluginBoard& board = model->plugins();
    // The event's data is plain text with no account in it, so the board is told first which
    // plugin, from which account, is being dragged.
    board.beginDrag({"(default)", "notes@lab"});
    EXPECT_TRUE(dragEnter(view->copyEverywhere(), "notes"));
    EXPECT_TRUE(dropOn(view->copyEverywhere(), "notes"));
    ASSERT_TRUE(board.message());
    EXPECT_EQ(board.message()->text, "Already there, in the same or a newer version.");
    EXPECT_FALSE(board.message()->failed);
    EXPECT_TRUE(board.dragging().empty());
    // The one account already holds notes, so the drop ends in a message and leaves no job in the
    // queue.
    EXPECT_TRUE(board.queueIdle());
    scheduler->advance(Seconds(1.0)); // the release watcher sees the button up and ends
}

TEST_F(PluginsViewTest, StatusLineUndoAndTheSheetsLife) {
    addAccount("office");
    auto model = makeModel();
    auto view = page(*model);
    PluginBoard& board = model->plugins();
    auto* undo = view->findChild<QPushButton*>("undo");
    EXPECT_TRUE(undo->isHidden());

    int undone = 0;
    // A message holds its text, whether it reports a failure, and the action behind Undo. The
    // button shows because that action is set.
    board.setMessage(PluginBoard::Message{"notes copied to Office.", false, [&] { ++undone; }});
    EXPECT_EQ(statusText(*view), "notes copied to Office.");
    EXPECT_FALSE(undo->isHidden());
    undo->click();
    EXPECT_EQ(undone, 1);
    board.setWorking("Copying docs to Office…");
    EXPECT_EQ(statusText(*view), "Copying docs to Office…");
    EXPECT_TRUE(undo->isHidden()) << "the working text replaces the message and its Undo";
    // The working text takes precedence on the status line, so it is cleared before the next
    // message is checked.
    board.setWorking(std::nullopt);
    // With an empty action there is nothing to undo, so the button stays hidden, and the failure
    // flag brings up the warning triangle.
    board.setMessage(PluginBoard::Message{"Copying from here.", true, {}});
    EXPECT_TRUE(undo->isHidden());
    EXPECT_EQ(view->findChild<SymbolLabel*>("mark")->symbol(), "exclamationmark.triangle.fill");

    // A question opens its sheet; a new question replaces it; closing clears the board's question.
    int confirmed = 0;
    // The arguments are the question's id, title, button text, jobs, note and confirm action. The
    // id decides whether a later question gets a new sheet or reuses the open one.
    board.setAsk(PluginBoard::Ask{
        "1", "Remove notes?", "Remove", {}, std::string("Ambervale couldn't put it back."), [&] { ++confirmed; }});
    ASSERT_TRUE(view->sheet());
    // Held as a QPointer because the sheet may be deleted when replaced. A raw pointer could then
    // equal the new sheet's if the memory were reused, and the comparison below would mislead.
    QPointer<AskSheet> first = view->sheet();
    EXPECT_FALSE(first->findChild<QWidget*>("accounts")) << "no jobs: no account row, no grid";
    EXPECT_TRUE(first->findChild<QLabel*>("note"));
    board.setAsk(PluginBoard::Ask{"2", "Copy runner?", "Copy", {}, std::nullopt, [&] { ++confirmed; }});
    ASSERT_TRUE(view->sheet());
    EXPECT_NE(view->sheet(), first.data());
    ASSERT_TRUE(board.ask());
    EXPECT_EQ(board.ask()->id, "2") << "the old sheet went without clearing the new question";
    // Rejecting clears the board's question without running its confirm, so the count is still 0.
    view->sheet()->reject();
    EXPECT_FALSE(board.ask());
    EXPECT_EQ(confirmed, 0);
    board.setAsk(PluginBoard::Ask{"3", "Copy runner?", "Copy", {}, std::nullopt, [&] { ++confirmed; }});
    // The action button runs the confirm once and also clears the question.
    view->sheet()->actionButton()->click();
    EXPECT_EQ(confirmed, 1);
    EXPECT_FALSE(board.ask());
}

// The sheet redraws whole: the same question set again by the board shows as it is now, in the same
// sheet, and its confirm is the new one; a model change keeps what it says.
TEST_F(PluginsViewTest, TheSheetRedrawsWhenTheBoardSetsItsQuestionAgain) {
    addAccount("office");
    give("(default)", {{"notes@lab"}, {"runner@lab"}});
    auto model = makeModel();
    auto view = page(*model);
    PluginBoard& board = model->plugins();
    const auto notes = *board.plugin({"(default)", "notes@lab"});
    // This is a copy, so setting runsCode changes what the job carries and leaves the board's own
    // record alone.
    auto runner = *board.plugin({"(default)", "runner@lab"});
    runner.contents.runsCode = true;
    std::vector<std::string> confirmed;
    // The list records which confirm ran, so a sheet that held on to the first callback would show
    // up as "first" at the end.
    board.setAsk(
        PluginBoard::Ask{"q", "Copy notes?", "Copy", {{"(default)", "office", notes, false}}, std::nullopt, [&] {
                             confirmed.push_back("first");
                         }});
    AskSheet* sheet = view->sheet();
    ASSERT_TRUE(sheet);
    // Notes runs no code, so the row is absent now, and its later appearance must come from the
    // redraw.
    EXPECT_FALSE(sheet->findChild<QLabel*>("row.Runs code"));

    // The id is still "q" while everything else differs. The last value of a job marks it as an
    // update, so runner, and not notes, is named in the Updates row.
    board.setAsk(PluginBoard::Ask{"q",
                                  "Copy 2 plugins?",
                                  "Copy & Update",
                                  {{"(default)", "office", notes, false}, {"(default)", "office", runner, true}},
                                  std::string("Then restart Claude Code."),
                                  [&] { confirmed.push_back("second"); }});
    ASSERT_EQ(view->sheet(), sheet) << "the same question keeps its sheet";
    ASSERT_TRUE(sheet->findChild<QLabel*>("row.Runs code"));
    EXPECT_EQ(sheet->findChild<QLabel*>("row.Runs code")->text(), "runner can run programs on this Mac by itself.");
    EXPECT_EQ(sheet->findChild<QLabel*>("row.Updates")->text(), "runner to the newest version. This can't be undone.");
    EXPECT_EQ(sheet->findChild<QLabel*>("title")->text(), "Copy 2 plugins?");
    EXPECT_EQ(sheet->findChild<QLabel*>("note")->text(), "Then restart Claude Code.");
    // Qt takes a single "&" in button text as a shortcut marker, so it is doubled to show one
    // literal ampersand.
    EXPECT_EQ(sheet->actionButton()->text(), "Copy && Update") << "the title as it is, no shortcut";
    // An old title left hidden in the sheet would still be found as a child and make this 2.
    EXPECT_EQ(sheet->findChildren<QLabel*>("title").size(), 1) << "the old body went";

    refresh(*model);
    EXPECT_TRUE(sheet->findChild<QLabel*>("row.Runs code")) << "a model change redraws the same rows";
    ASSERT_TRUE(sheet->findChild<QWidget*>("who.office"));
    // Return works as the action button does, running the confirm that was set last.
    QTest::keyClick(sheet, Qt::Key_Return);
    EXPECT_EQ(confirmed, std::vector<std::string>{"second"});
    EXPECT_FALSE(board.ask());
}

TEST_F(PluginsViewTest, OutsideTextShowsLiterally) {
    // U+202E makes the text after it display right to left. The string begins with "<" and not
    // "/", so when give() builds a path from it, it is appended under the account's folder and
    // does not replace the path.
    const std::string hostile = "<b>x</b><img src=\"file:///etc/passwd\">\u202eevil";
    // The string has no "@" of its own, so the id still splits cleanly into a name and a
    // marketplace.
    const std::string id = hostile + "@" + hostile;
    addAccount("office");
    give("(default)", {{id, hostile}});
    auto model = makeModel();
    auto view = page(*model);
    PluginCard* card = view->column("(default)")->card(id);
    ASSERT_TRUE(card);
    // The expected label text keeps the tags as characters and has a space where U+202E stood.
    const QString plain = QString::fromStdString("<b>x</b><img src=\"file:///etc/passwd\"> evil");
    // Both labels can be held to the same start because the details line opens with the
    // marketplace, which is the same string as the name.
    for (const char* name : {"name", "details"}) {
        SCOPED_TRACE(name);
        auto* label = card->findChild<QLabel*>(name);
        EXPECT_EQ(label->textFormat(), Qt::PlainText);
        EXPECT_TRUE(label->text().startsWith(plain)) << label->text().toStdString();
        EXPECT_FALSE(label->text().contains(QChar(0x202E)));
    }
    EXPECT_EQ(card->dragText().toStdString(), hostile) << "the drag carries the name as it is";
    card->fillMenu();
    EXPECT_EQ(card->menuButton()->accessibleName(), "Actions for " + plain);

    view->setTable(true);
    auto* name = view->table()->findChild<QLabel*>("name");
    ASSERT_TRUE(name);
    EXPECT_EQ(name->textFormat(), Qt::PlainText);
    EXPECT_EQ(name->text(), plain);

    PluginBoard& board = model->plugins();
    auto p = *board.plugin({"(default)", id});
    p.contents.runsCode = true;
    // Two jobs carry the same plugin, one to a real account and one to "gone", which was never
    // added, so the sheet has to draw both kinds of target.
    board.setAsk(PluginBoard::Ask{"h",
                                  "Copy " + hostile + "?",
                                  "Copy",
                                  {{"(default)", "office", p, false}, {"(default)", "gone", p, false}},
                                  std::nullopt,
                                  [] {}});
    AskSheet* sheet = view->sheet();
    ASSERT_TRUE(sheet);
    // The account row: the source, then the targets sorted; an id the board does not know bare.
    auto* gone = sheet->findChild<QWidget*>("who.gone");
    ASSERT_TRUE(gone);
    EXPECT_EQ(gone->findChild<QLabel*>("name")->text(), "gone");
    EXPECT_FALSE(gone->findChild<ProfileBadge*>());
    ASSERT_TRUE(sheet->findChild<QWidget*>("who.office"));
    // A known account gets its display name and a badge, where the unknown id above is shown
    // unchanged and without one.
    EXPECT_EQ(sheet->findChild<QWidget*>("who.office")->findChild<QLabel*>("name")->text(), "Office");
    EXPECT_TRUE(sheet->findChild<QWidget*>("who.office")->findChild<ProfileBadge*>());
    refresh(*model);
    EXPECT_TRUE(sheet->findChild<QWidget*>("who.(default)")) << "rebuilt after the accounts were read again";
    // The search goes through all descendants, so a label added to the sheet later is held to the
    // same rule. It runs after the refresh, since labels found earlier might have been replaced.
    for (QLabel* label : sheet->findChildren<QLabel*>()) {
        if (label->text().isEmpty())
            continue; // a symbol
        SCOPED_TRACE(label->objectName().toStdString());
        EXPECT_EQ(label->textFormat(), Qt::PlainText);
        EXPECT_FALSE(label->text().contains(QChar(0x202E)));
    }
    EXPECT_TRUE(sheet->findChild<QLabel*>("row.Runs code")->text().startsWith(plain));
    // The title has "Copy " in front of the name, so this looks for the text anywhere and not at
    // the start.
    EXPECT_TRUE(sheet->findChild<QLabel*>("title")->text().contains(plain));
}

} // namespace
