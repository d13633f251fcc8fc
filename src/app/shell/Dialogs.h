#pragma once
// The windows the shell shows for the model and its services when they ask the user something: a
// save dialog for the CSV report and the return links' question. None blocks: each answers later
// through its callback, while timers, the messaging service and other windows go on.

#include "app/model/AppModel.h"

#include <QMessageBox>
#include <QObject>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace ambervale::app::Dialogs {

// A save dialog for the report, in front of the application's other windows, starting in the home
// folder at `suggestedName`; `chosen` gets the file, or none when it is cancelled.
void chooseCSVFile(const std::string& suggestedName, std::function<void(std::optional<std::filesystem::path>)> chosen);

// The question as a message box with a button per choice and Cancel (also Escape and closing the
// window); `answer` gets the chosen button's index, or none. The box goes when `owner` does.
void ask(QObject* owner, const AppModel::Question& question, std::function<void(std::optional<std::size_t>)> answer);

// The newest question on screen, if one is open.
QMessageBox* openQuestion();

} // namespace ambervale::app::Dialogs
