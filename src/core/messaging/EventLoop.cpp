#include "core/messaging/EventLoop.h"

#include "core/common/UniqueFd.h"

#include <array>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <pthread.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <unordered_map>

namespace ambervale::messaging {

namespace {

// The id of the wake-up descriptor in epoll's data; watches count up from 1.
constexpr std::uint64_t wakeID = 0;
constexpr int batch = 64;

} // namespace

struct EventLoop::State {
    UniqueFd epoll;
    UniqueFd wake;

    // Shared with other threads, under `lock`.
    std::mutex lock;
    std::condition_variable changed;
    std::deque<Task> tasks;
    // Whether `tasks` is non-empty, readable without the lock between two handlers.
    std::atomic<bool> hasTasks{false};
    bool stopping = false;
    Task timer;
    Steady::duration interval{};
    std::optional<Steady::time_point> timerDeadline;
    std::thread::id worker;

    // The loop's own: watched descriptors and one-shot deadlines.
    struct Watch {
        int fd;
        Handler handler;
    };
    std::unordered_map<std::uint64_t, std::shared_ptr<Watch>> watches;
    std::map<std::pair<Steady::time_point, std::uint64_t>, Task> deadlines;
    std::unordered_map<std::uint64_t, Steady::time_point> deadlineOf;
    std::uint64_t nextID = 1;

    void poke() const {
        const std::uint64_t one = 1;
        [[maybe_unused]] auto written = ::write(wake.get(), &one, sizeof one);
    }

    // Runs queued tasks until none is left; false once the loop is to end.
    bool runTasks() {
        std::unique_lock guard(lock);
        while (!tasks.empty()) {
            Task task = std::move(tasks.front());
            tasks.pop_front();
            hasTasks = !tasks.empty();
            guard.unlock();
            task();
            task = nullptr;
            guard.lock();
        }
        return !stopping;
    }

    // Fires the repeating timer and the one-shot deadlines that are due.
    void fireDue() {
        auto now = Steady::now();
        {
            std::unique_lock guard(lock);
            if (timerDeadline && now >= *timerDeadline) {
                const auto next = *timerDeadline + interval;
                timerDeadline = next > now ? next : now + interval;
                Task handler = timer;
                guard.unlock();
                handler();
                now = Steady::now();
            }
        }
        while (!deadlines.empty() && deadlines.begin()->first.first <= now) {
            auto node = deadlines.extract(deadlines.begin());
            deadlineOf.erase(node.key().second);
            node.mapped()();
            now = Steady::now();
        }
    }

    // How long epoll may wait: until the next deadline, not at all while tasks wait, -1 for as long
    // as nothing happens. Whole milliseconds rounded up, so a deadline is never woken for too early
    // and spun on.
    int timeout() {
        std::optional<Steady::time_point> next;
        {
            std::lock_guard guard(lock);
            if (!tasks.empty())
                return 0;
            next = timerDeadline;
        }
        if (!deadlines.empty() && (!next || deadlines.begin()->first.first < *next))
            next = deadlines.begin()->first.first;
        if (!next)
            return -1;
        const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(*next - Steady::now()).count();
        if (micros <= 0)
            return 0;
        return static_cast<int>(std::min<std::int64_t>((micros + 999) / 1000, 24 * 3600 * 1000));
    }
};

EventLoop::EventLoop(std::string name) : state_(std::make_shared<State>()) {
    state_->epoll.reset(::epoll_create1(EPOLL_CLOEXEC));
    if (!state_->epoll)
        throw std::system_error(errno, std::generic_category(), "epoll_create1");
    state_->wake.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!state_->wake)
        throw std::system_error(errno, std::generic_category(), "eventfd");
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.u64 = wakeID;
    if (::epoll_ctl(state_->epoll.get(), EPOLL_CTL_ADD, state_->wake.get(), &event) != 0)
        throw std::system_error(errno, std::generic_category(), "epoll_ctl");

    std::thread thread([state = state_] { run(state); });
    const std::string shortName = name.substr(0, 15);
    pthread_setname_np(thread.native_handle(), shortName.c_str());
    {
        std::lock_guard guard(state_->lock);
        state_->worker = thread.get_id();
    }
    thread.detach();
}

EventLoop::~EventLoop() {
    std::unique_lock guard(state_->lock);
    state_->stopping = true;
    state_->timer = nullptr;
    state_->timerDeadline.reset();
    state_->poke();
    // The worker is detached and holds its own reference to the state: it runs what is still queued
    // and ends. Wait for that, unless this runs inside one of its tasks or handlers.
    if (state_->worker != std::this_thread::get_id())
        state_->changed.wait(guard, [&] { return state_->worker == std::thread::id(); });
}

