#pragma once
// One thread that runs, one at a time: tasks in the order they were queued, one optional repeating
// timer, one-shot deadlines, and the handlers of file descriptors that became ready (epoll). The
// messaging service keeps all its state on one loop and its socket listener serves every connection
// on the same loop, so a received line is read, routed and written on without passing to another
// thread, and none of the service's state needs a lock.
//
// Threads: async, sync, syncFirst, syncFirstFor, startTimer, cancelTimer and isCurrent may be called
// from any thread. watch, unwatch, at and cancel belong to code that runs on the loop (its tasks and
// handlers); reach the loop with sync or async first. A handler or task that blocks holds up the whole
// loop, so whatever may wait (a send to a receiver) is bounded by its caller.
//
// The loop's state is shared with the thread, so the loop may be destroyed from one of its own tasks
// or handlers (the last owner of the service let go inside one): the thread then finishes on its own.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace ambervale::messaging {

class EventLoop {
public:
    using Task = std::function<void()>;
    // Called with the epoll events that are ready (EPOLLIN, EPOLLOUT, EPOLLHUP, EPOLLERR, …).
    using Handler = std::function<void(std::uint32_t events)>;
    using Steady = std::chrono::steady_clock;

    // `name` is the worker thread's name (Linux keeps its first 15 characters). Throws
    // std::system_error when the kernel gives no epoll or eventfd descriptor or no thread.
    explicit EventLoop(std::string name);
    // Cancels the timer and takes no further task; the tasks already queued still run (so they must not
    // rely on the loop's owner being alive), then the thread ends. Watched descriptors get no further
    // call. Waits for the thread unless called from the loop itself.
    ~EventLoop();
    EventLoop(const EventLoop&) = delete;
    EventLoop& operator=(const EventLoop&) = delete;

    // Queues a task and returns at once.
    void async(Task task);
    // Queues a task ahead of every pending one and waits until it has run. From the loop's own
    // thread it runs the task in place instead (waiting for itself would never end).
    void syncFirst(Task task);
    // syncFirst, waiting at most `limit`: false when the task has not run by then (the loop is stuck in
    // another task or handler); it still runs once the loop gets to it, so it must not rely on the
    // caller's stack.
    bool syncFirstFor(Task task, Steady::duration limit);
    // Queues a task behind the pending ones and waits until it has run (in place on the loop's thread).
    void sync(Task task);

    // Starts the repeating timer: first at once (or after one interval when `fireNow` is false), then
    // every `interval` after the previous deadline (deadlines missed while something else ran are not
    // made up). Replaces a running timer.
    void startTimer(Steady::duration interval, Task handler, bool fireNow = true);
    void cancelTimer();

    // Whether the caller runs on the loop's thread.
    bool isCurrent() const;

    // On the loop only. Calls `handler` whenever `fd` is ready for `events` (level-triggered) until
    // unwatch; errors and hang-ups are always reported. The caller keeps `fd` open while it is watched.
    // Returns the watch's id (never 0), or 0 with errno set when the kernel refused the descriptor.
    std::uint64_t watch(int fd, std::uint32_t events, Handler handler);
    // On the loop only. No call of the watch's handler follows, not even for readiness already seen
    // (a handler may unwatch another descriptor, or itself). Unknown ids are ignored.
    void unwatch(std::uint64_t id);
    // On the loop only. Runs `task` once at `when` (in the next turn when that has passed); the id
    // (never 0) cancels it.
    std::uint64_t at(Steady::time_point when, Task task);
    void cancel(std::uint64_t id);

private:
    struct State;
    void enqueue(Task task, bool first, bool wait);
    static void run(const std::shared_ptr<State>& state);

    std::shared_ptr<State> state_;
};

} // namespace ambervale::messaging
