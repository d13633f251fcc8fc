#pragma once
// The busy or idle marker of a session: an orange dotted circle while Claude works, a small green
// dot otherwise, in a frame 12 points wide. Hidden from accessibility (the row says the state).
// GUI thread only.

#include <QWidget>

namespace ambervale::app {

class StateDot final : public QWidget {
    Q_OBJECT

public:
    explicit StateDot(bool busy, QWidget* parent = nullptr);
    void setBusy(bool busy);
    bool busy() const { return busy_; }
    QSize sizeHint() const override { return QSize(12, 12); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool busy_;
};

} // namespace ambervale::app
