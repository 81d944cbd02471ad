#pragma once
// Dispatcher: a named executor of tasks, the way work crosses threads.
//
// Modes:
//   kThread      (0) its own thread takes tasks from the queue one at a time; with
//                    an idle function it runs that whenever the queue is empty;
//   kFrame       (1) its own thread calls a frame function until stopped; it
//                    accepts no tasks at all;
//   kUpdatePhase (2) no thread of its own: tasks wait until the thread that holds
//                    the dispatcher's phase runs them with RunQueueOnThisThread.
//
//   Dispatcher d("loader", Dispatcher::kThread);
//   d.RunThread({}, {}, {});
//   d.RunAsync("decode", [] { ... });
//   d.Stop(false);   // queued tasks still run, then the loop ends
//   d.Join();
//
// Tasks run with the queue unlocked, so a task may queue further tasks, also on
// its own dispatcher. Each run is timed and recorded (the last 256 records).

#include "Core/Thread/SynchronizedQueue.h"
#include "Core/Thread/Thread.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <variant>
#include <vector>

namespace yq {

class Dispatcher {
public:
    enum Mode : int { kThread = 0, kFrame = 1, kUpdatePhase = 2 };

    struct Task {
        const char* name = ""; // static text, not owned
        std::variant<std::function<void()>, std::function<void(Dispatcher&)>> function;
        std::int32_t priority = 0; // kept for the creator; queues keep arrival order
        double runTimeUs = 0.0;    // duration of the last run

        // Calls the function (handing it `executor` when it takes one) and
        // stores the run time.
        void Run(Dispatcher& executor);
    };
    using TaskPtr = std::shared_ptr<Task>;

    static TaskPtr MakeTask(const char* name, std::function<void()> fn, std::int32_t priority = 0);
    static TaskPtr MakeTask(const char* name, std::function<void(Dispatcher&)> fn,
                            std::int32_t priority = 0);

    struct TaskRecord {
        const char* name = "";
        double runTimeUs = 0.0;
    };
    struct Stats {
        bool running = false; // the queue is not stopped
        bool hasIdle = false;
        std::size_t queued = 0;
        std::uint64_t largestQueued = 0;
        std::uint64_t pushes = 0;
        std::uint64_t tasksRun = 0;
        std::vector<TaskRecord> recent; // newest first
    };
    static constexpr std::size_t kMaxRecords = 256;

    using InitFn = std::function<bool()>;
    using DeinitFn = std::function<void(bool)>;
    using FrameFn = std::function<void(Dispatcher&)>;

    // The queue starts stopped.
    Dispatcher(std::string name, int mode);
    // The owner stops and joins a dispatcher with a thread first; one left
    // running is stopped (queued tasks still run) and joined here.
    ~Dispatcher();
    Dispatcher(const Dispatcher&) = delete;
    Dispatcher& operator=(const Dispatcher&) = delete;

    // Starts the dispatcher's thread (named after it): frame or idle function set
    // up, queue started, init run there; returns init's result (true without one)
    // once init has run. The loop runs only when init succeeded; deinit runs
    // after it with init's result. Refused for an update-phase dispatcher.
    bool RunThread(InitFn init, DeinitFn deinit, FrameFn frame);

    // Queues the task and returns at once (refused by a frame dispatcher).
    void RunAsync(TaskPtr task);
    void RunAsync(const char* name, std::function<void()> fn, std::int32_t priority = 0);

    // Runs the task and returns after it has run: in place on the dispatcher's
    // own thread (or inside its phase), else on that thread while the caller
    // waits. Returns false in every case. On an update-phase dispatcher an
    // exception of the task, or a broken promise when the queue dropped it,
    // reaches the caller.
    bool RunSync(TaskPtr task);
    bool RunSync(const char* name, std::function<void()> fn, std::int32_t priority = 0);

    // Runs on the calling thread every task queued at the moment of the call.
    void RunQueueOnThisThread();

    // The body of the dispatcher's own thread.
    void Loop();

    // Records the calling thread as the dispatcher's thread and starts the queue.
    void BindToCallingThread();
    // Makes this (update-phase) dispatcher the calling thread's current phase;
    // returns the previous one for LeavePhase. The pair nests.
    Dispatcher* EnterPhase();
    static void LeavePhase(Dispatcher* previous);

    bool IsOwnThread() const;
    // Clears the running flag and stops the queue (dropping queued tasks when
    // `clear` is set). Any thread, also from inside the frame function.
    void Stop(bool clear);
    void Join();

    std::size_t GetQueuedCount() const { return m_queue.GetCount(); }
    // A snapshot; empties the table of recent task records.
    Stats GetStats();

    const std::string& GetName() const { return m_name; }
    int GetMode() const { return m_mode; }
    bool IsRunning() const { return m_running.load(); }
    // Whether an exception escaped the thread's init, loop or deinit (and ended the
    // thread); read after Join.
    bool EndedByException() const { return m_endedByException.load(); }

private:
    void ThreadBody(InitFn init, DeinitFn deinit, FrameFn frame);
    void RunAndRecord(const TaskPtr& task);

    const std::string m_name;
    const int m_mode;
    Thread m_thread;
    std::atomic<std::uint32_t> m_threadId{0};
    std::atomic<bool> m_running{false};
    SynchronizedQueue<TaskPtr> m_queue;
    Barrier m_startBarrier{2};
    bool m_initResult = false;
    std::atomic<bool> m_endedByException{false};
    FrameFn m_frameFn;

    std::mutex m_statsMutex;
    std::uint64_t m_tasksRun = 0;
    std::array<TaskRecord, kMaxRecords> m_records{};
    std::size_t m_recordHead = 0;  // where the next record goes
    std::size_t m_recordCount = 0; // records held
};

// Makes a dispatcher the calling thread's current phase for one scope.
class DispatcherPhaseScope {
public:
    explicit DispatcherPhaseScope(Dispatcher& d) : m_previous(d.EnterPhase()) {}
    ~DispatcherPhaseScope() { Dispatcher::LeavePhase(m_previous); }
    DispatcherPhaseScope(const DispatcherPhaseScope&) = delete;
    DispatcherPhaseScope& operator=(const DispatcherPhaseScope&) = delete;

private:
    Dispatcher* m_previous;
};

} // namespace yq
