#pragma once
// `Veltrane --snapshot DIR`: prepares the model as a start would (the live sessions, the accounts,
// the setup checks, the plugins, the usage totals, all read at once on the GUI thread), renders the
// screens into PNG files in DIR without showing any of them, prints the usage scan's line and
// "wrote <path>" for each screen file, and ends the process with status 0. The screens are the rows of
// renders(), among them the menu panel over the prepared model ("menu") and over two update models
// ("menu-update", not ready, and "menu-update-ready", ready, both offering "1.0.1"); the tray icon is
// drawn four times, light and dark, without and with the update badge ("menubar-light",
// "menubar-dark", "menubar-update-light", "menubar-update-dark"), eight times enlarged on a grey
// strip. Run on the offscreen platform at a device pixel ratio of 1; the messaging service never
// starts and nothing runs on a timer. Each file is written whole through a temporary file in DIR
// renamed over its name, so a link planted at a name is replaced, never followed.

#include "app/model/AppModel.h"
#include "app/services/plugins/PluginBoard.h"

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

// What the preparation leaves for the renders: the prepared model, the maker of the update models,
// and what a render shows beyond the model.
struct Prepared {
    AppModel& model;
    ModelFactory makeModel;
    // The question of "plugins-ask": the board's first account's plugins asked about on every
    // account; none (no account, no plugin, nothing to ask) renders an empty view.
    std::optional<PluginBoard::Ask> question;
};

// Prepares the model in the render mode's order: the live sessions from the registries, whether
// `claude` is found, the accounts read afresh (a messaging configuration that new accounts changed is
// written, not handed to a service), the setup checks, the plugins, the usage scan (printing its
// line) and the plugins question. Blocks: everything runs on the calling thread, nothing after it.
Prepared prepare(AppModel& model, ModelFactory makeModel);

// "usage scan: <seconds with one decimal> s, <replies> replies", with a "." whatever the locale.
std::string usageLine(double seconds, std::size_t replies);

// One screen file: its name (without ".png"), its frame in points (a width and a height fix both; a
// height alone fixes the height and leaves the width to the view; an empty size leaves both to the
// view) and the view made over the prepared model. No view: its screen is not built yet, and the
// row writes and prints nothing; a view function that returns null writes nothing either.
struct Render {
    const char* name;
    QSize frame;
    std::function<QWidget*(Prepared& prepared)> view;
};
// The renders in their order: "menu", the four settings tabs, "accounts", "accounts-last",
// "sessions", "main", "new-profile", "welcome", "messages", "doctor", "usage", "move-session",
// "plugins", "plugins-table", "plugins-ask", "cleanup", and the two update menus last.
const std::vector<Render>& renders();

// The view laid out once in its frame (see Render) on the window background and drawn at a pixel
// ratio of 1; what it starts when shown is not waited for. Takes the view.
QImage render(QWidget* view, QSize frame);

// Writes the PNG of `image` to `path` through a temporary file beside it renamed over the name (a
// link at the name is replaced); false when it could not be encoded or written (nothing changed).
bool writePNG(const QImage& image, const std::filesystem::path& path);

// Prepares `model`, makes `folder` with its parents, writes the four tray-icon strips (no line) and
// every built render in order ("wrote <path>" after each file is in place), flushes standard output
// and ends the process at once with status 0: what the views and models started (the setup checks'
// run on show, reloads, relay listings) is not waited for.
[[noreturn]] void run(AppModel& model, const std::string& folder, ModelFactory makeModel);

} // namespace ambervale::app::Snapshot