void EventLoop::run(const std::shared_ptr<State>& state) {
    {
        std::lock_guard guard(state->lock);
        state->worker = std::this_thread::get_id();
    }
    std::array<epoll_event, batch> ready{};
    while (state->runTasks()) {
        state->fireDue();
        if (!state->runTasks())
            break;
        const int count = ::epoll_wait(state->epoll.get(), ready.data(), batch, state->timeout());
        if (count < 0) {
            if (errno == EINTR)
                continue;
            break; // the epoll descriptor itself failed: nothing more can be waited for
        }
        for (int i = 0; i < count; ++i) {
            const std::uint64_t id = ready[static_cast<std::size_t>(i)].data.u64;
            if (id == wakeID) {
                std::uint64_t value = 0;
                [[maybe_unused]] auto n = ::read(state->wake.get(), &value, sizeof value);
                continue;
            }
            const auto found = state->watches.find(id);
            if (found == state->watches.end())
                continue; // unwatched by an earlier handler of this batch
            const std::shared_ptr<State::Watch> watch = found->second;
            watch->handler(ready[static_cast<std::size_t>(i)].events);
            // Work queued meanwhile (a shutdown, say) does not wait behind the rest of the batch.
            if (state->hasTasks.load(std::memory_order_relaxed) && !state->runTasks())
                break;
        }
    }
    // Remaining work of a loop being destroyed still runs; descriptors are called no more.
    state->runTasks();
    std::lock_guard guard(state->lock);
    state->worker = std::thread::id();
    state->changed.notify_all();
}

void EventLoop::enqueue(Task task, bool first, bool wait) {
    if (wait && isCurrent()) {
        task();
        return;
    }
    std::unique_lock guard(state_->lock);
    if (state_->stopping)
        return;
    if (!wait) {
        state_->tasks.push_back(std::move(task));
        state_->hasTasks = true;
        if (state_->worker != std::this_thread::get_id())
            state_->poke();
        return;
    }
    bool done = false;
    auto wrapped = [&task, &done, state = state_.get()] {
        task();
        std::lock_guard inner(state->lock);
        done = true;
        state->changed.notify_all();
    };
    if (first)
        state_->tasks.push_front(wrapped);
    else
        state_->tasks.push_back(wrapped);
    state_->hasTasks = true;
    state_->poke();
    // Queued tasks run even while the loop stops, so this always ends.
    state_->changed.wait(guard, [&] { return done; });
}

bool EventLoop::syncFirstFor(Task task, Steady::duration limit) {
    if (isCurrent()) {
        task();
        return true;
    }
    auto done = std::make_shared<bool>(false);
    std::unique_lock guard(state_->lock);
    if (state_->stopping)
        return false;
    state_->tasks.push_front([task = std::move(task), done, state = state_] {
        task();
        std::lock_guard inner(state->lock);
        *done = true;
        state->changed.notify_all();
    });
    state_->hasTasks = true;
    state_->poke();
    return state_->changed.wait_for(guard, limit, [&] { return *done; });
}

void EventLoop::async(Task task) {
    enqueue(std::move(task), false, false);
}

void EventLoop::syncFirst(Task task) {
    enqueue(std::move(task), true, true);
}

void EventLoop::sync(Task task) {
    enqueue(std::move(task), false, true);
}

void EventLoop::startTimer(Steady::duration interval, Task handler, bool fireNow) {
    std::lock_guard guard(state_->lock);
    state_->timer = std::move(handler);
    state_->interval = interval;
    state_->timerDeadline = Steady::now() + (fireNow ? Steady::duration{} : interval);
    if (state_->worker != std::this_thread::get_id())
        state_->poke();
}

void EventLoop::cancelTimer() {
    std::lock_guard guard(state_->lock);
    state_->timer = nullptr;
    state_->timerDeadline.reset();
}

bool EventLoop::isCurrent() const {
    std::lock_guard guard(state_->lock);
    return state_->worker == std::this_thread::get_id();
}

std::uint64_t EventLoop::watch(int fd, std::uint32_t events, Handler handler) {
    const std::uint64_t id = state_->nextID++;
    epoll_event event{};
    event.events = events;
    event.data.u64 = id;
    if (::epoll_ctl(state_->epoll.get(), EPOLL_CTL_ADD, fd, &event) != 0)
        return 0;
    state_->watches.emplace(id, std::make_shared<State::Watch>(State::Watch{fd, std::move(handler)}));
    return id;
}

void EventLoop::unwatch(std::uint64_t id) {
    const auto found = state_->watches.find(id);
    if (found == state_->watches.end())
        return;
    epoll_event ignored{};
    (void)::epoll_ctl(state_->epoll.get(), EPOLL_CTL_DEL, found->second->fd, &ignored);
    state_->watches.erase(found);
}

std::uint64_t EventLoop::at(Steady::time_point when, Task task) {
    const std::uint64_t id = state_->nextID++;
    state_->deadlines.emplace(std::make_pair(when, id), std::move(task));
    state_->deadlineOf.emplace(id, when);
    return id;
}

void EventLoop::cancel(std::uint64_t id) {
    const auto found = state_->deadlineOf.find(id);
    if (found == state_->deadlineOf.end())
        return;
    state_->deadlines.erase({found->second, id});
    state_->deadlineOf.erase(found);
}

} // namespace ambervale::messaging
