/*
 * Runs queued tasks and a repeating timer on one detached thread, with the shared data in a State
 * that the thread co-owns. One mutex guards that data, and one condition variable serves the
 * worker, callers waiting for a task and the destructor, which is why signals go out with
 * notify_all. Tasks and handlers run with the lock released, so they can call back into the queue.
 * `worker` holds the thread's id and goes back to the empty id when the loop has ended.
 */
#include "core/messaging/SerialQueue.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <pthread.h>
#include <thread>

namespace ambervale::messaging {

struct SerialQueue::State {
    std::mutex lock;
    std::condition_variable wake;
    std::deque<Task> tasks;
    bool stopping = false;
    // The timer: its handler, its period and its next deadline (none while no timer runs).
    Task timer;
    std::chrono::steady_clock::duration interval{};
    std::optional<std::chrono::steady_clock::time_point> deadline;
    std::thread::id worker;
};

SerialQueue::SerialQueue(std::string name) : state_(std::make_shared<State>()) {
    std::thread thread([state = state_] { run(state); });
    const std::string shortName = name.substr(0, 15);
    // The name and the id are taken before detach, after which `thread` no longer refers to the
    // worker.
    pthread_setname_np(thread.native_handle(), shortName.c_str());
    {
        std::lock_guard guard(state_->lock);
        state_->worker = thread.get_id();
    }
    thread.detach();
}

SerialQueue::~SerialQueue() {
    std::unique_lock guard(state_->lock);
    state_->stopping = true;
    state_->timer = nullptr;
    state_->deadline.reset();
    state_->wake.notify_all();
    // The worker is detached and holds its own reference to the state: it runs what is still queued
    // and ends. Wait for that, unless this runs inside one of its tasks.
    if (state_->worker != std::this_thread::get_id())
        state_->wake.wait(guard, [&] { return state_->worker == std::thread::id(); });
}

void SerialQueue::run(const std::shared_ptr<State>& state) {
    std::unique_lock guard(state->lock);
    state->worker = std::this_thread::get_id();
    while (true) {
        if (!state->tasks.empty()) {
            Task task = std::move(state->tasks.front());
            state->tasks.pop_front();
            guard.unlock();
            task();
            // Destroyed before the lock is taken again: releasing its captures may call into this
            // queue, and the mutex is not recursive.
            task = nullptr;
            guard.lock();
            continue;
        }
        // Reached only with no task left, so queued work is finished before the thread ends. The
        // timer below waits behind queued tasks in the same way.
        if (state->stopping)
            break;
        if (state->deadline) {
            const auto now = std::chrono::steady_clock::now();
            if (now >= *state->deadline) {
                // With a 5 s interval and a deadline at 10 s, firing at 11 s sets 15 s; firing at
                // 17 s finds 15 s already past and sets 22 s. This happens before the handler
                // runs, so a startTimer or cancelTimer inside the handler has the last word.
                auto next = *state->deadline + state->interval;
                state->deadline = next > now ? next : now + state->interval;
                // A copy, since the handler may replace or clear the timer while it runs.
                Task handler = state->timer;
                guard.unlock();
                handler();
                handler = nullptr;
                guard.lock();
                continue;
            }
            state->wake.wait_until(guard, *state->deadline);
        } else {
            state->wake.wait(guard);
        }
    }
    state->worker = std::thread::id();
    state->wake.notify_all();
}

void SerialQueue::enqueue(Task task, bool first, bool wait) {
    // isCurrent takes the lock itself, so it has to be asked before the lock is held here.
    if (wait && isCurrent()) {
        task();
        return;
    }
    std::unique_lock guard(state_->lock);
    // A stopping queue discards the task; a waiting caller then returns without it having run.
    if (state_->stopping)
        return;
    if (!wait) {
        state_->tasks.push_back(std::move(task));
        state_->wake.notify_all();
        return;
    }
    bool done = false;
    // Refers to the caller's stack, which works because the caller does not leave before `done` is
    // set.
    auto wrapped = [&task, &done, state = state_.get()] {
        task();
        std::lock_guard inner(state->lock);
        done = true;
        state->wake.notify_all();
    };
    if (first)
        state_->tasks.push_front(wrapped);
    else
        state_->tasks.push_back(wrapped);
    state_->wake.notify_all();
    // Queued tasks run even while the queue stops, so this always ends.
    state_->wake.wait(guard, [&] { return done; });
}

bool SerialQueue::syncFirstFor(Task task, std::chrono::steady_clock::duration limit) {
    if (isCurrent()) {
        task();
        return true;
    }
    auto done = std::make_shared<bool>(false);
    std::unique_lock guard(state_->lock);
    // Here false means the task was not queued and will not run later.
    if (state_->stopping)
        return false;
    // Owns the task, the flag and the state, unlike the wrapper in enqueue, since the caller may
    // time out and return first.
    state_->tasks.push_front([task = std::move(task), done, state = state_] {
        task();
        std::lock_guard inner(state->lock);
        *done = true;
        state->wake.notify_all();
    });
    state_->wake.notify_all();
    return state_->wake.wait_for(guard, limit, [&] { return *done; });
}

void SerialQueue::async(Task task) {
    enqueue(std::move(task), false, false);
}

void SerialQueue::syncFirst(Task task) {
    enqueue(std::move(task), true, true);
}

void SerialQueue::sync(Task task) {
    enqueue(std::move(task), false, true);
}

void SerialQueue::startTimer(std::chrono::steady_clock::duration interval, Task handler, bool fireNow) {
    std::lock_guard guard(state_->lock);
    state_->timer = std::move(handler);
    state_->interval = interval;
    state_->deadline = std::chrono::steady_clock::now() + (fireNow ? std::chrono::steady_clock::duration{} : interval);
    // Wakes a worker that sleeps without a deadline or until the old one.
    state_->wake.notify_all();
}

void SerialQueue::cancelTimer() {
    std::lock_guard guard(state_->lock);
    // A handler that is already running still finishes, because run works on its own copy.
    state_->timer = nullptr;
    state_->deadline.reset();
}

bool SerialQueue::isCurrent() const {
    std::lock_guard guard(state_->lock);
    return state_->worker == std::this_thread::get_id();
}

} // namespace ambervale::messaging
