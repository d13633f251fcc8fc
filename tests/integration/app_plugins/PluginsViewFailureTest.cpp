// The Plugins page when `claude` fails: a recording script answers the table's copy with an error,
// and the status line shows the failure with the warning symbol and no Undo; the copy is not there.

#include "unit/app_widgets/PluginsPageFixture.h"

#include "app/widgets/plugins/PluginTable.h"
#include "app/widgets/shared/Icons.h"
#include "support/PluginLab.h"

#include <QPushButton>

namespace ambervale::app {
namespace {

class PluginsViewFailureTest : public PluginsPageFixture {
protected:
    testing::FakeClaude fake{home.path() / "bin"};
};

TEST_F(PluginsViewFailureTest, AFailedCopyShowsItsWarningWithoutUndo) {
    fake.answer({"install"},
                {.output = "✘ Failed to install plugin \"notes@lab\": <b>network</b> down\n", .status = 1});
    addAccount("office");
    give("(default)", {{"notes@lab"}});
    auto model = makeModelRunning(fake.path());
    auto view = page(*model);
    view->setTable(true);
    auto* copy = view->findChild<QPushButton*>("plugins.table.cell.notes@lab/office");
    ASSERT_TRUE(copy);
    copy->click();
    scheduler->runBackground();

    PluginBoard& board = model->plugins();
    ASSERT_TRUE(board.message());
    EXPECT_TRUE(board.message()->failed) << board.message()->text;
    EXPECT_FALSE(board.plugin({"office", "notes@lab"}));
    EXPECT_EQ(statusText(*view).toStdString(), board.message()->text);
    EXPECT_EQ(view->findChild<QLabel*>("statusText")->textFormat(), Qt::PlainText);
    EXPECT_EQ(view->findChild<SymbolLabel*>("mark")->symbol(), "exclamationmark.triangle.fill");
    EXPECT_TRUE(view->findChild<QPushButton*>("undo")->isHidden());
    bool ranInstall = false;
    for (const auto& run : fake.runs())
        ranInstall = ranInstall || run["argv"].dump().find("install") != std::string::npos;
    EXPECT_TRUE(ranInstall);
}

} // namespace
} // namespace ambervale::app
