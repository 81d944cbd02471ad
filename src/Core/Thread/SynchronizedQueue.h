#pragma once
// SynchronizedQueue: the start/stop-able blocking FIFO that feeds dispatchers
// and thread-pool workers.
//
// A queue is stopped when built; Start opens it. A stopped queue takes no items
// but still hands out the ones it holds, so stopping without clearing drains it.
// Consumers block on a condition variable (blocking queue) or spin with yields.
// An optional idle item is handed out (as a copy) whenever the queue is empty,
// which keeps a dispatcher's idle function running between tasks.
//
// Every field is guarded by the queue's mutex; items are never destroyed and
// consumers never woken while the mutex is held, so an item's destructor may
// push to the same queue.

#include "Core/Thread/Logging.h"
#include "Core/Thread/YQLog.h"

#include <sched.h>

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <utility>
#include <vector>

namespace yq {

template <class T>
class FIFOSynchronizedQueueScheduler {
public:
    void Push(T&& item) { m_items.push_back(std::move(item)); }
    T Pop() {
        T item = std::move(m_items.front());
        m_items.pop_front();
        return item;
    }
    bool Empty() const { return m_items.empty(); }
    std::size_t Size() const { return m_items.size(); }
    std::deque<T> TakeAll() { return std::exchange(m_items, {}); }

private:
    std::deque<T> m_items;
};

template <class T, class Scheduler = FIFOSynchronizedQueueScheduler<T>>
class SynchronizedQueue {
public:
    struct State {
        bool running = false; // not stopped
        bool hasIdle = false;
        std::size_t queued = 0;
        std::uint64_t largest = 0;
        std::uint64_t pushes = 0;
    };

    explicit SynchronizedQueue(bool blocking = true) : m_blocking(blocking) {
        YQLog::Get().AddValue("Threads/Sync. Queues", 1.0f);
    }
    ~SynchronizedQueue() { YQLog::Get().AddValue("Threads/Sync. Queues", -1.0f); }
    SynchronizedQueue(const SynchronizedQueue&) = delete;
    SynchronizedQueue& operator=(const SynchronizedQueue&) = delete;

    void Start() {
        std::lock_guard lock(m_mutex);
        if (!m_stopped) {
            YQ_LOG_WARN("Queue already started");
            return;
        }
        m_stopped = false;
    }

    // Stops the queue, dropping every queued item when `clear` is set, and wakes
    // all consumers.
    void Stop(bool clear) {
        std::deque<T> dropped;
        {
            std::lock_guard lock(m_mutex);
            m_stopped = true;
            if (clear)
                dropped = m_items.TakeAll();
        }
        m_cv.notify_all();
    }

    // Appends the item; a stopped queue drops it with a warning.
    void Push(T item) {
        {
            std::unique_lock lock(m_mutex);
            if (m_stopped) {
                lock.unlock();
                YQ_LOG_WARN("Queue is stopped, item ignored");
                return; // the item dies here, outside the lock
            }
            m_items.Push(std::move(item));
            ++m_pushes;
            m_largest = std::max<std::uint64_t>(m_largest, m_items.Size());
        }
        if (m_blocking)
            m_cv.notify_one();
    }

    // Takes the front item, waiting while the queue is empty, running and has no
    // idle item. False when the queue is stopped and empty.
    bool Pop(T& out) {
        std::unique_lock lock(m_mutex);
        auto ready = [&] { return !m_items.Empty() || m_stopped || m_hasIdle; };
        if (m_blocking) {
            m_cv.wait(lock, ready);
        } else {
            while (!ready()) {
                lock.unlock();
                sched_yield();
                lock.lock();
            }
        }
        if (m_items.Empty() && !m_stopped && m_hasIdle) {
            m_items.Push(T(m_idle));
            ++m_pushes;
        }
        if (m_items.Empty())
            return false;
        T item = m_items.Pop();
        lock.unlock();
        out = std::move(item); // the previous content of `out` dies unlocked
        return true;
    }

    // Every queued item, front first; the queue is left empty.
    std::vector<T> TakeAll() {
        std::deque<T> taken;
        {
            std::lock_guard lock(m_mutex);
            taken = m_items.TakeAll();
        }
        return {std::make_move_iterator(taken.begin()), std::make_move_iterator(taken.end())};
    }

    void SetIdle(T item) {
        {
            std::lock_guard lock(m_mutex);
            m_idle = std::move(item);
            m_hasIdle = true;
        }
        m_cv.notify_all();
    }

    std::size_t GetCount() const {
        std::lock_guard lock(m_mutex);
        return m_items.Size();
    }
    bool IsStopped() const {
        std::lock_guard lock(m_mutex);
        return m_stopped;
    }
    State GetState() const {
        std::lock_guard lock(m_mutex);
        return {!m_stopped, m_hasIdle, m_items.Size(), m_largest, m_pushes};
    }

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_cv;
    Scheduler m_items;
    T m_idle{};
    std::uint64_t m_pushes = 0;
    std::uint64_t m_largest = 0;
    bool m_stopped = true;
    bool m_hasIdle = false;
    const bool m_blocking;
};

} // namespace yq
