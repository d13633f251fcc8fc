#pragma once
// `Veltrane --snapshot DIR`: renders the screens into PNG files in DIR without showing any of them,
// prints "wrote <path>" for each screen file, and ends with status 0. The screens are the rows of
// renders(), among them the menu panel over the prepared model ("menu") and over two update models
// ("menu-update", not ready, and "menu-update-ready", ready, both offering "1.0.1"); the tray icon is
// drawn four times, light and dark, without and with the update badge ("menubar-light",
// "menubar-dark", "menubar-update-light", "menubar-update-dark"), eight times enlarged on a grey
// strip. Run on the offscreen platform at a device pixel ratio of 1; the messaging service never
// starts and nothing runs on a timer.

#include "app/model/AppModel.h"

#include <QImage>
#include <QSize>
#include <QWidget>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ambervale::app::Snapshot {

// The argument after the first "--snapshot" among `arguments` (the program path left out); none when
// it is missing or last. The caller reads the arguments afresh for each use.
std::optional<std::string> folder(const std::vector<std::string>& arguments);

// One tray-icon strip: the icon of `model` with `update` as its badge, eight times enlarged with its
// lower-left corner 8 points from the left and 3 from the bottom of a (width + 16) x 24 point strip
// filled with grey 0.93 (light) or 0.16 (dark); (width + 16) x 8 by 192 pixels.
QImage menuBarStrip(const AppModel& model, bool dark, bool update);

// Builds a fresh model that starts nothing, for the two update renders.
using ModelFactory = std::function<std::unique_ptr<AppModel>()>;

// One screen file: its name (without ".png"), its frame in points (a width and a height fix both; a
// height alone fixes the height and leaves the width to the view; an empty size leaves both to the
// view) and the view made over the prepared model. No view: its screen is not built yet, and the
// row writes and prints nothing.
struct Render {
    const char* name;
    QSize frame;
    std::function<QWidget*(AppModel& prepared, const ModelFactory& makeModel)> view;
};
// The renders in their order: "menu", the four settings tabs, "accounts", "accounts-last",
// "sessions", "main", "new-profile", "welcome", "messages", "doctor", "usage", "move-session",
// "plugins", "plugins-table", "plugins-ask", "cleanup", and the two update menus last.
const std::vector<Render>& renders();

// Renders into `folder` (made with its parents) and returns the exit status, always 0.
int run(AppModel& model, const std::string& folder, const ModelFactory& makeModel);

} // namespace ambervale::app::Snapshot
