#include "app/widgets/shared/Windows.h"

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

void show(const std::string& id, const QString& title, const std::function<QWidget*()>& build) {
    if (QWidget* open = find(id)) {
        bringForward(*open);
        return;
    }
    auto* window =
        new QWidget(nullptr, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->setWindowTitle(title);
    auto* layout = new QVBoxLayout(window);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSizeConstraint(QLayout::SetFixedSize);
    if (QWidget* content = build ? build() : nullptr)
        layout->addWidget(content);
    table()[id] = window;
    QObject::connect(window, &QObject::destroyed, [id, window] {
        auto it = table().find(id);
        if (it != table().end() && (it->second.isNull() || it->second.data() == window))
            table().erase(it);
    });
    window->adjustSize();
    if (QScreen* screen = QGuiApplication::primaryScreen())
        window->move(screen->availableGeometry().center() - window->rect().center());
    bringForward(*window);
}

void close(const std::string& id) {
    if (QWidget* open = find(id))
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
