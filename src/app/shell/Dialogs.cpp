/*
 * Shows two kinds of non-modal window, a save dialog and a question box, and turns the signals
 * that end them into one callback. The callback sits in a shared holder that both signal handlers
 * empty before calling it, so the first signal answers and a later one finds nothing. The windows
 * delete themselves on closing, and a guarded pointer remembers the newest question. GUI thread
 * only, as with any widget.
 */
#include "app/shell/Dialogs.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QPointer>
#include <QPushButton>
#include <QWidget>

#include <utility>
#include <vector>

namespace ambervale::app {

namespace {

// Turns null by itself when the box is deleted. A second question takes the place of the first
// here without closing it.
QPointer<QMessageBox> newestQuestion;

} // namespace

void Dialogs::chooseCSVFile(const std::string& suggestedName,
                            std::function<void(std::optional<std::filesystem::path>)> chosen) {
    auto* dialog = new QFileDialog(QApplication::activeWindow(), QObject::tr("Export Usage"),
                                   QDir::home().filePath(QString::fromStdString(suggestedName)),
                                   QObject::tr("Comma-separated text (*.csv)"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setFileMode(QFileDialog::AnyFile);
    dialog->setWindowModality(Qt::NonModal);
    // Exactly one answer: the chosen file, or none once the dialog closes without one.
    auto answer = std::make_shared<std::function<void(std::optional<std::filesystem::path>)>>(std::move(chosen));
    // std::exchange empties the holder before the call, so a callback that sets off another signal
    // cannot be run twice. An empty file name counts as no file.
    QObject::connect(dialog, &QFileDialog::fileSelected, dialog, [answer](const QString& file) {
        if (auto call = std::exchange(*answer, nullptr))
            call(file.isEmpty() ? std::nullopt : std::optional(std::filesystem::path(file.toStdString())));
    });
    // Comes for a chosen file too; the holder is then already empty and nothing happens. After a
    // cancel this is the handler that answers.
    QObject::connect(dialog, &QDialog::finished, dialog, [answer](int) {
        if (auto call = std::exchange(*answer, nullptr))
            call(std::nullopt);
    });
    dialog->show();
    dialog->raise();
    dialog->activateWindow();
}

void Dialogs::ask(QObject* owner, const AppModel::Question& question,
                  std::function<void(std::optional<std::size_t>)> answer) {
    auto* box = new QMessageBox;
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::NonModal);
    box->setIcon(QMessageBox::Question);
    box->setWindowTitle(QStringLiteral("Ambervale"));
    box->setText(QString::fromStdString(question.title));
    box->setInformativeText(QString::fromStdString(question.text));
    std::vector<QAbstractButton*> choices;
    // The position in `choices` is the index the answer carries: with the choices {"Open",
    // "Ignore"}, a click on Ignore answers 1.
    for (const auto& choice : question.choices)
        choices.push_back(box->addButton(QString::fromStdString(choice), QMessageBox::AcceptRole));
    QPushButton* cancel = box->addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
    box->setEscapeButton(cancel);
    // Return then presses the first choice. A question without choices has only Cancel.
    if (!choices.empty())
        box->setDefaultButton(static_cast<QPushButton*>(choices.front()));

    // A chosen button answers with its index; Cancel, Escape or closing the window with none.
    auto once = std::make_shared<std::function<void(std::optional<std::size_t>)>>(std::move(answer));
    // Cancel is not in `choices`, so a click on it falls through the loop and the finished handler
    // below gives the empty answer.
    QObject::connect(box, &QMessageBox::buttonClicked, box, [once, choices](QAbstractButton* button) {
        for (std::size_t i = 0; i < choices.size(); ++i)
            if (choices[i] == button) {
                if (auto call = std::exchange(*once, nullptr))
                    call(i);
                return;
            }
    });
    QObject::connect(box, &QDialog::finished, box, [once](int) {
        if (auto call = std::exchange(*once, nullptr))
            call(std::nullopt);
    });
    // The box has no parent, so this connection is what ties it to the owner. With a null owner it
    // stays until the user closes it.
    if (owner)
        QObject::connect(owner, &QObject::destroyed, box, &QObject::deleteLater);
    newestQuestion = box;
    box->show();
    box->raise();
    box->activateWindow();
}

QMessageBox* Dialogs::openQuestion() {
    // Null before the first question and after the newest box is deleted, even if an older one is
    // still on screen.
    return newestQuestion;
}

} // namespace ambervale::app
