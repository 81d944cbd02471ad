#pragma once
// Named threads, the main-thread record, sleeping, and the reusable Barrier.
//
// A Thread behaves like a standard thread object: it starts at construction,
// is movable but not copyable, and must be joined before it is dropped (dropping
// or move-assigning onto an unjoined thread ends the process). The thread body
// names the OS thread and contains any exception that escapes the task, logging
// it at critical level, so a failing worker never takes the process down.
//
// Linux shows at most 15 bytes of a thread name; the full name is kept by the
// Thread object and by the thread itself (GetCurrentThreadName).

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace yq {

// What the creator hands to the new thread: the task and its name (UTF-8).
struct ThreadStartRecord {
    std::function<void()> task;
    std::string name;
};

class Thread {
public:
    Thread() = default;
    // Starts the thread at once; a null name becomes "default thread name".
    // Throws std::system_error (resource_unavailable_try_again) when the
    // system cannot create a thread; nothing is started then.
    Thread(const char* name, std::function<void()> task);
    Thread(Thread&&) noexcept = default;
    Thread& operator=(Thread&&) noexcept = default;
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;
    ~Thread() = default;

    bool IsJoinable() const { return m_thread.joinable(); }
    // Waits for the thread to end; throws std::system_error when empty
    // (invalid_argument) or when called from the thread itself
    // (resource_deadlock_would_occur).
    void Join();
    // The full name given at construction (empty for an empty handle).
    const std::string& GetName() const { return m_name; }

    // The thread procedure: names the calling thread, runs the task, contains
    // escaping exceptions. Returns 0 when the task returned, 1 when it threw.
    static std::uint32_t ThreadFn(std::unique_ptr<ThreadStartRecord> record);

    // Block for at least `seconds` on the steady clock; <= 0 returns at once.
    static void Sleep(double seconds);
    // High-resolution sleep for short waits (frame pacing); <= 0 returns at once.
    static void SleepPrecise(double seconds);
    static void Yield();
    // Hardware threads the system reports; 0 when it cannot tell.
    static unsigned GetHardwareConcurrency();

    static void SetMainThread();
    static bool IsMainThread();
    // The calling thread's name in UTF-8: the full name given to a Thread, else
    // the OS-visible name, else empty.
    static std::string GetCurrentThreadName();
    // The calling thread's system id (Linux tid).
    static std::uint32_t GetCurrentThreadId();

private:
    std::thread m_thread;
    std::string m_name;
};

// A reusable meeting point for a fixed number of threads. The last party of a
// cycle starts the next cycle and gets true; the others get false.
class Barrier {
public:
    explicit Barrier(std::uint64_t parties, bool blocking = true);
    Barrier(const Barrier&) = delete;
    Barrier& operator=(const Barrier&) = delete;

    bool Wait();

private:
    const std::uint64_t m_threshold;
    std::uint64_t m_remaining;
    std::uint64_t m_generation = 0;
    std::mutex m_mutex;
    std::condition_variable m_cv;
    const bool m_blocking;
};

} // namespace yq
