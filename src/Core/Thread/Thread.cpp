#include "Core/Thread/Thread.h"

#include "Core/Thread/Logging.h"

#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <system_error>

namespace yq {
namespace {

// Written once by start-up before the threads that read it exist; atomic so
// that tests that set it late stay well-defined.
std::atomic<std::uint32_t> g_mainThreadId{0};

// The full name of the calling thread when it runs a Thread task.
thread_local std::string t_threadName;

// The calling thread's id as the system gave it, 0 until first asked: gettid is a system
// call, and the timers ask for it (through IsMainThread) several times a frame. A fork's
// child asks again, since its one thread has an id of its own.
thread_local std::uint32_t t_threadId = 0;

bool ForgetThreadIdInForkedChild() {
    return pthread_atfork(nullptr, nullptr, [] { t_threadId = 0; }) == 0;
}

constexpr std::size_t kOsNameMax = 15; // bytes Linux keeps, without the NUL

// Cuts a UTF-8 name to what the OS accepts without splitting a character.
std::string OsVisibleName(const std::string& name) {
    if (name.size() <= kOsNameMax)
        return name;
    std::size_t cut = kOsNameMax;
    while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80)
        --cut;
    return name.substr(0, cut);
}

} // namespace

Thread::Thread(const char* name, std::function<void()> task)
    : m_name(name ? name : "default thread name") {
    auto record = std::make_unique<ThreadStartRecord>();
    record->task = std::move(task);
    record->name = m_name;
    // std::thread throws resource_unavailable_try_again when creation fails.
    m_thread = std::thread(
        [](std::unique_ptr<ThreadStartRecord> r) { ThreadFn(std::move(r)); },
        std::move(record));
}

void Thread::Join() {
    // std::thread::join raises invalid_argument for an empty handle and
    // resource_deadlock_would_occur for a self-join, as this interface promises.
    m_thread.join();
}

std::uint32_t Thread::ThreadFn(std::unique_ptr<ThreadStartRecord> record) {
    t_threadName = record->name;
    pthread_setname_np(pthread_self(), OsVisibleName(record->name).c_str());
    const std::uint32_t tid = GetCurrentThreadId();
    try {
        record->task();
        record.reset();
        return 0;
    } catch (const std::exception& e) {
        YQ_LOG_CRITICAL("Unhandled std::exception '{}' in thread {}({})", e.what(),
                        record->name, tid);
    } catch (...) {
        YQ_LOG_CRITICAL("Unhandled default exception in thread {}({})", record->name, tid);
    }
    return 1;
}

void Thread::Sleep(double seconds) {
    if (!(seconds > 0.0))
        return;
    using clock = std::chrono::steady_clock;
    const auto now = clock::now();
    const double maxSeconds =
        std::chrono::duration<double>(clock::time_point::max() - now).count();
    const auto target = seconds >= maxSeconds
                            ? clock::time_point::max()
                            : now + std::chrono::duration_cast<clock::duration>(
                                        std::chrono::duration<double>(seconds));
    while (clock::now() < target)
        std::this_thread::sleep_until(target);
}

void Thread::SleepPrecise(double seconds) {
    if (!(seconds > 0.0))
        return;
    timespec target{};
    clock_gettime(CLOCK_MONOTONIC, &target);
    const double whole = static_cast<double>(static_cast<std::int64_t>(seconds));
    target.tv_sec += static_cast<time_t>(whole);
    target.tv_nsec += static_cast<long>((seconds - whole) * 1e9);
    if (target.tv_nsec >= 1000000000L) {
        target.tv_sec += 1;
        target.tv_nsec -= 1000000000L;
    }
    // Absolute deadline: a signal that interrupts the wait resumes it without drift.
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &target, nullptr) == EINTR) {
    }
}

void Thread::Yield() { sched_yield(); }

unsigned Thread::GetHardwareConcurrency() { return std::thread::hardware_concurrency(); }

void Thread::SetMainThread() { g_mainThreadId.store(GetCurrentThreadId()); }

bool Thread::IsMainThread() {
    const std::uint32_t id = g_mainThreadId.load(std::memory_order_relaxed);
    return id != 0 && id == GetCurrentThreadId();
}

std::string Thread::GetCurrentThreadName() {
    if (!t_threadName.empty())
        return t_threadName;
    char buf[64] = {};
    if (pthread_getname_np(pthread_self(), buf, sizeof(buf)) != 0)
        return {};
    return buf;
}

std::uint32_t Thread::GetCurrentThreadId() {
    if (t_threadId == 0) {
        // Registered before any thread keeps an id, so every fork after it starts over.
        static const bool forkReset = ForgetThreadIdInForkedChild();
        if (!forkReset)
            return static_cast<std::uint32_t>(gettid());
        t_threadId = static_cast<std::uint32_t>(gettid());
    }
    return t_threadId;
}

Barrier::Barrier(std::uint64_t parties, bool blocking)
    : m_threshold(parties), m_remaining(parties), m_blocking(blocking) {}

bool Barrier::Wait() {
    std::unique_lock lock(m_mutex);
    if (m_remaining <= 1) {
        ++m_generation;
        m_remaining = m_threshold;
        lock.unlock();
        if (m_blocking)
            m_cv.notify_all();
        return true;
    }
    --m_remaining;
    const std::uint64_t generation = m_generation;
    if (m_blocking) {
        m_cv.wait(lock, [&] { return m_generation != generation; });
    } else {
        while (m_generation == generation) {
            lock.unlock();
            Thread::Yield();
            lock.lock();
        }
    }
    return false;
}

} // namespace yq
