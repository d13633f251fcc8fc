#pragma once
// A scheduler that moves only when the test tells it to, so timers, delays and background work are
// driven without sleeping.

#include "app/model/Scheduler.h"
#include "core/common/Time.h"
#include "support/ManualClock.h"

#include <QObject>
#include <QPointer>

#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <vector>

namespace ambervale::app {

class ManualScheduler final : public Scheduler {
public:
    explicit ManualScheduler(TimePoint start = fromEpochSeconds(1'800'000'000.0)) : clock_(start) {}

    TimePoint now() const override { return clock_.now(); }
    void every(Seconds interval, QObject* context, std::function<void()> task) override;
    void after(Seconds delay, QObject* context, std::function<void()> task) override;
    void background(QObject* context, std::function<std::function<void()>()> work) override;

    // Moves the clock forward, running every timer and delay that falls due, in time order (ties
    // in the order they were scheduled), each with the clock set to its due time.
    void advance(Seconds by);
    // Runs the queued background work and its continuations (including work they queue) on the
    // calling thread. Returns how many jobs ran.
    int runBackground();

    // Like runBackground(), but each job's work runs on a thread of its own while this thread waits
    // for it or for `held()` to answer true. Then it returns true with that job still running, so the
    // test can act on the GUI thread meanwhile; finishHeld() waits for the job, runs its continuation
    // and the rest. False when every job ran.
    bool runBackgroundUntil(const std::function<bool()>& held);
    int finishHeld();

    std::size_t pendingBackground() const { return jobs_.size(); }
    const ManualClock& clock() const { return clock_; }

private:
    struct Entry {
        TimePoint due;
        std::uint64_t order;
        Seconds interval; // zero for a one-shot delay
        QPointer<QObject> context;
        std::shared_ptr<std::function<void()>> task;
    };
    struct Job {
        QPointer<QObject> context;
        std::function<std::function<void()>()> work;
    };

    void schedule(TimePoint due, Seconds interval, QObject* context, std::shared_ptr<std::function<void()>> task);

    ManualClock clock_;
    std::vector<Entry> entries_;
    std::optional<std::pair<Job, std::future<std::function<void()>>>> held_;
    std::vector<Job> jobs_;
    std::uint64_t nextOrder_ = 0;
};

} // namespace ambervale::app
