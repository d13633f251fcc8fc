#pragma once
// Standalone windows whose content the caller builds (a pairing window, one remote session's
// window): at most one per id. Showing an id that is open brings that window forward unchanged;
// an id is forgotten as soon as its window is destroyed, so the next show builds it afresh.
// GUI thread only.

#include <QWidget>

#include <functional>
#include <string>
#include <vector>

namespace ambervale::app::Windows {

// Opens the window `id` titled `title` with the content `build` makes (called only when the id has
// no window), or raises the open one; either way the window becomes active. The window is titled
// and closable only, sized to its content and centred on its screen when first shown.
void show(const std::string& id, const QString& title, const std::function<QWidget*()>& build);
// Closes the window of `id`; nothing when there is none.
void close(const std::string& id);
// The open window of `id`, or null.
QWidget* find(const std::string& id);
// The ids with an open window, sorted.
std::vector<std::string> openIDs();

} // namespace ambervale::app::Windows
