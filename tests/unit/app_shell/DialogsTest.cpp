// The shell's answers to the model's questions: the report's save dialog does not block and answers
// exactly once, with the file or none.

#include "app/shell/Dialogs.h"

#include "support/TempHome.h"

#include <QApplication>
#include <QFileDialog>

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <vector>

using namespace ambervale::app;
namespace fs = std::filesystem;

namespace {

QFileDialog* openSaveDialog() {
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* dialog = qobject_cast<QFileDialog*>(widget); dialog && dialog->isVisible())
            return dialog;
    return nullptr;
}

} // namespace

TEST(Dialogs, TheReportsSaveDialogDoesNotBlockAndAnswersOnceWithTheFileOrNone) {
    ambervale::testing::TempHome home;
    std::vector<std::optional<fs::path>> answers;
    const auto record = [&answers](std::optional<fs::path> file) { answers.push_back(std::move(file)); };

    // Chosen: the call returns at once, the answer comes with the dialog's.
    Dialogs::chooseCSVFile("Claude usage 2027-01.csv", record);
    QFileDialog* dialog = openSaveDialog();
    ASSERT_TRUE(dialog);
    EXPECT_FALSE(dialog->isModal());
    EXPECT_EQ(dialog->acceptMode(), QFileDialog::AcceptSave);
    EXPECT_TRUE(answers.empty()) << "nothing is answered while it is open";
    const fs::path chosen = home.path() / "report.csv";
    dialog->selectFile(QString::fromStdString(chosen.string()));
    static_cast<QDialog*>(dialog)->accept(); // what the Save button does
    QApplication::processEvents();
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0], std::optional(chosen));

    // Cancelled: none, once.
    Dialogs::chooseCSVFile("Claude usage 2027-01.csv", record);
    dialog = openSaveDialog();
    ASSERT_TRUE(dialog);
    dialog->reject();
    QApplication::processEvents();
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(answers[1], std::nullopt);
}
