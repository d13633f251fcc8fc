#pragma once
// One worker thread that runs tasks one at a time in the order they were queued, with one optional
// repeating timer whose handler runs on the same thread. Everything the messaging service owns lives
// on such a queue, so none of it needs a lock.
//
// The worker's state is shared with the thread, so the queue may be destroyed from one of its own
// tasks (the last owner of the service let go inside a task): the thread then finishes on its own.

#include <chrono>
#include <functional>
#include <memory>
#include <string>

namespace ambervale::messaging {

class SerialQueue {
public:
    using Task = std::function<void()>;

    // `name` is the worker thread's name (Linux keeps its first 15 characters).
    explicit SerialQueue(std::string name);
    // Cancels the timer and takes no further task; the tasks already queued still run (so they must not
    // rely on the queue's owner being alive), then the thread ends. Waits for that unless called from
    // one of the queue's own tasks.
    ~SerialQueue();
    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;

    // Queues a task and returns at once.
    void async(Task task);
    // Queues a task ahead of every pending one and waits until it has run. From the queue's own
    // thread it runs the task in place instead (waiting for itself would never end).
    void syncFirst(Task task);
    // syncFirst, waiting at most `limit`: false when the task has not run by then (the queue is stuck
    // in another task); it still runs once the queue gets to it, so it must not rely on the caller's
    // stack.
    bool syncFirstFor(Task task, std::chrono::steady_clock::duration limit);
    // Queues a task behind the pending ones and waits until it has run (in place on the queue's thread).
    void sync(Task task);

    // Starts the repeating timer: first at once (or after one interval when `fireNow` is false), then
    // every `interval` after the previous deadline (deadlines missed while a task ran are not made up).
    // Replaces a running timer.
    void startTimer(std::chrono::steady_clock::duration interval, Task handler, bool fireNow = true);
    void cancelTimer();

    // Whether the caller runs on the queue's thread.
    bool isCurrent() const;

private:
    struct State;
    void enqueue(Task task, bool first, bool wait);
    static void run(const std::shared_ptr<State>& state);

    std::shared_ptr<State> state_;
};

} // namespace ambervale::messaging
