#pragma once
// A screen's one way of following the model: a redraw run whenever one of the fields it shows
// changes, for as long as the screen lives. GUI thread only.

#include "app/model/AppModel.h"

#include <QObject>

#include <algorithm>
#include <functional>
#include <initializer_list>
#include <vector>

namespace ambervale::app {

inline void onFields(AppModel& model, QObject* owner, std::initializer_list<AppModel::Field> fields,
                     std::function<void()> redraw) {
    QObject::connect(
        &model, &AppModel::changed, owner,
        [watched = std::vector<AppModel::Field>(fields), redraw = std::move(redraw)](AppModel::Field field) {
            if (std::find(watched.begin(), watched.end(), field) != watched.end())
                redraw();
        });
}

} // namespace ambervale::app
