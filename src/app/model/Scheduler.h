#pragma once
// Time for the application: the clock, repeating timers, one-shot delays and work off the GUI
// thread. QtScheduler runs them on QTimer and the thread pool; tests drive a manual one
// (tests/support/ManualScheduler.h) without sleeping.
//
// Every task is bound to a context object and is dropped once that object is gone, so no timer or
// background result reaches a destroyed owner.
//
// No exception crosses a thread or a Qt slot: work that can fail returns a Result. One that throws
// all the same is caught where it was thrown, logged, and handed back as an Error to a continuation
// that takes a Result; for any other kind of result only the log says so, and its continuation does
// not run. A timer's task or a continuation that throws is caught and logged on the GUI thread.

#include "core/common/Result.h"
#include "core/common/Time.h"

#include <QObject>
#include <QPointer>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

namespace ambervale::app {

// The Error that stands for an exception caught at `where` ("background work", "a timer"), logged
// as it is made.
Error caughtException(std::exception_ptr exception, const char* where);

class Scheduler {
public:
    virtual ~Scheduler() = default;

    virtual TimePoint now() const = 0;
    // Runs `task` on the GUI thread every `interval`, first after one interval, while `context` lives.
    virtual void every(Seconds interval, QObject* context, std::function<void()> task) = 0;
    // Runs `task` on the GUI thread once after `delay`, if `context` still lives.
    virtual void after(Seconds delay, QObject* context, std::function<void()> task) = 0;
    // Runs `work` off the GUI thread; the continuation it returns runs on the GUI thread, handed over
    // by a queued call, if `context` still lives.
    virtual void background(QObject* context, std::function<std::function<void()>()> work) = 0;

    // `work` off the GUI thread, then `done` with its result on the GUI thread. A `work` that throws
    // hands `done` the Error when its result is a Result (see above). A `done` that takes a Result
    // takes it as Result<T>&&: a copy into a parameter by value trips the compiler's false
    // uninitialised-use warning on the variant inside.
    template <typename Work, typename Done> void offThread(QObject* context, Work work, Done done) {
        background(context, [work = std::move(work), done = std::move(done)]() mutable -> std::function<void()> {
            using Value = std::decay_t<std::invoke_result_t<Work&>>;
            // The result crosses to the GUI thread on the heap, so a value that only moves (a package
            // reader) still makes a continuation std::function can hold.
            std::shared_ptr<Value> result;
            try {
                result = std::make_shared<Value>(work());
            } catch (...) {
                Error error = caughtException(std::current_exception(), "background work");
                if constexpr (std::is_constructible_v<Value, Error>)
                    result = std::make_shared<Value>(std::move(error));
                else
                    return {};
            }
            return [done = std::move(done), result = std::move(result)]() mutable { done(std::move(*result)); };
        });
    }
};

class QtScheduler final : public Scheduler {
public:
    explicit QtScheduler(const Clock& clock = Clock::system()) : clock_(clock) {}

    TimePoint now() const override { return clock_.now(); }
    void every(Seconds interval, QObject* context, std::function<void()> task) override;
    void after(Seconds delay, QObject* context, std::function<void()> task) override;
    void background(QObject* context, std::function<std::function<void()>()> work) override;

private:
    const Clock& clock_;
};

} // namespace ambervale::app
