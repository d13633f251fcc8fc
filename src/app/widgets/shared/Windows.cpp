#include "app/widgets/shared/Windows.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QPointer>
#include <QResizeEvent>
#include <QScreen>
#include <QVBoxLayout>

#include <algorithm>
#include <map>

namespace ambervale::app::Windows {

namespace {

std::map<std::string, QPointer<QWidget>>& table() {
    static std::map<std::string, QPointer<QWidget>> open;
    return open;
}

// Forgets the id of `window`, unless the id already belongs to a newer window.
void forget(const std::string& id, const QWidget* window) {
    auto it = table().find(id);
    if (it != table().end() && (it->second.isNull() || it->second.data() == window))
        table().erase(it);
}

// A window that gives up its id as it closes, not when it is deleted a turn later. One sized to its
// content that grows while shown (a form opening its options) moves up as far as it must to keep
// its bottom, and with it its buttons, on the screen; never above the screen's top.
class Window final : public QWidget {
public:
    Window(std::string id, bool resizable)
        : QWidget(nullptr,
                  resizable ? Qt::Window
                            : Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint),
          id_(std::move(id)), fitted_(!resizable) {
        setAttribute(Qt::WA_DeleteOnClose);
    }

protected:
    void closeEvent(QCloseEvent* event) override {
        QWidget::closeEvent(event);
        if (event->isAccepted())
            forget(id_, this);
    }

    void resizeEvent(QResizeEvent* event) override {
        QWidget::resizeEvent(event);
        if (fitted_ && isVisible() && event->size().height() > event->oldSize().height())
            keepOnScreen();
    }

private:
    void keepOnScreen() {
        const QScreen* on = screen();
        if (!on)
            return;
        const QRect available = on->availableGeometry();
        const QRect frame = frameGeometry();
        const int over = frame.bottom() - available.bottom();
        if (over <= 0)
            return;
        const int up = std::min(over, frame.top() - available.top());
        if (up > 0)
            move(frame.topLeft() - QPoint(0, up));
    }

    std::string id_;
    bool fitted_;
};

void bringForward(QWidget& window) {
    window.show();
    window.raise();
    window.activateWindow();
}

} // namespace

QWidget* find(const std::string& id) {
    auto it = table().find(id);
    if (it == table().end())
        return nullptr;
    if (!it->second) {
        table().erase(it);
        return nullptr;
    }
    return it->second.data();
}

void show(const std::string& id, const QString& title, const std::function<QWidget*()>& build, const Size& size) {
    if (QWidget* open = find(id)) {
        bringForward(*open);
        return;
    }
    auto* window = new Window(id, size.resizable);
    window->setWindowTitle(title);
    auto* layout = new QVBoxLayout(window);
    layout->setContentsMargins(0, 0, 0, 0);
    if (!size.resizable)
        layout->setSizeConstraint(QLayout::SetFixedSize);
    if (QWidget* content = build ? build() : nullptr)
        layout->addWidget(content);
    table()[id] = window;
    QObject::connect(window, &QObject::destroyed, [id, window] { forget(id, window); });
    if (size.resizable) {
        window->setMinimumSize(size.minimum);
        window->resize(size.preferred.expandedTo(size.minimum));
    } else {
        window->adjustSize();
    }
    if (QScreen* screen = QGuiApplication::primaryScreen())
        window->move(screen->availableGeometry().center() - window->rect().center());
    bringForward(*window);
}

void close(const std::string& id) {
    QWidget* open = find(id);
    if (!open)
        return;
    table().erase(id);
    open->close();
}

std::vector<std::string> openIDs() {
    std::vector<std::string> ids;
    for (auto it = table().begin(); it != table().end();) {
        if (it->second.isNull()) {
            it = table().erase(it);
            continue;
        }
        ids.push_back(it->first);
        ++it;
    }
    return ids;
}

} // namespace ambervale::app::Windows
