#pragma once
// The application's windows by id: at most one per id. Showing an id that is open brings that
// window forward unchanged; an id is forgotten as soon as its window closes (by close() or by its
// close button), so the next show builds it afresh, even within the same turn of the event loop.
// GUI thread only.

#include <QSize>
#include <QWidget>

#include <functional>
#include <string>
#include <vector>

namespace ambervale::app::Windows {

// How a window is sized: to its content and fixed there, or resizable from a default size down to
// a minimum.
struct Size {
    bool resizable = false;
    QSize preferred; // resizable only: the size it opens at
    QSize minimum;   // resizable only
    static Size fitted() { return {}; }
    static Size resizableFrom(QSize preferred, QSize minimum) { return {true, preferred, minimum}; }
};

// Opens the window `id` titled `title` with the content `build` makes (called only when the id has
// no window), or raises the open one; either way the window becomes active. A new window is titled
// and closable (and resizable when `size` says so), sized by `size` and centred on its screen.
void show(const std::string& id, const QString& title, const std::function<QWidget*()>& build,
          const Size& size = Size::fitted());
// Closes the window of `id` and forgets it at once; nothing when there is none.
void close(const std::string& id);
// The open window of `id`, or null.
QWidget* find(const std::string& id);
// The ids with an open window, sorted.
std::vector<std::string> openIDs();

} // namespace ambervale::app::Windows
