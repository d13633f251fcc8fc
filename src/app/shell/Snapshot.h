#pragma once
// `Veltrane --snapshot DIR`: renders the screens into PNG files in DIR without showing any of them,
// prints "wrote <path>" for each screen file, and ends with status 0. The menu panel is rendered
// over the prepared model ("menu") and over two update models ("menu-update", not ready, and
// "menu-update-ready", ready, both offering "1.0.1"); the tray icon is drawn four times, light and
// dark, without and with the update badge ("menubar-light", "menubar-dark", "menubar-update-light",
// "menubar-update-dark"), eight times enlarged on a grey strip. Run on the offscreen platform at a
// device pixel ratio of 1; the messaging service never starts and nothing runs on a timer.

#include "app/model/AppModel.h"

#include <QImage>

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

// Renders into `folder` (made with its parents) and returns the exit status, always 0. `makeModel`
// builds a fresh model that starts nothing, for the two update renders.
int run(AppModel& model, const std::string& folder, const std::function<std::unique_ptr<AppModel>()>& makeModel);

} // namespace ambervale::app::Snapshot
