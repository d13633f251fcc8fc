#pragma once
// Hands clicks on the application's notifications to the model, if it still exists.

#include "platform/Notifier.h"

#include <QObject>
#include <QPointer>

namespace ambervale::app {

class AppModel;

class NotificationRouter final : public QObject {
    Q_OBJECT

public:
    explicit NotificationRouter(QObject* parent = nullptr) : QObject(parent) {}

    void setModel(AppModel* model);
    // Becomes the receiver of the notifier's clicks.
    void attach(platform::Notifier& notifier);

private:
    QPointer<AppModel> model_;
};

} // namespace ambervale::app
