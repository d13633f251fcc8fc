#include "app/model/Scheduler.h"

#include "core/common/Log.h"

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

// Runs a task inside a Qt slot, where an exception must not go on into the event loop.
void guarded(const std::function<void()>& task, const char* where) {
    try {
        task();
    } catch (...) {
        (void)caughtException(std::current_exception(), where);
    }
}

} // namespace

Error caughtException(std::exception_ptr exception, const char* where) {
    std::string what = "an exception of an unknown type";
    try {
        std::rethrow_exception(std::move(exception));
    } catch (const std::exception& e) {
        what = e.what();
    } catch (...) {
    }
    log::error(std::string("Caught in ") + where + ": " + what);
    return Error("Something went wrong: " + what, "exception");
}

void QtScheduler::every(Seconds interval, QObject* context, std::function<void()> task) {
    auto* timer = new QTimer(context);
    timer->setTimerType(Qt::PreciseTimer);
    timer->setInterval(milliseconds(interval));
    QObject::connect(timer, &QTimer::timeout, context, [task = std::move(task)] { guarded(task, "a timer"); });
    timer->start();
}

void QtScheduler::after(Seconds delay, QObject* context, std::function<void()> task) {
    QTimer::singleShot(milliseconds(delay), Qt::PreciseTimer, context,
                       [task = std::move(task)] { guarded(task, "a delayed task"); });
}

void QtScheduler::background(QObject* context, std::function<std::function<void()>()> work) {
    QPointer<QObject> guard(context);
    QThreadPool::globalInstance()->start([guard, work = std::move(work)]() mutable {
        // An exception must not leave the pool's thread: that ends the program.
        std::function<void()> continuation;
        guarded([&] { continuation = work(); }, "background work");
        // Posted to the application object, which outlives every owner; the guard is read only
        // there, on the GUI thread.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [guard, continuation = std::move(continuation)]() {
                if (guard && continuation)
                    guarded(continuation, "a background result");
            },
            Qt::QueuedConnection);
    });
}

} // namespace ambervale::app
