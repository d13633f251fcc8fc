#pragma once
// The title of a disclosure group: an arrow pointing right while the group is closed and down while
// it is open, then the title. Its checked state is whether the group is open (what accessibility is
// told), but it is drawn flat in both states: a checked tool button would look pressed in. GUI
// thread only.

#include <QToolButton>

namespace ambervale::app {

class DisclosureButton final : public QToolButton {
    Q_OBJECT

public:
    explicit DisclosureButton(const QString& title, QWidget* parent = nullptr);
    // Shows the group open or closed without emitting toggled().
    void setOpen(bool open);

protected:
    void paintEvent(QPaintEvent* event) override;
};

} // namespace ambervale::app
