/*
 * Passes click data on to the model through two guarded pointers, so a click arriving after the
 * router or model is destroyed is dropped.
 */
#include "app/model/NotificationRouter.h"

#include "app/model/AppModel.h"

namespace ambervale::app {

void NotificationRouter::setModel(AppModel* model) {
    model_ = model;
}

void NotificationRouter::attach(platform::Notifier& notifier) {
    QPointer<NotificationRouter> self(this);
    notifier.setClickHandler([self](const Json& clickData) {
        if (self && self->model_)
            self->model_->openFromNotification(clickData);
    });
}

} // namespace ambervale::app
