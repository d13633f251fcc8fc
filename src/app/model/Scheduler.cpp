#include "app/model/Scheduler.h"

#include <QCoreApplication>
#include <QThreadPool>
#include <QTimer>

#include <algorithm>
#include <chrono>

namespace ambervale::app {

namespace {

int milliseconds(Seconds s) {
    return int(std::max<long long>(0, std::chrono::duration_cast<std::chrono::milliseconds>(s).count()));
}

} // namespace

void QtScheduler::every(Seconds interval, QObject* context, std::function<void()> task) {
    auto* timer = new QTimer(context);
    timer->setTimerType(Qt::PreciseTimer);
    timer->setInterval(milliseconds(interval));
    QObject::connect(timer, &QTimer::timeout, context, std::move(task));
    timer->start();
}

void QtScheduler::after(Seconds delay, QObject* context, std::function<void()> task) {
    QTimer::singleShot(milliseconds(delay), Qt::PreciseTimer, context, std::move(task));
}

void QtScheduler::background(QObject* context, std::function<std::function<void()>()> work) {
    QPointer<QObject> guard(context);
    QThreadPool::globalInstance()->start([guard, work = std::move(work)]() mutable {
        std::function<void()> continuation = work();
        // Posted to the application object, which outlives every owner; the guard is read only
        // there, on the GUI thread.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [guard, continuation = std::move(continuation)]() {
                if (guard && continuation)
                    continuation();
            },
            Qt::QueuedConnection);
    });
}

} // namespace ambervale::app
