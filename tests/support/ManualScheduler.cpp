/*
 * Keeps timers in one list and background jobs in another, and runs nothing until a test asks.
 * Timers run inside advance() on the calling thread, while jobs run through runBackground() or, on
 * threads of their own, through runBackgroundUntil(), which can park one job in held_ for
 * finishHeld(). A timer's task or a job's continuation is dropped once its context object is gone.
 */
#include "support/ManualScheduler.h"

#include <algorithm>
#include <chrono>
#include <thread>

namespace ambervale::app {

void ManualScheduler::schedule(TimePoint due, Seconds interval, QObject* context,
                               std::shared_ptr<std::function<void()>> task) {
    entries_.push_back(Entry{due, nextOrder_++, interval, QPointer<QObject>(context), std::move(task)});
}

void ManualScheduler::every(Seconds interval, QObject* context, std::function<void()> task) {
    auto due = now() + std::chrono::duration_cast<TimePoint::duration>(interval);
    schedule(due, interval, context, std::make_shared<std::function<void()>>(std::move(task)));
}

void ManualScheduler::after(Seconds delay, QObject* context, std::function<void()> task) {
    auto due = now() + std::chrono::duration_cast<TimePoint::duration>(delay);
    schedule(due, Seconds(0), context, std::make_shared<std::function<void()>>(std::move(task)));
}

void ManualScheduler::background(QObject* context, std::function<std::function<void()>()> work) {
    jobs_.push_back(Job{QPointer<QObject>(context), std::move(work)});
}

void ManualScheduler::advance(Seconds by) {
    const TimePoint end = now() + std::chrono::duration_cast<TimePoint::duration>(by);
    for (;;) {
        std::erase_if(entries_, [](const Entry& e) { return !e.context; });
        auto next = std::min_element(entries_.begin(), entries_.end(), [](const Entry& a, const Entry& b) {
            return a.due != b.due ? a.due < b.due : a.order < b.order;
        });
        if (next == entries_.end() || next->due > end)
            break;
        // Copied and erased before the task runs, because the task may schedule more entries and
        // so invalidate the iterator.
        Entry entry = *next;
        entries_.erase(next);
        clock_.set(entry.due);
        // The repeat counts from the due time, not from the end of the advance: with a 3 s
        // interval, advance(10 s) runs the task at 3, 6 and 9 and leaves the next due at 12.
        if (entry.interval > Seconds(0))
            schedule(entry.due + std::chrono::duration_cast<TimePoint::duration>(entry.interval), entry.interval,
                     entry.context, entry.task);
        if (entry.context)
            (*entry.task)();
    }
    clock_.set(end);
}

int ManualScheduler::runBackground() {
    int ran = 0;
    while (!jobs_.empty()) {
        Job job = std::move(jobs_.front());
        jobs_.erase(jobs_.begin());
        std::function<void()> continuation = job.work();
        ++ran;
        // The work has run even if its context is gone; only the continuation is skipped.
        if (job.context && continuation)
            continuation();
    }
    return ran;
}

bool ManualScheduler::runBackgroundUntil(const std::function<bool()>& held) {
    using namespace std::chrono_literals;
    while (!jobs_.empty()) {
        Job job = std::move(jobs_.front());
        jobs_.erase(jobs_.begin());
        auto work = std::async(std::launch::async, std::move(job.work));
        while (work.wait_for(10ms) != std::future_status::ready)
            if (held()) {
                // The future goes along with the job, since its result is still to come.
                held_.emplace(std::move(job), std::move(work));
                return true;
            }
        std::function<void()> continuation = work.get();
        if (job.context && continuation)
            continuation();
    }
    return false;
}

int ManualScheduler::finishHeld() {
    if (held_) {
        auto [job, work] = std::move(*held_);
        held_.reset();
        // Blocks until the held work ends. That job is not part of the returned count.
        std::function<void()> continuation = work.get();
        if (job.context && continuation)
            continuation();
    }
    return runBackground();
}

} // namespace ambervale::app
