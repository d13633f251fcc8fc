#include "app/widgets/shared/Windows.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <QVBoxLayout>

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

// A window that gives up its id as it closes, not when it is deleted a turn later.
class Window final : public QWidget {
public:
    Window(std::string id, bool resizable)
        : QWidget(nullptr,
                  resizable ? Qt::Window
                            : Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint),
          id_(std::move(id)) {
        setAttribute(Qt::WA_DeleteOnClose);
    }

protected:
    void closeEvent(QCloseEvent* event) override {
        QWidget::closeEvent(event);
        if (event->isAccepted())
            forget(id_, this);
    }

private:
    std::string id_;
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
